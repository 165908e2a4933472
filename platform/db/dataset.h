#pragma once

#include "platform/db/columnstore.h"
#include "platform/db/db_global.h"
#include "platform/db/field.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QTimer;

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
    // Rows fetched at a time for a view, and at least for a move past the rows read.
    static constexpr int kFetchRows = 256;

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
