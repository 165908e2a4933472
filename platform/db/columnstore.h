#pragma once

#include "platform/db/db_global.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>
#include <cstring>
#include <vector>

enum class TFieldType { ftString, ftInteger, ftFloat, ftBoolean, ftDate, ftDateTime };

// A column of what a dataset holds while open: the fields bind to columns by name.
struct TDataColumn
{
    QString name;
    TFieldType type = TFieldType::ftString;
    int size = 0; // 0: unknown
};

// The rows of an open dataset, row after row (rows x columns cells); a null QVariant is Null.
struct TDataRows
{
    QList<TDataColumn> columns;
    std::vector<QVariant> cells;
};

// The cells of one column, compact: texts as UTF-8 back to back with one end offset per row,
// other kinds as variants. A lookup of a million rows holds little more than its text.
class SUITE_DB_EXPORT TColumnCells
{
public:
    // A cell's value is Null when its variant is invalid or null.
    static bool isNullValue(const QVariant &v) { return !v.isValid() || v.isNull(); }

    explicit TColumnCells(TFieldType type = TFieldType::ftString);
    ~TColumnCells();
    TColumnCells(TColumnCells &&other) noexcept;
    TColumnCells &operator=(TColumnCells &&other) noexcept;
    TColumnCells(const TColumnCells &) = delete;
    TColumnCells &operator=(const TColumnCells &) = delete;

    TFieldType type() const { return m_type; }
    bool isText() const { return m_type == TFieldType::ftString; }
    int count() const { return int(m_ends.size()); }

    void appendNull();
    // Inline: a lookup appends one per cell, and the copy is most of the work.
    void appendText(const char *utf8, qsizetype bytes)
    {
        if (bytes <= m_capacity - m_size && isText()) {
            if (bytes > 0)
                std::memcpy(m_text + m_size, utf8, size_t(bytes));
            m_size += bytes;
            m_ends.push_back(quint32(m_size));
            return;
        }
        appendTextSlow(utf8, bytes);
    }
    void appendText(const QString &text);
    // Texts of a text column; the values of the others as given.
    void appendValue(const QVariant &value);
    void reserve(int rows);
    // Room for rows more rows like the ones held, so that a long read grows in few steps.
    void reserveMore(int rows);
    void squeeze();

    bool isNull(int row) const;
    // The UTF-8 of a text cell; empty for Null and for other kinds.
    QByteArrayView utf8(int row) const;
    QVariant value(int row) const;
    // Bytes of text held.
    qsizetype textBytes() const { return m_size; }

private:
    static constexpr quint32 kNullBit = 0x80000000u;
    quint32 start(int row) const { return row == 0 ? 0 : m_ends[size_t(row - 1)] & ~kNullBit; }
    void appendTextSlow(const char *utf8, qsizetype bytes);
    void growText(qsizetype capacity);

    TFieldType m_type;
    // malloc'd, so that growing a long column can move pages instead of copying them; its
    // capacity stays below kNullBit, which keeps the fast append within the offsets' range.
    char *m_text = nullptr;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    std::vector<quint32> m_ends;    // per row: the end of its text, kNullBit for Null
    std::vector<QVariant> m_values; // other kinds
};

// Rows as a dataset holds them: the columns and their cells.
struct SUITE_DB_EXPORT TRowStore
{
    QList<TDataColumn> columns;
    std::vector<TColumnCells> cells; // one per column
    int rows() const { return cells.empty() ? 0 : cells.front().count(); }
    // Prepares an empty store for the columns.
    void setColumns(const QList<TDataColumn> &cols);
    qsizetype textBytes() const;
};
