/*
 * Runs a dataset from opening to closing: its rows in a column store, the fields bound to columns
 * by index, and a current row with begin and end flags. Opening takes a first store from
 * openStore, binds the fields and puts it in place of the old contents. If the source has more
 * rows, m_more stays true and fetchMore appends them on demand, from navigation, searches and
 * counts, or in short slices from an idle timer. Changes of fields or contents are framed by
 * aboutToChange and changed, while rows that arrive later are announced by rowsFetched.
 */
#include "platform/db/dataset.h"

#include "platform/core/sysutils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Rows given cell by cell, row after row, into the store's columns; checked first.
void fillStore(TRowStore &store, const TDataRows &rows, const QString &name)
{
    const int columns = int(rows.columns.size());
    // The cells must make whole rows: 7 cells for 3 columns are refused. Testing for no columns
    // first also avoids a division by zero.
    if ((columns == 0 && !rows.cells.empty()) || (columns > 0 && rows.cells.size() % columns != 0))
        throw Exception(QStringLiteral("%1: the rows do not match the columns").arg(name));
    store.setColumns(rows.columns);
    const size_t count = columns > 0 ? rows.cells.size() / size_t(columns) : 0;
    for (TColumnCells &c : store.cells)
        c.reserve(int(count));
    for (size_t r = 0; r < count; ++r)
        for (int c = 0; c < columns; ++c)
            store.cells[size_t(c)].appendValue(rows.cells[r * size_t(columns) + size_t(c)]);
    // The offsets were reserved exactly, but the text buffers grew by doubling and may have room
    // to spare.
    for (TColumnCells &c : store.cells)
        c.squeeze();
}

} // namespace

TDataSet::TDataSet(QObject *owner) : QObject(owner) {}

TDataSet::~TDataSet()
{
    // Persistent fields outlive their dataset when their owner frees them later.
    for (TField *f : std::as_const(m_fields)) {
        f->m_dataSet = nullptr;
        f->m_column = -1;
        if (f->m_dynamic)
            delete f;
    }
    m_fields.clear();
}

QString TDataSet::displayName() const
{
    return objectName().isEmpty() ? QString::fromLatin1(metaObject()->className()) : objectName();
}

void TDataSet::attach(TField *field)
{
    Q_EMIT aboutToChange();
    field->m_dataSet = this;
    // The field stays unbound here even if the dataset is open; installStore is what looks up its
    // column by name.
    field->m_column = -1;
    m_fields.append(field);
    Q_EMIT changed();
}

void TDataSet::detach(TField *field)
{
    Q_EMIT aboutToChange();
    m_fields.removeOne(field);
    field->m_dataSet = nullptr;
    field->m_column = -1;
    Q_EMIT changed();
}

void TDataSet::fieldSettingChanged()
{
    Q_EMIT aboutToChange();
    Q_EMIT changed();
}

QList<TField *> TDataSet::persistentFields() const
{
    QList<TField *> fields;
    for (TField *f : m_fields)
        if (!f->m_dynamic)
            fields.append(f);
    return fields;
}

void TDataSet::Open()
{
    // Opening again does not read the rows anew; that takes a Close first.
    if (m_active)
        return;
    TRowStore store;
    const bool more = openStore(store);
    try {
        installStore(std::move(store), more);
    } catch (...) {
        // A persistent field without a column makes installStore throw before m_more is set, so no
        // later step would close the source.
        if (more)
            closeStore();
        throw;
    }
}

bool TDataSet::openStore(TRowStore &store)
{
    // The default reads the whole cursor at once; returning false says that no rows are left to
    // fetch and no source needs closing.
    TDataRows rows = OpenCursor();
    fillStore(store, rows, displayName());
    return false;
}

bool TDataSet::fetchStore(TRowStore &, int)
{
    return false;
}

int TDataSet::RecordCount() const
{
    if (!m_active)
        return 0;
    // The count is known only once every row is read, so this const call may take long, emit
    // rowsFetched and throw what a fetch throws.
    const_cast<TDataSet *>(this)->fetchAll();
    return m_rowCount;
}

void TDataSet::fetchMore(int rows)
{
    if (!m_active || !m_more || rows <= 0)
        return;
    const int first = m_rowCount;
    try {
        m_more = fetchStore(m_store, rows);
    } catch (...) {
        // What came before the failure stays; nothing more will come.
        m_more = false;
        m_rowCount = m_store.rows();
        // The rows that did arrive are counted and announced before the exception goes on, so
        // listeners agree with the store.
        closeStore();
        if (m_rowCount > first)
            Q_EMIT rowsFetched(first, m_rowCount - 1);
        throw;
    }
    m_rowCount = m_store.rows();
    if (!m_more) {
        closeStore();
        // Only now, since squeezing between fetches would make the next append grow the buffers
        // again.
        for (TColumnCells &c : m_store.cells)
            c.squeeze();
    }
    // The range is inclusive: growing from 100 to 150 rows announces 100 to 149, and a fetch that
    // brought nothing stays silent.
    if (m_rowCount > first)
        Q_EMIT rowsFetched(first, m_rowCount - 1);
}

void TDataSet::releaseStore()
{
    // Handing a large lookup's pages back to the system takes milliseconds per million
    // rows: done after the next screen is painted, not in the way of it.
    if (m_store.textBytes() > 4 * 1024 * 1024 && QCoreApplication::instance()) {
        // The timer hangs on the application, not on this dataset, so the old store is freed even
        // if the dataset is gone by then.
        auto *old = new TRowStore(std::move(m_store));
        QTimer::singleShot(200, QCoreApplication::instance(), [old] { delete old; });
    }
    m_store = TRowStore();
}

void TDataSet::fetchWhileIdle()
{
    QElapsedTimer t;
    t.start();
    try {
        // The time is checked between fetches, so a slice can overrun the 8 ms by one fetch of
        // 4,096 rows.
        while (canFetchMore() && t.elapsed() < 8)
            fetchMore(4096);
    } catch (const Exception &) {
        // The rows read stay; whoever asks for more meets the end of the rows.
    }
    // A timeout of zero still goes through the event loop, which lets input and painting in
    // between the slices.
    if (canFetchMore())
        m_idle->start(0);
}

void TDataSet::fetchAll()
{
    while (canFetchMore())
        fetchMore(64 * 1024);
}

bool TDataSet::fetchTo(int row)
{
    // With 500 rows held, row 9999 asks for at least 9,500 more. It loops because a fetch may
    // bring fewer rows than asked for.
    while (row >= m_rowCount && canFetchMore())
        fetchMore(std::max(kFetchRows, row + 1 - m_rowCount));
    return row < m_rowCount;
}

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

// Leaves m_active and the signals to the caller, which must frame this with aboutToChange and
// changed. Dynamic fields go with the rows they were made for; persistent ones stay, unbound.
void TDataSet::dropContents()
{
    QList<TField *> kept;
    for (TField *f : std::as_const(m_fields)) {
        if (f->m_dynamic) {
            f->m_dataSet = nullptr;
            delete f;
        } else {
            f->m_column = -1;
            kept.append(f);
        }
    }
    m_fields = kept;
    // When m_more is false, fetchMore has already closed the source or it was never left open.
    if (m_more)
        closeStore();
    m_more = false;
    if (m_idle)
        m_idle->stop();
    releaseStore();
    m_columnCount = 0;
    m_rowCount = 0;
    m_current = -1;
}

void TDataSet::installRows(TDataRows &&rows)
{
    // A failure here changes nothing: the rows are checked before anything is dropped.
    TRowStore store;
    fillStore(store, rows, displayName());
    // Swapping with an empty vector gives the memory back, which clear would not, so the cells are
    // not held twice during the install.
    std::vector<QVariant>().swap(rows.cells);
    installStore(std::move(store), false);
}

void TDataSet::installStore(TRowStore &&store, bool more)
{
    // Every persistent field is matched to a column before anything is dropped, so a missing one
    // throws with the old rows intact. The mapping runs parallel to this list.
    const QList<TField *> persistent = persistentFields();
    QList<int> mapping;
    for (TField *f : persistent) {
        int column = -1;
        for (int c = 0; c < store.columns.size() && column < 0; ++c)
            if (store.columns.at(c).name.compare(f->FieldName(), Qt::CaseInsensitive) == 0)
                column = c;
        if (column < 0)
            throw Exception(
                QStringLiteral("%1: campo '%2' não encontrado").arg(displayName(), f->FieldName()));
        mapping.append(column);
    }
    const int columns = int(store.columns.size());

    Q_EMIT aboutToChange();
    dropContents();
    // Fields are made for the columns only when there are no persistent ones; otherwise columns
    // that no field names get none.
    if (persistent.isEmpty()) {
        for (int c = 0; c < columns; ++c) {
            const TDataColumn &col = store.columns.at(c);
            TField *f = col.type == TFieldType::ftString ? new TStringField(this)
                                                         : new TField(this, col.type);
            f->m_fieldName = col.name;
            if (col.size > 0)
                f->m_size = col.size;
            f->m_dynamic = true;
            // Set directly rather than through attach, which would emit its own pair of signals
            // for each field inside the one already begun.
            f->m_dataSet = this;
            f->m_column = c;
            m_fields.append(f);
        }
    } else {
        for (int i = 0; i < persistent.size(); ++i)
            persistent.at(i)->m_column = mapping.at(i);
    }
    m_store = std::move(store);
    m_columnCount = columns;
    m_rowCount = m_store.rows();
    m_more = more;
    m_active = true;
    if (m_more) {
        if (!m_idle) {
            m_idle = new QTimer(this);
            m_idle->setSingleShot(true);
            connect(m_idle, &QTimer::timeout, this, &TDataSet::fetchWhileIdle);
        }
        // Not before the first rows are on the screen.
        m_idle->start(50);
    }
    m_current = m_rowCount > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_rowCount == 0;
    Q_EMIT changed();
    // Emitted even if the index is the same as before, because the row behind it is a new one;
    // setCurrent would stay silent.
    Q_EMIT currentChanged(m_current);
}

void TDataSet::Close()
{
    if (!m_active)
        return;
    Q_EMIT aboutToChange();
    dropContents();
    m_active = false;
    m_bof = true;
    m_eof = true;
    Q_EMIT changed();
    Q_EMIT currentChanged(-1);
}

const TColumnCells *TDataSet::column(int column) const
{
    // An unbound field has column -1 and so gets null here, as does any field of a closed dataset.
    if (!m_active || column < 0 || column >= m_columnCount)
        return nullptr;
    return &m_store.cells[size_t(column)];
}

void TDataSet::setCurrent(int row)
{
    if (row == m_current)
        return;
    m_current = row;
    Q_EMIT currentChanged(row);
}

namespace {

void requireActive(const TDataSet *ds)
{
    if (!ds->Active())
        throw Exception(QStringLiteral("%1: operação impossível com o conjunto de dados fechado")
                            .arg(ds->displayName()));
}

} // namespace

void TDataSet::First()
{
    requireActive(this);
    m_bof = true;
    m_eof = m_rowCount == 0;
    setCurrent(m_rowCount > 0 ? 0 : -1);
}

void TDataSet::Next()
{
    requireActive(this);
    // On the last row the position stays and only m_eof is set, so a loop until the end sees each
    // row once. The flags are set before setCurrent, so listeners to currentChanged find them up
    // to date.
    if (fetchTo(m_current + 1)) {
        m_bof = false;
        m_eof = false;
        setCurrent(m_current + 1);
    } else {
        m_eof = true;
    }
}

void TDataSet::Prior()
{
    requireActive(this);
    // Arriving at the first row does not set m_bof; only a further Prior from there does.
    if (m_current > 0) {
        m_bof = false;
        m_eof = false;
        setCurrent(m_current - 1);
    } else {
        m_bof = true;
    }
}

void TDataSet::Last()
{
    requireActive(this);
    // The last row is unknown until all are read. With no rows the position becomes -1 and both
    // flags are set.
    fetchAll();
    m_eof = true;
    m_bof = m_rowCount == 0;
    setCurrent(m_rowCount - 1);
}

int TDataSet::RecNo() const
{
    return m_active && m_current >= 0 ? m_current + 1 : 0;
}

void TDataSet::SetRecNo(int recNo)
{
    requireActive(this);
    // Record numbers start at 1. The lower bound needs its own test, since fetchTo accepts a
    // negative row.
    if (recNo < 1 || !fetchTo(recNo - 1))
        throw Exception(QStringLiteral("%1: não há o registro %2").arg(displayName()).arg(recNo));
    m_bof = false;
    m_eof = false;
    setCurrent(recNo - 1);
}

TField *TDataSet::FindField(const QString &name) const
{
    for (TField *f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    throw Exception(QStringLiteral("%1: campo '%2' não encontrado").arg(displayName(), name));
}

// Searches from the first row, not the current one, fetching as it goes, so a value that is absent
// reads all the rows. The position and flags then stay as they were.
bool TDataSet::Locate(const QString &fieldName, const QVariant &value)
{
    TField *field = FieldByName(fieldName);
    requireActive(this);
    const bool wantNull = TColumnCells::isNullValue(value);
    const QString text = value.toString();
    const QByteArray utf8 = text.toUtf8();
    // Comparing bytes without case folds ASCII letters only, so a search for "ação" that should
    // find "AÇÃO" has to go through the text comparison.
    bool asciiText = true;
    for (char c : utf8)
        asciiText = asciiText && uchar(c) < 0x80;
    const TColumnCells *cells = column(field->m_column);
    const bool bytes = cells && cells->isText() && field->DataType() == TFieldType::ftString;
    for (int row = 0; fetchTo(row); ++row) {
        const bool null = field->isNullAt(row);
        bool found;
        // Null matches Null and nothing else, not even an empty text.
        if (wantNull || null) {
            found = wantNull && null;
        } else if (bytes && asciiText) {
            // Most codes are ASCII: compared as held, without a text per row.
            const QByteArrayView cell = cells->utf8(row);
            // The sizes are compared first to reject most rows cheaply. The view is taken anew for
            // each row because a fetch can move the text buffer.
            found = cell.size() == utf8.size() &&
                    QByteArrayView(utf8).compare(cell, Qt::CaseInsensitive) == 0;
        } else {
            found = field->textAt(row).compare(text, Qt::CaseInsensitive) == 0;
        }
        if (found) {
            m_bof = false;
            m_eof = false;
            setCurrent(row);
            return true;
        }
    }
    return false;
}
