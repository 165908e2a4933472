// The list picker over the largest lookup (the products of the suite database), timed along
// the user's whole path against bare references that share no code with ours, each taken in
// the same round as our figure:
//   first rows     the search (Close, Open, the picker) until the picker is painted, against
//                  the first 256 rows read through the SQLite C API into a plain item model
//                  and shown in a bare Qt window of the same size and controls (a line, a
//                  table, a label, a check box, five buttons), painted;
//   type-ahead     each key of a search typed into the picker's rows, once every row came,
//                  until the rows are painted, against the bare prefix query: the lookup's
//                  SQL narrowed by SQLite's own LIKE to the rows holding the text typed so far
//                  in a shown column or the key, every such row read through the C API
//                  (SQLite's LIKE folds no accents, so it reads no more rows than the picker
//                  shows); the keys summed, and the first key alone; and against the same
//                  query anchored at the start of a value, which reads fewer rows still;
//   search field   the same keys typed into the picker's search line, against the same;
//   an early key   the first key typed into the rows as soon as the picker is painted, while
//                  its rows still come, against the rest of the rows read through the C API
//                  and the bare prefix query of that key;
//   mark all + OK  "Marcar todos" and OK until the code list is written, against joining
//                  every code, already held as texts, into a code list in a bare loop;
//   memory         the resident memory the open picker adds, against the text it holds;
//   lookup open    the lookup read whole, against the same SQL read through the C API.
// Every figure is the median of the rounds, with the least and the most in brackets; a ratio
// is the median of the rounds' own ratios. Runs offscreen unless a platform is given.
#include "benchsupport.h"
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "platform/db/sqliteroutines.h"
#include "platform/lib/pesqlista.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/qtinteraction.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

volatile qint64 g_sink = 0;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

sqlite3_stmt *prepared(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw Exception(QStringLiteral("C API: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    return stmt;
}

// Steps through the rows of a statement reading every column as text, from row skip on, up
// to limit rows (all: -1); like: the value of the statement's ?1.
qint64 readDirect(sqlite3 *db, const QString &sql, int limit, const QByteArray &like = {},
                  int *rows = nullptr, int skip = 0)
{
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *stmt = prepared(db, sql);
    if (!like.isNull())
        sqlite3_bind_text(stmt, 1, like.constData(), int(like.size()), SQLITE_TRANSIENT);
    const int columns = sqlite3_column_count(stmt);
    qint64 bytes = 0;
    int n = 0;
    for (int at = 0; (limit < 0 || n < limit) && sqlite3_step(stmt) == SQLITE_ROW; ++at) {
        if (at < skip)
            continue;
        for (int c = 0; c < columns; ++c) {
            sqlite3_column_text(stmt, c);
            bytes += sqlite3_column_bytes(stmt, c);
        }
        ++n;
    }
    sqlite3_finalize(stmt);
    const qint64 elapsed = t.nsecsElapsed();
    g_sink = g_sink + bytes;
    if (rows)
        *rows = n;
    return elapsed;
}

// The least a table of texts needs: the cells, a check column, the captions.
class PlainRows final : public QAbstractTableModel
{
public:
    PlainRows(int columns, QObject *parent) : QAbstractTableModel(parent), m_columns(columns) {}
    void append(std::vector<QString> &&row) { m_cells.push_back(std::move(row)); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_cells.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_columns + 1;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.column() == 0)
            return role == Qt::CheckStateRole ? QVariant(Qt::Unchecked) : QVariant();
        return role == Qt::DisplayRole
                   ? QVariant(m_cells[size_t(index.row())][size_t(index.column() - 1)])
                   : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable |
               (index.column() == 0 ? Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    }

private:
    int m_columns;
    std::vector<std::vector<QString>> m_cells;
};

// Cells drawn as plainly as they can be: a check box in the first column, a line of text in
// the others.
class PlainCells final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        if (index.column() == 0) {
            QStyleOptionViewItem check = option;
            check.rect = QRect(option.rect.center() - QPoint(6, 6), QSize(13, 13));
            check.state |= QStyle::State_Off;
            option.widget->style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check,
                                                  painter, option.widget);
            return;
        }
        painter->drawText(option.rect.adjusted(3, 0, -3, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data().toString());
    }
};

// The bare reference of the first rows: 256 rows read through the C API, shown in a plain
// Qt window of the picker's size and controls, with fixed row heights and plain cells,
// painted.
qint64 bareFirstRows(sqlite3 *db, const QString &sql, const QSize &size)
{
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *stmt = prepared(db, sql);
    const int columns = sqlite3_column_count(stmt);
    QDialog dialog;
    auto *rows = new PlainRows(columns, &dialog);
    for (int n = 0; n < 256 && sqlite3_step(stmt) == SQLITE_ROW; ++n) {
        std::vector<QString> row;
        for (int c = 0; c < columns; ++c)
            row.push_back(
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)),
                                  sqlite3_column_bytes(stmt, c)));
        rows->append(std::move(row));
    }
    sqlite3_finalize(stmt);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLineEdit(&dialog));
    auto *view = new QTableView(&dialog);
    view->setModel(rows);
    view->setItemDelegate(new PlainCells(view));
    view->setWordWrap(false);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    layout->addWidget(view);
    layout->addWidget(new QLabel(QStringLiteral("0 de 256 marcados"), &dialog));
    layout->addWidget(new QCheckBox(QStringLiteral("Só marcados"), &dialog));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    for (const char *caption : {"Marcar todos", "Desmarcar todos", "Colar códigos"})
        buttons->addButton(QString::fromUtf8(caption), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);
    dialog.resize(size);
    dialog.show();
    dialog.grab();
    return t.nsecsElapsed();
}

QDialog *openPicker()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    if (!dialog)
        qFatal("the picker did not open");
    return dialog;
}

// Runs the search of the screen (Close, Open, the picker) with work done on the open picker;
// the time from the start to the end of the picker.
qint64 search(TADOIBQuery *query, TDataSource *source, QString &list,
              const std::function<void(QDialog *, QElapsedTimer &)> &work)
{
    QElapsedTimer t;
    QTimer::singleShot(0, [&] { work(openPicker(), t); });
    t.start();
    query->Close();
    query->Open();
    Pesqlista::PesquisaLista(source, QStringLiteral("CDPRODUTO"), QStringLiteral("Produto"), false,
                             list);
    return t.nsecsElapsed();
}

void waitForEveryRow(TDataSet *data)
{
    while (data->canFetchMore())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void cancel(QDialog *dialog)
{
    dialog->findChild<QAbstractButton *>(QStringLiteral("pickCancel"))->click();
}

// A key typed as the user types it: to the control that has the keyboard.
void type(QWidget *first, QChar ch)
{
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : first;
    QTest::keyClick(target, char(ch.unicode()));
}

// The keys of needle typed one by one into a control of the picker, each until the picker is
// painted again; their times.
std::vector<qint64> typeKeys(QDialog *dialog, QWidget *into, const QString &needle)
{
    QApplication::setActiveWindow(dialog);
    into->setFocus();
    std::vector<qint64> keys;
    for (const QChar ch : needle) {
        QElapsedTimer k;
        k.start();
        type(into, ch);
        dialog->grab();
        keys.push_back(k.nsecsElapsed());
    }
    return keys;
}

qint64 sum(const std::vector<qint64> &v)
{
    qint64 s = 0;
    for (const qint64 x : v)
        s += x;
    return s;
}

int run(const QCommandLineParser &args)
{
    SuiteConfig::instance().load(args.value(QStringLiteral("config")));
    if (TdtmDBGeral::configuredDriver() != QLatin1String("QSQLITE"))
        throw Exception(QStringLiteral("the benchmark compares with the SQLite C API"));
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    const QString shots = args.value(QStringLiteral("screenshots"));
    const QString needle = args.value(QStringLiteral("type"));
    vcl::setInteraction(std::make_unique<vcl::QtInteraction>());

    const QByteArray file =
        SuiteConfig::instance().pathValue(QStringLiteral("database/name")).toUtf8();
    sqlite3 *direct = nullptr;
    if (sqlite3_open_v2(file.constData(), &direct, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw Exception(QStringLiteral("cannot open %1").arg(QString::fromUtf8(file)));
    registerSqliteRoutines(direct);

    QObject owner;
    CreateLookupQueries(&owner);
    auto *products = owner.findChild<TADOIBQuery *>(QStringLiteral("qryProduto"));
    auto *source = owner.findChild<TDataSource *>(QStringLiteral("dtsProduto__"));
    TDataSet *data = products->Query();
    const QString sql = products->RunningSQL().join(QLatin1Char('\n'));
    // The lookup's own text with the search as its WHERE, in its cheapest plan: the table
    // read in its order and the rows found sorted ("+" keeps SQLite off the index, whose order
    // costs a look-up per row).
    const qsizetype orderBy = sql.lastIndexOf(QLatin1String("ORDER BY"));
    if (orderBy < 0 || sql.contains(QLatin1String("WHERE")) || sql.indexOf(',', orderBy) >= 0)
        throw Exception(QStringLiteral("the products' lookup is not the one the bench knows"));
    const QString prefixQuery =
        sql.left(orderBy) +
        QStringLiteral("WHERE CDPRODUTO LIKE ?1 OR CDARVPROD LIKE ?1 OR NMPRODUTO LIKE ?1 OR "
                       "SGUNIDADE LIKE ?1\nORDER BY +") +
        sql.mid(orderBy + 8).trimmed();
    const auto barePrefix = [&](int typed, int *rows = nullptr) {
        return readDirect(direct, prefixQuery, -1, '%' + needle.left(typed).toUtf8() + '%', rows);
    };
    // The same anchored at the start of a value: fewer rows read, the least any search costs.
    const auto bareStart = [&](int typed, int *rows = nullptr) {
        return readDirect(direct, prefixQuery, -1, needle.left(typed).toUtf8() + '%', rows);
    };

    // Warm the fonts, the styles and the page cache, and take the picker's size; then the
    // memory, before anything else has grown the heap.
    QString list;
    QSize pickerSize;
    search(products, source, list, [&](QDialog *dialog, QElapsedTimer &) {
        dialog->grab();
        pickerSize = dialog->size();
        cancel(dialog);
    });
    bareFirstRows(direct, sql, pickerSize);
    readDirect(direct, sql, -1);
    malloc_trim(0);
    const qint64 before = residentBytes();
    qint64 held = 0, text = 0;
    int rows = 0;
    search(products, source, list, [&](QDialog *dialog, QElapsedTimer &) {
        // End takes the cursor to the last row: every row is read
        QTest::keyClick(dialog->findChild<QTableView *>(QStringLiteral("pickTable")), Qt::Key_End);
        dialog->grab();
        held = residentBytes() - before;
        text = data->textBytes();
        rows = data->fetchedCount();
        cancel(dialog);
    });

    std::vector<qint64> first, bareFirst, table, field, firstKey, prefixAll, prefixFirst, startAll,
        early, bareEarly, markAll, bareJoin, open, bareOpen;
    for (int round = 0; round < rounds; ++round) {
        // First rows painted.
        qint64 painted = 0;
        search(products, source, list, [&](QDialog *dialog, QElapsedTimer &t) {
            dialog->grab();
            painted = t.nsecsElapsed();
            if (round == 0 && !shots.isEmpty())
                dialog->grab().save(QDir(shots).filePath(QStringLiteral("picker-open.png")));
            waitForEveryRow(data);
            cancel(dialog);
        });
        first.push_back(painted);
        bareFirst.push_back(bareFirstRows(direct, sql, pickerSize));

        // An early key: into the rows as soon as they show.
        search(products, source, list, [&](QDialog *dialog, QElapsedTimer &) {
            dialog->grab();
            const int shown = data->fetchedCount();
            early.push_back(typeKeys(dialog,
                                     dialog->findChild<QTableView *>(QStringLiteral("pickTable")),
                                     needle.left(1))
                                .front());
            bareEarly.push_back(readDirect(direct, sql, -1, {}, nullptr, shown) + barePrefix(1));
            cancel(dialog);
        });

        // Type-ahead into the rows, then the same keys into the search line, every row there.
        search(products, source, list, [&](QDialog *dialog, QElapsedTimer &) {
            waitForEveryRow(data);
            dialog->grab();
            const std::vector<qint64> keys = typeKeys(
                dialog, dialog->findChild<QTableView *>(QStringLiteral("pickTable")), needle);
            table.push_back(sum(keys));
            firstKey.push_back(keys.front());
            if (round == 0 && !shots.isEmpty())
                dialog->grab().save(QDir(shots).filePath(QStringLiteral("picker-search.png")));
            cancel(dialog);
        });
        search(products, source, list, [&](QDialog *dialog, QElapsedTimer &) {
            waitForEveryRow(data);
            dialog->grab();
            field.push_back(sum(typeKeys(
                dialog, dialog->findChild<QLineEdit *>(QStringLiteral("pickSearch")), needle)));
            cancel(dialog);
        });
        qint64 bare = 0;
        for (int n = 1; n <= needle.size(); ++n) {
            const qint64 key = barePrefix(n);
            bare += key;
            if (n == 1)
                prefixFirst.push_back(key);
        }
        prefixAll.push_back(bare);
        qint64 anchored = 0;
        for (int n = 1; n <= needle.size(); ++n)
            anchored += bareStart(n);
        startAll.push_back(anchored);

        // Mark all and OK, timed from the click to the list written, once every row came.
        {
            QElapsedTimer t;
            QString written;
            QTimer::singleShot(0, [&] {
                QDialog *dialog = openPicker();
                waitForEveryRow(data);
                dialog->grab();
                t.start();
                dialog->findChild<QAbstractButton *>(QStringLiteral("pickAll"))->click();
                dialog->findChild<QAbstractButton *>(QStringLiteral("pickOk"))->click();
            });
            products->Close();
            products->Open();
            Pesqlista::PesquisaLista(source, QStringLiteral("CDPRODUTO"), QStringLiteral("Produto"),
                                     false, written);
            markAll.push_back(t.nsecsElapsed());
            if (Pesqlista::splitCodes(written).size() != data->RecordCount())
                throw Exception(QStringLiteral("mark all wrote %1 codes for %2 rows")
                                    .arg(Pesqlista::splitCodes(written).size())
                                    .arg(data->RecordCount()));
        }
        QStringList codes;
        codes.reserve(data->RecordCount());
        const TField *key = data->FieldByName(QStringLiteral("CDPRODUTO"));
        for (int r = 0; r < data->RecordCount(); ++r)
            codes.append(key->textAt(r));
        QElapsedTimer j;
        j.start();
        QString joined = QStringLiteral("_");
        for (const QString &code : std::as_const(codes)) {
            joined += code;
            joined += QLatin1Char('_');
        }
        bareJoin.push_back(j.nsecsElapsed());
        g_sink = g_sink + joined.size();

        products->Close();
        QElapsedTimer o;
        o.start();
        products->Open();
        data->fetchAll();
        open.push_back(o.nsecsElapsed());
        bareOpen.push_back(readDirect(direct, sql, -1));
    }
    int matching = 0, matchingFirst = 0;
    barePrefix(int(needle.size()), &matching);
    barePrefix(1, &matchingFirst);

    QTextStream out(stdout);
    out << "list picker over " << rows << " products, median of " << rounds
        << " rounds (least-most); a ratio is the median of the rounds' ratios\n";
    out << bench::ratioCaptions(QStringLiteral("ours ms"), QStringLiteral("bare ms"));
    const auto line = [&](const QString &label, const std::vector<qint64> &ours,
                          const std::vector<qint64> &reference, const char *goal) {
        out << bench::ratioRow(label, ours, reference, QLatin1String(goal));
    };
    line(QStringLiteral("first rows / bare 256 rows in a bare window"), first, bareFirst, "<= 1.5");
    line(QStringLiteral("type-ahead \"%1\" in the rows / bare prefix").arg(needle), table,
         prefixAll, "<= 1.5");
    line(QStringLiteral("  its first key alone / bare prefix"), firstKey, prefixFirst, "<= 1.5");
    line(QStringLiteral("  the same / bare prefix at a value's start"), table, startAll, "<= 1.5");
    line(QStringLiteral("search field \"%1\" / bare prefix").arg(needle), field, prefixAll,
         "<= 1.5");
    line(QStringLiteral("early key / rest read + bare prefix"), early, bareEarly, "<= 1.5");
    line(QStringLiteral("mark all + OK / bare join of %1 codes").arg(rows), markAll, bareJoin,
         "<= 2");
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("resident memory / text held (MB, once)"), -46)
               .arg(double(held) / 1e6, 24, 'f', 1)
               .arg(double(text) / 1e6, 24, 'f', 1)
               .arg(text > 0 ? double(held) / double(text) : 0.0, 20, 'f', 2)
               .arg(QStringLiteral("<= 2"), 6);
    line(QStringLiteral("lookup open / SQLite C API"), open, bareOpen, "<= 1.2");
    out << "(the bare prefix query finds " << matching << " rows for \"" << needle << "\" and "
        << matchingFirst << " for \"" << needle.left(1)
        << "\"; the picker, folding accents, finds at least as many)\n";
    sqlite3_close(direct);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::offscreenUnlessGiven();
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOption({QStringLiteral("type"), QStringLiteral("The search typed (feijao)."),
                    QStringLiteral("text"), QStringLiteral("feijao")});
    args.addOption({QStringLiteral("screenshots"),
                    QStringLiteral("A folder for pictures of the picker."), QStringLiteral("dir")});
    return bench::runOverConfig("qpa-bench-picker", args, 5, [&] { return run(args); });
}
