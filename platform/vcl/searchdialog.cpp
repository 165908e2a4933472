/*
 * Lets the user narrow a table by typing and choose one row of it. A change in the line goes
 * through filterChanged() to SearchFilterModel, which works out the rows to show; the dialog then
 * makes sure that a shown row is current and sets the OK button to match. Callers get rows of the
 * source model, while the table counts in shown rows, and the filter model converts between the
 * two. Further rows are read in idle time by IdleFetcher, or all at once when a search starts.
 * Keys pressed in the line or the table are sorted by takeSearchKey(), so both can be worked
 * without changing focus.
 */
#include "platform/vcl/searchdialog.h"

#include "platform/core/textfold.h"

#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace vcl {

// Does nothing for a null model. It ends only when the model says that it has no more, so each
// fetchMore() has to bring that nearer.
void fetchAllRows(QAbstractItemModel *model)
{
    while (model && model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
}

// An interval of 0 fires whenever the event loop has nothing else waiting. With nothing left to
// read the timer is not started and finished() is not emitted, so an owner that waits for the
// signal asks done() first.
IdleFetcher::IdleFetcher(QAbstractItemModel *model, QObject *parent)
    : QObject(parent), m_model(model), m_timer(new QTimer(this))
{
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, &IdleFetcher::step);
    if (!done())
        m_timer->start();
}

bool IdleFetcher::done() const
{
    return !m_model || !m_model->canFetchMore(QModelIndex());
}

void IdleFetcher::step()
{
    // The clock is looked at between fetches, so a single slow fetchMore() still runs to its end.
    // At least one batch is usually read per turn, which keeps the work moving however busy the
    // window is.
    QElapsedTimer t;
    t.start();
    // A slice short enough that a key typed meanwhile is answered without a felt delay.
    while (!done() && t.elapsed() < 8)
        m_model->fetchMore(QModelIndex());
    if (done()) {
        // Stopped before the signal, so that no further step, and no second finished(), follows.
        m_timer->stop();
        Q_EMIT finished();
    }
}

// The rows of the source of which some shown column holds the text, in their order. Nothing
// is mapped while no text narrows them, so a window over a million rows opens at once; a
// search looks at each row's text as held (rowMatches), and a longer text only at the rows
// the shorter one kept.
class SearchFilterModel : public QAbstractTableModel
{
public:
    SearchFilterModel(QAbstractItemModel *source,
                      std::function<bool(int, QByteArrayView)> rowMatches, QObject *parent)
        : QAbstractTableModel(parent), m_source(source), m_rowMatches(std::move(rowMatches))
    {
        if (!source)
            return;
        m_rows = source->rowCount();
        // Only rows added at the end are taken over. With m_rows at 100, an insertion of 100 to
        // 149 is announced as those same rows and m_rows becomes 150. The source already has them
        // by then, but this model keeps reporting 100 until beginInsertRows() has been called, as
        // views expect.
        connect(source, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &parent, int, int last) {
                    if (parent.isValid() || last < m_rows)
                        return;
                    if (!m_filtered) {
                        beginInsertRows(QModelIndex(), m_rows, last);
                        m_rows = last + 1;
                        endInsertRows();
                        return;
                    }
                    // a search looks at every row, so none comes while one is on
                    m_rows = last + 1;
                });
        // After a reset the old row numbers mean nothing, so the mapping and the text it came from
        // go together. Swapping with an empty vector gives the memory back, which clear() would
        // not.
        connect(source, &QAbstractItemModel::modelReset, this, [this] {
            beginResetModel();
            m_rows = m_source->rowCount();
            m_filtered = false;
            m_needle.clear();
            std::vector<int>().swap(m_view);
            endResetModel();
        });
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : m_filtered ? int(m_view.size()) : m_rows;
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() || !m_source ? 0 : m_source->columnCount();
    }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        const int row = sourceRow(index.row());
        return row < 0 ? QVariant() : m_source->data(m_source->index(row, index.column()), role);
    }
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override
    {
        return m_source ? m_source->headerData(section, orientation, role) : QVariant();
    }
    bool canFetchMore(const QModelIndex &parent) const override
    {
        // Passed on so that the view can ask for rows while scrolling. They come back through the
        // source's rowsInserted and are announced there, not here.
        return !parent.isValid() && m_source && m_source->canFetchMore(QModelIndex());
    }
    void fetchMore(const QModelIndex &parent) override
    {
        if (canFetchMore(parent))
            m_source->fetchMore(QModelIndex());
    }

    // With source rows 3, 7 and 20 shown, shown row 1 is source row 7; any row outside the shown
    // ones gives -1. While nothing narrows the rows, both numbers are the same.
    int sourceRow(int row) const
    {
        if (row < 0 || row >= rowCount())
            return -1;
        return m_filtered ? m_view[size_t(row)] : row;
    }
    // The reverse of sourceRow(): with 3, 7 and 20 shown, 7 gives 1 and 8 gives -1. The binary
    // search depends on m_view being ascending.
    int shownRow(int sourceRow) const
    {
        if (!m_filtered)
            return sourceRow >= 0 && sourceRow < m_rows ? sourceRow : -1;
        const auto it = std::lower_bound(m_view.begin(), m_view.end(), sourceRow);
        return it != m_view.end() && *it == sourceRow ? int(it - m_view.begin()) : -1;
    }

    void setText(const QString &text)
    {
        // Compared in trimmed and folded form, so an added trailing space causes no new search.
        // The fetch below must come before the layout change is announced, because the rows it
        // brings are announced as insertions and the two may not be nested.
        const QByteArray needle = textfold::fold(text.trimmed());
        if (needle == m_needle || !m_source)
            return;
        // The text is looked for in every row, not only in the rows read so far.
        if (!needle.isEmpty())
            fetchAllRows(m_source);
        // Typing on only narrows: a row without the shorter text cannot hold the longer.
        const bool narrowing = m_filtered && !m_needle.isEmpty() && needle.contains(m_needle);
        // Replaced only after narrowing was decided against the old text. From "mar" to "mark"
        // only the rows already shown are looked at; from "mar" back to "ma", or on to "sil",
        // every row is.
        m_needle = needle;

        // One layout change, the rows under the cursor and selection kept where still shown.
        Q_EMIT layoutAboutToBeChanged();
        // Translated to source rows now, while the old mapping still stands; after the search
        // below the same shown row would lead to a different source row.
        const QModelIndexList before = persistentIndexList();
        QList<int> sources;
        sources.reserve(before.size());
        for (const QModelIndex &i : before)
            sources.append(sourceRow(i.row()));
        if (m_needle.isEmpty()) {
            m_filtered = false;
            std::vector<int>().swap(m_view);
        } else {
            // The old m_view may be the input here; it is replaced only once the new list is
            // complete.
            m_view = textfold::matchingRows(m_rows, narrowing ? &m_view : nullptr,
                                            [this](int row) { return matches(row); });
            m_filtered = true;
        }
        // Needs the new mapping and the new m_filtered, since shownRow() and index() both go by
        // them. An index whose row is no longer shown becomes invalid, and that is how
        // filterChanged() learns that the current row was hidden.
        QModelIndexList after;
        after.reserve(before.size());
        for (int i = 0; i < before.size(); ++i) {
            const int shown = shownRow(sources.at(i));
            after.append(shown < 0 ? QModelIndex() : index(shown, before.at(i).column()));
        }
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged();
    }

private:
    bool matches(int row) const
    {
        // The caller's own test replaces the column search entirely. It gets the text already
        // trimmed and folded, so it has to compare with row text folded the same way.
        if (m_rowMatches)
            return m_rowMatches(row, m_needle);
        for (int c = 0; c < m_source->columnCount(); ++c)
            if (textfold::contains(m_source->data(m_source->index(row, c)).toString().toUtf8(),
                                   m_needle))
                return true;
        return false;
    }

    QPointer<QAbstractItemModel> m_source;
    std::function<bool(int, QByteArrayView)> m_rowMatches;
    // The source rows announced to the views so far, which is also the range that a search covers.
    int m_rows = 0;
    bool m_filtered = false;
    // Trimmed and folded; empty while nothing narrows the rows.
    QByteArray m_needle;
    std::vector<int> m_view; // the source rows shown while a text narrows them, ascending
};

SearchDialog::SearchDialog(const Interaction::SearchRequest &request, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("searchDialog"));
    setWindowTitle(request.title);
    auto *layout = new QVBoxLayout(this);

    m_line = new QLineEdit(this);
    m_line->setObjectName(QStringLiteral("searchFilter"));
    m_line->setPlaceholderText(QStringLiteral("Pesquisar"));
    m_line->setClearButtonEnabled(true);
    m_line->installEventFilter(this);
    layout->addWidget(m_line);

    m_filter = new SearchFilterModel(request.model, request.rowMatches, this);
    // Reads from the source, not from the filter model, which hears of the new rows through its
    // signals. As a child of the dialog it stops when the dialog goes.
    new IdleFetcher(request.model, this);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("searchTable"));
    m_table->setModel(m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab thus leaves the table for the next control instead of walking from cell to cell.
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->setCornerButtonEnabled(false);
    // Fixed row heights and set column widths: the view never measures the rows.
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->installEventFilter(this);
    const int charWidth = m_table->fontMetrics().averageCharWidth();
    int tableWidth = 0;
    for (int c = 0; c < m_filter->columnCount(); ++c) {
        // A column without a set width counts as 10 characters. At 7 px a character, 20 give 152
        // px, and 80 are cut to 60 and give 432. A title that needs more room than that widens its
        // column.
        const int chars = c < request.columnWidths.size() ? request.columnWidths.at(c) : 10;
        int width = std::clamp(chars, 1, 60) * charWidth + 12;
        const QString label = m_filter->headerData(c, Qt::Horizontal).toString();
        width = std::max(width,
                         m_table->horizontalHeader()->fontMetrics().horizontalAdvance(label) + 16);
        m_table->horizontalHeader()->resizeSection(c, width);
        tableWidth += width;
    }
    layout->addWidget(m_table);
    connect(m_table, &QAbstractItemView::doubleClicked, this, &SearchDialog::accept);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    m_ok->setObjectName(QStringLiteral("searchOk"));
    m_ok->setDefault(true);
    QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("searchCancel"));
    cancel->setText(QStringLiteral("Cancelar"));
    // Keeps OK the default button even while Cancel has the focus.
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &SearchDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_line, &QLineEdit::textChanged, this, &SearchDialog::filterChanged);

    const int rows = request.model ? request.model->rowCount() : 0;
    // The inner max keeps the upper bound at 0 for an empty model, as clamp() needs a range that
    // is not reversed.
    const int start = std::clamp(request.startRow, 0, std::max(0, rows - 1));
    if (rows > 0)
        makeRowCurrent(m_filter->shownRow(start));
    m_ok->setEnabled(currentRow() >= 0);
    m_line->setFocus();

    // Room for about 16 rows plus the line, header and buttons: rows of 22 px give 462. The
    // minimum of 320 by 240 is applied after the screen limit and so wins over it on a tiny
    // screen.
    QSize size(tableWidth + 40, 16 * m_table->verticalHeader()->defaultSectionSize() + 110);
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    resize(size.expandedTo(QSize(320, 240)));
}

SearchDialog::~SearchDialog() = default;

// The row in the source model, or -1 when none is current, for instance because the text matches
// nothing.
int SearchDialog::currentRow() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? m_filter->sourceRow(current.row()) : -1;
}

int SearchDialog::shownRows() const
{
    return m_filter->rowCount();
}

// Goes through the line, so its textChanged signal starts the same search as typing does.
void SearchDialog::setFilterText(const QString &text)
{
    m_line->setText(text);
}

void SearchDialog::filterChanged(const QString &text)
{
    m_filter->setText(text);
    // The row under the cursor stays while it is among the rows; else the first one shown.
    if (!m_table->currentIndex().isValid())
        makeRowCurrent(0);
    m_ok->setEnabled(currentRow() >= 0);
}

// Rows out of range are ignored, which covers the -1 of shownRow() and row 0 of an empty table.
// Current row and selection are set together, so the highlighted row is the one that currentRow()
// returns.
void SearchDialog::makeRowCurrent(int proxyRow)
{
    if (proxyRow < 0 || proxyRow >= m_filter->rowCount())
        return;
    const QModelIndex index = m_filter->index(proxyRow, 0);
    m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
    m_table->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// OK, Enter and a double click all end up here. With no current row the dialog stays open, so an
// accepted dialog always has a row to return.
void SearchDialog::accept()
{
    if (currentRow() >= 0)
        QDialog::accept();
}

bool SearchDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Taken here for both the line and the table, before either can use the key for itself.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        accept();
        return true;
    }
    // The last argument sends a space typed over the table to the search line, as there is nothing
    // to tick here.
    if (takeSearchKey(this, watched, key, m_line, m_table, false))
        return true;
    return QDialog::eventFilter(watched, event);
}

// True means that the key was used up and must go no further; false leaves it to the watched
// widget's normal handling.
bool takeSearchKey(QDialog *dialog, QObject *watched, const QKeyEvent *key, QLineEdit *line,
                   QWidget *rows, bool spaceStaysInRows)
{
    switch (key->key()) {
    case Qt::Key_Escape:
        // The first Esc only empties a filled line and so brings all rows back; the next one
        // closes the dialog.
        if (!line->text().isEmpty())
            line->clear();
        else
            dialog->reject();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (watched == line) {
            // A fresh event goes to the rows, as the original is still on its way to the line. If
            // the rows are watched by the same filter, the copy passes through here again, now
            // with watched equal to rows, and the false below lets it reach them.
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(rows, &copy);
            return true;
        }
        return false;
    default:
        // Typing over the rows continues the search: "a" moves the focus to the line and is
        // entered there. Keys without printable text, such as Delete or F2, and combinations with
        // Ctrl or Alt stay with the rows; Shift does not hold a letter back. The copy sent to the
        // line fails the test on watched, so it is not sent round again.
        if (watched == rows && !(spaceStaysInRows && key->key() == Qt::Key_Space) &&
            !key->text().isEmpty() && key->text().at(0).isPrint() &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            line->setFocus();
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text());
            QCoreApplication::sendEvent(line, &copy);
            return true;
        }
        return false;
    }
}

} // namespace vcl
