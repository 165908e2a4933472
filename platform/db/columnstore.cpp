/*
 * Stores the cells of a dataset column by column and reads them back by row. Each append adds one
 * entry to the end offsets, so the number of offsets is the row count; the bytes of a text go to a
 * single malloc'd buffer, those of other kinds into a parallel list of variants. A text starts
 * where the row before it ends, so rows are added at the end and never changed in place. A row
 * store holds one such column per dataset column, and each of them must get the same appends for
 * its rows to line up.
 */
#include "platform/db/columnstore.h"

#include "platform/core/sysutils.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

TColumnCells::TColumnCells(TFieldType type) : m_type(type) {}

TColumnCells::~TColumnCells()
{
    std::free(m_text);
}

// Leaves the source an empty column of the same type with no buffer, so its destructor frees
// nothing and it can be appended to again.
TColumnCells::TColumnCells(TColumnCells &&other) noexcept
    : m_type(other.m_type), m_text(std::exchange(other.m_text, nullptr)),
      m_size(std::exchange(other.m_size, 0)), m_capacity(std::exchange(other.m_capacity, 0)),
      m_ends(std::move(other.m_ends)), m_values(std::move(other.m_values))
{
    other.m_ends.clear();
    other.m_values.clear();
}

TColumnCells &TColumnCells::operator=(TColumnCells &&other) noexcept
{
    // On self-assignment the free below would release the very buffer that is then kept.
    if (this != &other) {
        std::free(m_text);
        m_type = other.m_type;
        m_text = std::exchange(other.m_text, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_ends = std::move(other.m_ends);
        m_values = std::move(other.m_values);
        other.m_ends.clear();
        other.m_values.clear();
    }
    return *this;
}

void TColumnCells::appendNull()
{
    // The placeholder keeps m_values indexed by row.
    if (!isText())
        m_values.emplace_back();
    // A Null has no length but still carries the offset: after a text ending at 3 it stores 3 plus
    // the null bit, and the next text starts at 3.
    m_ends.push_back(start(count()) | kNullBit);
}

void TColumnCells::growText(qsizetype capacity)
{
    capacity = std::min<qsizetype>(capacity, qsizetype(kNullBit) - 1);
    if (capacity <= m_capacity)
        return;
    char *grown = static_cast<char *>(std::realloc(m_text, size_t(capacity)));
    // A failed realloc leaves the old block valid, so the column still holds its rows when this
    // throws.
    if (!grown)
        throw std::bad_alloc();
    m_text = grown;
    m_capacity = capacity;
}

void TColumnCells::appendTextSlow(const char *utf8, qsizetype bytes)
{
    if (!isText()) {
        appendValue(QString::fromUtf8(utf8, bytes));
        return;
    }
    // An end offset that reached the null bit would read back as Null, so the total is checked
    // before anything grows.
    if (quint64(m_size) + quint64(bytes) >= kNullBit)
        throw Exception(QStringLiteral("Uma coluna passou de 2 GB de texto"));
    // Geometric growth: appending row after row stays linear.
    growText(std::max<qsizetype>({m_size + bytes, m_capacity * 2, 256}));
    // The buffer now has room, so this takes the inline path and does not come back here.
    appendText(utf8, bytes);
}

void TColumnCells::appendText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendText(utf8.constData(), utf8.size());
}

void TColumnCells::appendValue(const QVariant &value)
{
    if (TColumnCells::isNullValue(value)) {
        appendNull();
        return;
    }
    if (isText()) {
        appendText(value.toString());
        return;
    }
    m_values.push_back(value);
    m_ends.push_back(start(count()));
}

void TColumnCells::reserve(int rows)
{
    m_ends.reserve(size_t(rows));
    if (!isText())
        m_values.reserve(size_t(rows));
}

void TColumnCells::reserveMore(int rows)
{
    // At most doubling what is held: a read asking for many rows may get few, and a short
    // lookup must not map and unmap memory for rows that never come.
    rows = std::min(rows, std::max(count(), 64));
    // With 1,000 rows held, a request for 4,096 becomes 1,000; with none held it becomes 64.
    if (rows <= 0)
        return;
    const size_t rowsWanted = m_ends.size() + size_t(rows);
    if (rowsWanted > m_ends.capacity())
        reserve(int(std::min<size_t>(std::max(rowsWanted, m_ends.capacity() * 2), INT_MAX)));
    if (isText() && count() > 0) {
        // Assumes the average length held, rounded up: 10 rows with 55 bytes and room for 64 more
        // give 55 + 6 * 64 = 439.
        const qsizetype wanted = m_size + (m_size / count() + 1) * rows;
        if (wanted > m_capacity)
            growText(std::max(wanted, m_capacity * 2));
    }
}

void TColumnCells::squeeze()
{
    if (m_capacity > m_size) {
        // Freed by hand because realloc to size zero has no portable result.
        if (m_size == 0) {
            std::free(m_text);
            m_text = nullptr;
            m_capacity = 0;
        } else if (char *shrunk = static_cast<char *>(std::realloc(m_text, size_t(m_size)))) {
            m_text = shrunk;
            m_capacity = m_size;
        }
    }
    m_ends.shrink_to_fit();
    m_values.shrink_to_fit();
}

bool TColumnCells::isNull(int row) const
{
    // A row out of range reads as Null, and the range tests must come before the offset is
    // indexed.
    return row < 0 || row >= count() || (m_ends[size_t(row)] & kNullBit);
}

QByteArrayView TColumnCells::utf8(int row) const
{
    if (!isText() || isNull(row))
        return {};
    const quint32 from = start(row);
    return QByteArrayView(m_text + from, qsizetype(m_ends[size_t(row)] - from));
}

QVariant TColumnCells::value(int row) const
{
    if (isNull(row))
        return QVariant();
    if (isText()) {
        const QByteArrayView v = utf8(row);
        return v.isEmpty() ? QStringLiteral("") : QString::fromUtf8(v.data(), v.size());
    }
    return m_values[size_t(row)];
}

void TRowStore::setColumns(const QList<TDataColumn> &cols)
{
    columns = cols;
    cells.clear();
    cells.reserve(size_t(cols.size()));
    for (const TDataColumn &c : cols)
        cells.emplace_back(c.type);
}

qsizetype TRowStore::textBytes() const
{
    qsizetype bytes = 0;
    for (const TColumnCells &c : cells)
        bytes += c.textBytes();
    return bytes;
}
