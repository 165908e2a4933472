/*
 * Keeps a check mark for each row of a request's model and presents the rows as a table that can
 * be searched, sorted and ticked. Rows enter through adopt, at construction, on insertion and on
 * reset, so the marks, the count and m_rows move together there. While nothing narrows or orders
 * the list, shown and source rows have the same numbers; otherwise rebuild fills m_view, which
 * maps the one to the other. Methods that take a shown row translate it by sourceRow, as m_checked
 * is indexed by source row throughout.
 */
#include "platform/vcl/picklist.h"

#include "platform/core/textfold.h"
#include "platform/core/wording.h"
#include "platform/vcl/searchdialog.h"

#include <QRegularExpression>

#include <algorithm>
#include <string_view>

namespace vcl {

PickList::PickList(const PickRequest &request, QObject *parent)
    : QAbstractTableModel(parent), m_request(request), m_model(request.model)
{
    if (m_model) {
        // Leaves the marker column out: three model columns with marker 1 give {0, 2}, so shown
        // column 1 reads model column 0 and shown column 2 reads model column 2.
        for (int c = 0; c < m_model->columnCount(); ++c)
            if (c != request.markerColumn)
                m_columns.push_back(c);
        connect(m_model, &QAbstractItemModel::rowsInserted, this, &PickList::sourceRowsInserted);
        connect(m_model, &QAbstractItemModel::modelReset, this, &PickList::sourceReset);
    }
    // The start keys and startAll must be in place before adopt runs, since adopt reads them to
    // decide which rows begin ticked.
    m_checkNew = request.startAll;
    for (const QString &key : request.startKeys)
        m_pendingKeys.insert(key.toUtf8());
    adopt(0, m_model ? m_model->rowCount() - 1 : -1);
    // The test of the mark keeps the count right when a row is listed twice or a start key has
    // ticked it already.
    for (int row : request.picked)
        if (row >= 0 && row < m_rows && !m_checked[size_t(row)]) {
            m_checked[size_t(row)] = 1;
            ++m_count;
        }
}

PickList::~PickList() = default;

bool PickList::identity() const
{
    return !m_viewActive;
}

int PickList::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return identity() ? m_rows : int(m_view.size());
}

int PickList::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1 + int(m_columns.size());
}

// Gives -1 for a row out of range, which callers test before they index m_checked.
int PickList::sourceRow(int shownRow) const
{
    if (shownRow < 0 || shownRow >= rowCount())
        return -1;
    return identity() ? shownRow : m_view[size_t(shownRow)];
}

int PickList::shownRow(int sourceRow) const
{
    if (sourceRow < 0 || sourceRow >= m_rows)
        return -1;
    if (identity())
        return sourceRow;
    const auto it = std::find(m_view.begin(), m_view.end(), sourceRow);
    return it == m_view.end() ? -1 : int(it - m_view.begin());
}

int PickList::sourceColumn(int column) const
{
    return column >= 1 && column <= int(m_columns.size()) ? m_columns[size_t(column - 1)] : -1;
}

QVariant PickList::data(const QModelIndex &index, int role) const
{
    const int row = sourceRow(index.row());
    if (!index.isValid() || row < 0)
        return QVariant();
    if (index.column() == 0) {
        if (role == Qt::CheckStateRole)
            return m_checked[size_t(row)] ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        return QVariant();
    }
    const int column = sourceColumn(index.column());
    // The tooltip repeats the cell's text, so a text cut off by a narrow column can still be read
    // whole.
    if (role == Qt::ToolTipRole)
        role = Qt::DisplayRole;
    return m_model->data(m_model->index(row, column), role);
}

bool PickList::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || index.column() != 0)
        return false;
    setChecked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags PickList::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant PickList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || !m_model)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == 0) {
        if (role == Qt::DisplayRole)
            return QStringLiteral("\u2713");
        if (role == Qt::ToolTipRole)
            return QStringLiteral("Marcado");
        return QVariant();
    }
    return m_model->headerData(sourceColumn(section), orientation, role);
}

bool PickList::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_model && m_model->canFetchMore(QModelIndex());
}

void PickList::fetchMore(const QModelIndex &parent)
{
    // New rows are not added here: the model announces them and sourceRowsInserted takes them in.
    if (canFetchMore(parent))
        m_model->fetchMore(QModelIndex());
}

bool PickList::complete() const
{
    return !m_model || !m_model->canFetchMore(QModelIndex());
}

void PickList::takeEveryRow()
{
    fetchAllRows(m_model);
}

// The callback may fill scratch or point at bytes held elsewhere. In the first case scratch itself
// goes out; in the second the result wraps the bytes without copying them, so it must be used
// before their owner changes or frees them.
QByteArray PickList::bytesAt(int row, int column) const
{
    if (m_request.cellBytes) {
        QByteArray scratch;
        const QByteArrayView v = m_request.cellBytes(row, column, scratch);
        return v.data() == scratch.constData() ? scratch
                                               : QByteArray::fromRawData(v.data(), v.size());
    }
    return m_model->data(m_model->index(row, column)).toString().toUtf8();
}

QByteArray PickList::keyBytesAt(int row) const
{
    if (m_request.keyBytes) {
        QByteArray scratch;
        const QByteArrayView v = m_request.keyBytes(row, scratch);
        return v.data() == scratch.constData() ? scratch
                                               : QByteArray::fromRawData(v.data(), v.size());
    }
    return m_request.keyAt ? m_request.keyAt(row).toUtf8() : QByteArray();
}

QString PickList::keyAt(int row) const
{
    if (m_request.keyAt)
        return m_request.keyAt(row);
    return QString::fromUtf8(keyBytesAt(row));
}

// Takes source rows m_rows to last into the marks. The first row given is replaced by m_rows, so
// known rows are not counted again: with 100 rows held, a call up to row 149 adds rows 100 to 149.
void PickList::adopt(int first, int last)
{
    if (last < m_rows)
        return;
    first = m_rows;
    m_checked.resize(size_t(last + 1), 0);
    for (int r = first; r <= last; ++r) {
        bool on = m_checkNew;
        // remove tells whether the key was waiting and takes it out, so a start key ticks the
        // first row that has it and a later row with the same key stays clear.
        if (!on && !m_pendingKeys.isEmpty())
            on = m_pendingKeys.remove(keyBytesAt(r));
        if (on) {
            m_checked[size_t(r)] = 1;
            ++m_count;
        }
    }
    m_rows = last + 1;
}

// Insertions are taken as growth at the end, and a range below m_rows is ignored. With a view
// active the new rows get their marks but no insert signal, because m_view does not hold them
// until rebuild runs.
void PickList::sourceRowsInserted(const QModelIndex &parent, int first, int last)
{
    if (parent.isValid() || last < m_rows)
        return;
    const int from = m_rows;
    if (identity()) {
        beginInsertRows(QModelIndex(), from, last);
        adopt(first, last);
        endInsertRows();
    } else {
        adopt(first, last);
    }
    countChangedNow();
}

// Marks go by row number, which says nothing after a reset, so they are dropped and the rows
// adopted afresh. m_checkNew and the keys not met yet still apply to them.
void PickList::sourceReset()
{
    beginResetModel();
    m_checked.clear();
    m_rows = 0;
    m_count = 0;
    m_view.clear();
    m_viewActive = false;
    adopt(0, m_model ? m_model->rowCount() - 1 : -1);
    endResetModel();
    countChangedNow();
}

void PickList::countChangedNow()
{
    Q_EMIT countChanged();
}

bool PickList::isChecked(int shownRow) const
{
    const int row = sourceRow(shownRow);
    return row >= 0 && m_checked[size_t(row)];
}

void PickList::setChecked(int shownRow, bool on)
{
    const int row = sourceRow(shownRow);
    if (row < 0 || bool(m_checked[size_t(row)]) == on)
        return;
    m_checked[size_t(row)] = on ? 1 : 0;
    m_count += on ? 1 : -1;
    const QModelIndex cell = index(shownRow, 0);
    Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
    countChangedNow();
}

void PickList::toggle(int shownRow)
{
    setChecked(shownRow, !isChecked(shownRow));
}

void PickList::setAllShown(bool on)
{
    // With every row shown the choice also covers rows not fetched yet: m_checkNew passes it on to
    // them, and the waiting start keys are dropped, or they would tick rows after all had been
    // cleared.
    if (identity()) {
        std::fill(m_checked.begin(), m_checked.end(), on ? 1 : 0);
        m_count = on ? m_rows : 0;
        m_checkNew = on;
        m_pendingKeys.clear();
    } else {
        for (int row : m_view) {
            char &c = m_checked[size_t(row)];
            if (bool(c) != on) {
                c = on ? 1 : 0;
                m_count += on ? 1 : -1;
            }
        }
    }
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    // Rows no longer ticked leave a list of the ticked ones only when it is made again.
    countChangedNow();
}

// The row's key is searched as well as the columns, so a code finds its row even when no column
// shows it. The needle was folded beforehand by setFilterText.
bool PickList::matches(int row) const
{
    if (m_onlyTicked && !m_checked[size_t(row)])
        return false;
    if (m_needle.isEmpty())
        return true;
    if (textfold::contains(keyBytesAt(row), m_needle))
        return true;
    for (int column : m_columns)
        if (textfold::contains(bytesAt(row, column), m_needle))
            return true;
    return false;
}

void PickList::rebuild(bool narrowing)
{
    const bool active = !m_needle.isEmpty() || m_onlyTicked || m_sortColumn >= 0;
    // Fetching comes before beginResetModel, since arriving rows can raise their own insert
    // signals through sourceRowsInserted and the two kinds of change must not nest.
    if (active)
        takeEveryRow();
    beginResetModel();
    if (!active) {
        m_viewActive = false;
        // Swapping with an empty vector gives the memory back, which clear would not do.
        std::vector<int>().swap(m_view);
    } else {
        std::vector<int> view =
            textfold::matchingRows(m_rows, narrowing && m_viewActive ? &m_view : nullptr,
                                   [this](int row) { return matches(row); });
        // Narrowing keeps the order the rows had.
        if (m_sortColumn >= 0 && !(narrowing && m_viewActive)) {
            if (m_sortColumn == 0) {
                std::stable_sort(view.begin(), view.end(), [this](int a, int b) {
                    return m_checked[size_t(a)] > m_checked[size_t(b)];
                });
            } else {
                // Folded once per row, so that a million rows sort in memcmp time.
                const int column = sourceColumn(m_sortColumn);
                // One buffer holds all the folded texts, with offsets by source row. Texts of 3
                // and 4 bytes for the first two rows of the view give the ranges 0 to 3 and 3 to
                // 7. Offsets are kept rather than pointers because append may move the buffer.
                QByteArray folded;
                std::vector<quint32> ends(size_t(m_rows), 0);
                std::vector<quint32> starts(size_t(m_rows), 0);
                for (int row : view) {
                    starts[size_t(row)] = quint32(folded.size());
                    folded.append(textfold::fold(QByteArrayView(bytesAt(row, column))));
                    ends[size_t(row)] = quint32(folded.size());
                }
                const char *base = folded.constData();
                const auto keyOf = [&](int row) {
                    return std::string_view(base + starts[size_t(row)],
                                            ends[size_t(row)] - starts[size_t(row)]);
                };
                std::stable_sort(view.begin(), view.end(),
                                 [&](int a, int b) { return keyOf(a) < keyOf(b); });
            }
            // Reversing also turns round rows with equal keys: 2 and 5, equal, are shown as 5 and
            // 2.
            if (m_sortOrder == Qt::DescendingOrder)
                std::reverse(view.begin(), view.end());
        }
        m_view = std::move(view);
        m_viewActive = true;
    }
    endResetModel();
    countChangedNow();
}

void PickList::setFilterText(const QString &text)
{
    const QByteArray needle = textfold::fold(text.trimmed());
    m_filterText = text;
    if (needle == m_needle)
        return;
    // A row holding "silva" also holds "sil", so going from the second to the first leaves just
    // the rows shown now to test. From "sil" to "sal" every row is tested again.
    const bool narrowing = !m_needle.isEmpty() && needle.contains(m_needle);
    m_needle = needle;
    rebuild(narrowing);
}

void PickList::setOnlyTicked(bool on)
{
    if (on == m_onlyTicked)
        return;
    m_onlyTicked = on;
    if (on && !complete())
        takeEveryRow();
    rebuild(false);
}

void PickList::sort(int column, Qt::SortOrder order)
{
    // A column out of range, such as the -1 a header uses for no sorting, ends the sorting.
    if (column < 0 || column >= columnCount()) {
        m_sortColumn = -1;
    } else {
        m_sortColumn = column;
        m_sortOrder = order;
    }
    rebuild(false);
}

QStringList PickList::splitPasted(const QString &text)
{
    // A run of separators counts as one: "12, 34;;56" gives 12, 34 and 56.
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

namespace {

// The digits of a CNPJ/CPF as a cell or a paste may hold it: 11 or 14 digits among the
// dots, slash and dash of their written form; empty for any other text.
QByteArray registration(QByteArrayView text)
{
    // One foreign character rejects the whole text, a blank or a letter included. "12.345" passes
    // that test but has five digits and so gives empty too.
    QByteArray digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits.append(c);
        else if (c != '.' && c != '/' && c != '-')
            return {};
    }
    return digits.size() == 11 || digits.size() == 14 ? digits : QByteArray();
}

bool allDigits(QByteArrayView text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number's digits without their leading zeros ("0" for zero).
QByteArray withoutZeros(QByteArrayView digits)
{
    // Stops before the last digit, so "007" gives "7" and "000" gives "0".
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == '0')
        ++i;
    return digits.sliced(i).toByteArray();
}

} // namespace

PickList::PasteResult PickList::paste(const QString &text)
{
    PasteResult result;
    const QStringList codes = splitPasted(text);
    if (codes.isEmpty())
        return result;
    takeEveryRow();
    // Each code given once, found by the first of: the key as it is; a CNPJ/CPF of a shown
    // column, written or as digits, with the zeros a spreadsheet dropped; the key's number
    // without its leading zeros.
    enum Match { Key, Registration, Number, None };
    // One code of the paste with its best match so far and the rows found at that level; a smaller
    // Match value is the better one.
    struct Given
    {
        QString text;
        Match match = None;
        std::vector<int> rows;
    };
    std::vector<Given> given;
    QHash<QByteArray, QList<int>> byKey, byRegistration, byNumber; // -> places in given
    QSet<QString> seen;
    for (const QString &code : codes) {
        if (seen.contains(code))
            continue;
        seen.insert(code);
        const int place = int(given.size());
        given.push_back({code, None, {}});
        const QByteArray utf8 = code.toUtf8();
        byKey[utf8].append(place);
        QByteArray digits;
        for (const char c : utf8)
            if (c >= '0' && c <= '9')
                digits.append(c);
        // A code of 10 digits is entered twice, with one zero before it for 11 and four for 14;
        // one of 12 digits fits the length 14 alone, and one over 14 is not looked up as a
        // registration.
        if (allDigits(utf8)) {
            // a number: padded back to a CPF's or a CNPJ's length, as a spreadsheet shortened it
            for (const qsizetype length : {qsizetype(11), qsizetype(14)})
                if (digits.size() <= length)
                    byRegistration[QByteArray(length - digits.size(), '0') + digits].append(place);
        } else if (!registration(utf8).isEmpty()) {
            byRegistration[digits].append(place); // written out: a CPF or a CNPJ as it is
        }
        if (allDigits(utf8))
            byNumber[withoutZeros(utf8)].append(place);
    }
    // A better match throws away the rows of a weaker one: a code that met row 3 by number and
    // then row 8 by key keeps row 8 alone. Rows come in ascending order, so comparing with the
    // last is enough to keep out a row met again through another column.
    const auto found = [&](const QList<int> &places, Match match, int row) {
        for (int place : places) {
            Given &g = given[size_t(place)];
            if (match < g.match) {
                g.match = match;
                g.rows.clear();
            }
            if (match == g.match && (g.rows.empty() || g.rows.back() != row))
                g.rows.push_back(row);
        }
    };
    for (int row = 0; row < m_rows; ++row) {
        const QByteArray key = keyBytesAt(row);
        if (const auto it = byKey.constFind(key); it != byKey.constEnd())
            found(it.value(), Key, row);
        // Both sides lose their leading zeros, so key "00042" and code "42" meet here.
        if (!byNumber.isEmpty() && allDigits(key))
            if (const auto it = byNumber.constFind(withoutZeros(key)); it != byNumber.constEnd())
                found(it.value(), Number, row);
        if (byRegistration.isEmpty())
            continue;
        for (int column : m_columns) {
            const QByteArray digits = registration(bytesAt(row, column));
            if (digits.isEmpty())
                continue;
            if (const auto it = byRegistration.constFind(digits); it != byRegistration.constEnd())
                found(it.value(), Registration, row);
        }
    }
    for (const Given &g : given) {
        if (g.match == None) {
            result.unknown.append(g.text);
            continue;
        }
        ++result.ticked;
        // Each row at the winning level is ticked, hidden by the view or not, while result.ticked
        // counts codes and not rows.
        for (int row : g.rows)
            if (!m_checked[size_t(row)]) {
                m_checked[size_t(row)] = 1;
                ++m_count;
            }
    }
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
    countChangedNow();
    return result;
}

QString PickList::countText() const
{
    QString text =
        QStringLiteral("%1 de %2 marcados").arg(wording::number(m_count), wording::number(m_rows));
    // Sorting alone also activates a view but hides nothing, so it adds no count of rows found. A
    // search may read "3 encontrados · 2 de 40 marcados".
    if (m_viewActive && (!m_needle.isEmpty() || m_onlyTicked))
        text = wording::counted(qint64(m_view.size()), u"encontrado", u"encontrados") +
               QStringLiteral(" · ") + text;
    if (!complete())
        text += QStringLiteral(" (lendo…)");
    return text;
}

QList<int> PickList::checkedRows()
{
    // Rows not fetched yet can arrive ticked through m_checkNew or a waiting key and in no other
    // way, so without those the fetch is spared.
    if (!complete() && (m_checkNew || !m_pendingKeys.isEmpty()))
        takeEveryRow();
    QList<int> rows;
    rows.reserve(m_count);
    for (int r = 0; r < m_rows; ++r)
        if (m_checked[size_t(r)])
            rows.append(r);
    return rows;
}

} // namespace vcl
