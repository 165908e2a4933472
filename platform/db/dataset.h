#pragma once

#include "platform/db/db_global.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstring>
#include <vector>

class TDataSet;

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

// A field of a dataset: a column of its rows, read from the current row, with the settings
// that pickers show it with. A persistent field is declared by its owner (a form) and kept
// by the dataset across Close and Open; a dataset without persistent fields makes its own
// from the columns it opens on.
class SUITE_DB_EXPORT TField : public QObject
{
    Q_OBJECT

public:
    explicit TField(QObject *owner = nullptr, TFieldType type = TFieldType::ftString);
    ~TField() override;

    TDataSet *DataSet() const { return m_dataSet; }
    // Declares the field as the dataset's next persistent field; nullptr detaches it.
    void SetDataSet(TDataSet *dataSet);

    QString FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    TFieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    void SetSize(int size);
    // The field name when no label is set.
    QString DisplayLabel() const;
    void SetDisplayLabel(const QString &label);
    // In characters; the size when none is set.
    int DisplayWidth() const;
    void SetDisplayWidth(int width);
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible);
    QString EditMask() const { return m_editMask; }
    void SetEditMask(const QString &mask);
    // "TABLE.COLUMN" the field comes from, when known.
    QString Origin() const { return m_origin; }
    void SetOrigin(const QString &origin);
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    bool FixedChar() const { return m_fixedChar; }
    void SetFixedChar(bool fixedChar);
    // Position among the dataset's fields; -1 without a dataset.
    int Index() const;

    // The value in the current row; Null (an invalid QVariant) without a current row.
    QVariant Value() const;
    bool IsNull() const;
    // Empty text for Null and without a current row.
    QString AsString() const;
    qlonglong AsInteger() const;
    double AsFloat() const;
    QDateTime AsDateTime() const;

    // The value in a row (0-based) of the rows fetched so far, without moving to it.
    QVariant valueAt(int row) const;
    QString textAt(int row) const;
    // The UTF-8 of a text field's cell as held; empty for Null, other kinds and rows not
    // fetched.
    QByteArrayView utf8At(int row) const;
    bool isNullAt(int row) const;

protected:
    TField(QObject *owner, TFieldType type, int defaultSize);

private:
    friend class TDataSet;
    void settingChanged();

    TDataSet *m_dataSet = nullptr;
    TFieldType m_type;
    QString m_fieldName;
    int m_size;
    QString m_displayLabel;
    int m_displayWidth = 0;
    bool m_visible = true;
    QString m_editMask;
    QString m_origin;
    bool m_readOnly = false;
    bool m_fixedChar = false;
    bool m_dynamic = false; // made by the dataset from a column, gone at Close
    int m_column = -1;      // the column it reads while open
};

// A text field; its size is 20 unless set.
class SUITE_DB_EXPORT TStringField : public TField
{
    Q_OBJECT

public:
    explicit TStringField(QObject *owner = nullptr);
};

// Rows and fields with a current row, read-only. A subclass says where the rows come from:
// all of them at Open (OpenCursor), or the first ones at Open and the rest on demand
// (openStore and fetchStore). Moving, Locate and RecordCount fetch what they need, so
// callers see every row either way; views take the rows as they come (fetchMore). Rows
// still to come are read while the event loop is idle, a slice at a time, so that the
// cursor (and the database's read lock) does not outlive the moment.
class SUITE_DB_EXPORT TDataSet : public QObject
{
    Q_OBJECT

public:
    explicit TDataSet(QObject *owner = nullptr);
    ~TDataSet() override;

    // Fetches the rows; throws Exception (and stays closed) when the rows cannot be had or
    // a persistent field has no column. Opening an open dataset does nothing.
    void Open();
    void Close();
    bool Active() const { return m_active; }
    void SetActive(bool active);

    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const { return m_eof; }
    bool Bof() const { return m_bof; }
    bool IsEmpty() const { return m_rowCount == 0; }
    // Every row of the dataset: fetches the rest first.
    int RecordCount() const;
    // The current row, 1-based; 0 without one.
    int RecNo() const;
    void SetRecNo(int recNo);

    // The field of that name (any letter case); throws Exception naming it when none.
    TField *FieldByName(const QString &name) const;
    TField *FindField(const QString &name) const;
    // Persistent fields in declaration order, or the fields made from the columns.
    const QList<TField *> &Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }

    // Moves to the first row whose field holds the value, letter case aside, on the whole
    // value; false (and no move) when no row does.
    bool Locate(const QString &fieldName, const QVariant &value);

    // The name used in messages: the component's name, else its class.
    virtual QString displayName() const;

    // Rows fetched so far, and whether more are to come.
    int fetchedCount() const { return m_active ? m_rowCount : 0; }
    bool canFetchMore() const { return m_active && m_more; }
    // Fetches up to rows more rows (rowsFetched tells which); throws Exception with the
    // driver's text.
    void fetchMore(int rows);
    void fetchAll();
    // Bytes of text held by the rows fetched.
    qsizetype textBytes() const { return m_store.textBytes(); }

Q_SIGNALS:
    // Before and after the rows or the fields change (open, close, new data, a field's
    // settings): views reset between the two.
    void aboutToChange();
    void changed();
    // The current row moved (0-based; -1 without one).
    void currentChanged(int row);
    // Rows first to last (0-based) were fetched and added at the end.
    void rowsFetched(int first, int last);

protected:
    // The rows of an Open. Throws Exception when they cannot be had.
    virtual TDataRows OpenCursor() = 0;
    // The first rows of an Open into store (columns set); returns whether more are to come.
    // By default all the rows of OpenCursor.
    virtual bool openStore(TRowStore &store);
    // Appends up to rows more rows to store; returns whether more are to come.
    virtual bool fetchStore(TRowStore &store, int rows);
    // The rows still to come are not wanted: the dataset closes.
    virtual void closeStore() {}
    // Installs rows as the dataset's contents, open, first row current; replaces what an
    // open dataset held. Throws Exception, changing nothing, when a persistent field has no
    // column.
    void installRows(TDataRows &&rows);
    // The same for rows already held as a store; more: rows are still to come.
    void installStore(TRowStore &&store, bool more);
    // Declared fields only (the ones that stay across Close).
    QList<TField *> persistentFields() const;

private:
    friend class TField;
    void attach(TField *field);
    void detach(TField *field);
    void fieldSettingChanged();
    void dropContents();
    void setCurrent(int row);
    const TColumnCells *column(int column) const;
    // Fetches until row (0-based) is held or no more rows come; whether it is held.
    bool fetchTo(int row);
    void fetchWhileIdle();
    void releaseStore();

    QList<TField *> m_fields;
    class QTimer *m_idle = nullptr;
    TRowStore m_store;
    int m_columnCount = 0;
    int m_rowCount = 0;
    bool m_more = false;
    int m_current = -1;
    bool m_active = false;
    bool m_eof = true;
    bool m_bof = true;
};

// Shows a dataset to a view: the visible fields in field order as columns, titled with
// their display labels, one row per record. Pickers and search windows take a data source,
// never the dataset.
class SUITE_DB_EXPORT TDataSource : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role {
        FieldNameRole = Qt::UserRole + 1, // header: the field's name
        DisplayWidthRole,                 // header: the field's display width, in characters
        ValueRole,                        // cell: the value itself (Null is invalid)
    };

    explicit TDataSource(QObject *owner = nullptr);

    TDataSet *DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet *dataSet);

    // The field shown in a column; nullptr outside.
    TField *fieldAt(int column) const;
    // The column showing a field (any letter case); -1 when hidden or absent.
    int columnOf(const QString &fieldName) const;

    // The rows fetched so far; views fetch more as they scroll.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;
    // Rows a view's fetchMore asks the dataset for.
    static constexpr int kFetchRows = 256;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // A view's fetch failed: the rows read stay and no more come.
    void fetchFailed(const QString &message);

private:
    void collectColumns();
    void rowsArrived(int first, int last);

    QPointer<TDataSet> m_dataSet;
    int m_rows = 0; // the rows shown: changes only between begin/end of a reset or insert
    QList<QPointer<TField>> m_columns;
    QList<QMetaObject::Connection> m_connections;
};
