// The list picker over the largest lookup (the products of the suite database), timed along
// the user's whole path against bare reference runs in the same process:
//   first rows     the search (Close, Open, the picker) until the rows are painted, against a
//                  bare 256-row read through the SQLite C API plus the same picker opened
//                  over no rows (the lookup itself reads fewer rows at Open);
//   keystroke      each key of a search typed into the picker until the rows are painted,
//                  against the same search as a bare query (every matching row read through
//                  the C API, with the same folding of case and accents);
//   mark all + OK  "Marcar todos" and OK until the code list is written, against joining
//                  every code into a code list in a bare loop;
//   memory         the resident memory the open picker adds, against the text it holds;
//   lookup open    the lookup read whole, against the same SQL read through the C API.
// Runs offscreen unless a platform is given.
#include "benchsupport.h"
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/core/textfold.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/sqliteroutines.h"
#include "platform/lib/pesqlista.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/qtinteraction.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace {

volatile qint64 g_sink = 0;

using bench::medianMs;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

void foldFunction(sqlite3_context *context, int, sqlite3_value **argv)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    const QByteArray folded = textfold::fold(QByteArrayView(text, sqlite3_value_bytes(argv[0])));
    sqlite3_result_text(context, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

// Steps through the rows of a statement reading every column as text, up to limit rows.
qint64 readDirect(sqlite3 *db, const QString &sql, int limit, const QByteArray &like = {},
                  int *rows = nullptr)
{
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt, nullptr) != SQLITE_OK)
        throw Exception(QStringLiteral("C API: %1").arg(QString::fromUtf8(sqlite3_errmsg(db))));
    if (!like.isNull())
        sqlite3_bind_text(stmt, 1, like.constData(), int(like.size()), SQLITE_TRANSIENT);
    const int columns = sqlite3_column_count(stmt);
    qint64 bytes = 0;
    int n = 0;
    while ((limit < 0 || n < limit) && sqlite3_step(stmt) == SQLITE_ROW) {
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
    sqlite3_create_function_v2(direct, "QPA_FOLD", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                               foldFunction, nullptr, nullptr, nullptr);

    QObject owner;
    CreateLookupQueries(&owner);
    auto *products = owner.findChild<TADOIBQuery *>(QStringLiteral("qryProduto"));
    auto *source = owner.findChild<TDataSource *>(QStringLiteral("dtsProduto__"));
    TDataSet *data = products->Query();
    const QString sql = products->RunningSQL().join(QLatin1Char('\n'));
    const QString filtered =
        QStringLiteral("SELECT * FROM (%1) WHERE QPA_FOLD(CDPRODUTO) LIKE ?1 OR "
                       "QPA_FOLD(CDARVPROD) LIKE ?1 "
                       "OR QPA_FOLD(NMPRODUTO) LIKE ?1 OR QPA_FOLD(SGUNIDADE) LIKE ?1")
            .arg(sql);

    // The same picker over a lookup without rows.
    TADOIBQuery none;
    none.SQL() << QStringLiteral("SELECT CDPRODUTO, CDARVPROD, NMPRODUTO, SGUNIDADE FROM "
                                 "PRODUTO WHERE 1 = 0");
    TDataSource noneSource;
    noneSource.SetDataSet(none.Query());
    const auto emptyPicker = [&] {
        QString list;
        return search(&none, &noneSource, list, [](QDialog *dialog, QElapsedTimer &) {
            dialog->grab();
            dialog->reject();
        });
    };

    // Warm the fonts, the styles and the page cache; then the memory, before anything else
    // has grown the heap.
    emptyPicker();
    readDirect(direct, sql, -1);
    QString list;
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

    std::vector<qint64> first, bareRead, bareDialog, keys, bareKeys, markAll, bareJoin, open,
        bareOpen;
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
        bareRead.push_back(readDirect(direct, sql, 256));
        bareDialog.push_back(emptyPicker());

        // Keystrokes, once every row came; then mark all and OK.
        qint64 typed = 0, marked = 0;
        search(products, source, list, [&](QDialog *dialog, QElapsedTimer &) {
            waitForEveryRow(data);
            auto *line = dialog->findChild<QLineEdit *>(QStringLiteral("pickSearch"));
            for (const QChar ch : needle) {
                QElapsedTimer k;
                k.start();
                QTest::keyClick(line, char(ch.unicode()));
                dialog->grab();
                typed += k.nsecsElapsed();
            }
            if (round == 0 && !shots.isEmpty())
                dialog->grab().save(QDir(shots).filePath(QStringLiteral("picker-search.png")));
            cancel(dialog);
        });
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
            marked = t.nsecsElapsed();
            if (Pesqlista::splitCodes(written).size() != data->RecordCount())
                throw Exception(QStringLiteral("mark all wrote %1 codes for %2 rows")
                                    .arg(Pesqlista::splitCodes(written).size())
                                    .arg(data->RecordCount()));
        }
        keys.push_back(typed);
        markAll.push_back(marked);
        qint64 bare = 0;
        for (int n = 1; n <= needle.size(); ++n)
            bare += readDirect(direct, filtered, -1, "%" + textfold::fold(needle.left(n)) + "%");
        bareKeys.push_back(bare);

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
    int matching = 0;
    readDirect(direct, filtered, -1, "%" + textfold::fold(needle) + "%", &matching);

    QTextStream out(stdout);
    out << "list picker over " << rows << " products, median of " << rounds << " rounds\n";
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("step"), -40)
               .arg(QStringLiteral("ours ms"), 10)
               .arg(QStringLiteral("bare ms"), 10)
               .arg(QStringLiteral("ratio"), 7)
               .arg(QStringLiteral("goal"), 6);
    const auto line = [&](const QString &label, double ours, double bare, const char *goal) {
        out << QStringLiteral("%1 %2 %3 %4 %5\n")
                   .arg(label, -40)
                   .arg(ours, 10, 'f', 2)
                   .arg(bare, 10, 'f', 2)
                   .arg(bare > 0 ? ours / bare : 0.0, 7, 'f', 2)
                   .arg(QLatin1String(goal), 6);
    };
    const double read = medianMs(bareRead), empty = medianMs(bareDialog);
    line(QStringLiteral("first rows / (256-row read %1 + empty %2)")
             .arg(read, 0, 'f', 2)
             .arg(empty, 0, 'f', 1),
         medianMs(first), read + empty, "<= 1.5");
    line(QStringLiteral("keystrokes \"%1\" / bare filtered query").arg(needle), medianMs(keys),
         medianMs(bareKeys), "<= 1.5");
    line(QStringLiteral("mark all + OK / bare join of %1 codes").arg(rows), medianMs(markAll),
         medianMs(bareJoin), "<= 2");
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg(QStringLiteral("resident memory / text held (MB)"), -40)
               .arg(double(held) / 1e6, 10, 'f', 1)
               .arg(double(text) / 1e6, 10, 'f', 1)
               .arg(text > 0 ? double(held) / double(text) : 0.0, 7, 'f', 2)
               .arg(QStringLiteral("<= 2"), 6);
    line(QStringLiteral("lookup open / SQLite C API"), medianMs(open), medianMs(bareOpen),
         "<= 1.2");
    out << "(\"" << needle << "\" finds " << matching << " rows)\n";
    sqlite3_close(direct);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOption({QStringLiteral("type"), QStringLiteral("The search typed (feijao)."),
                    QStringLiteral("text"), QStringLiteral("feijao")});
    args.addOption({QStringLiteral("screenshots"),
                    QStringLiteral("A folder for pictures of the picker."), QStringLiteral("dir")});
    return bench::runOverConfig("qpa-bench-picker", args, 3, [&] { return run(args); });
}
