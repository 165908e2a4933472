#pragma once

#include "platform/db/columnstore.h"
#include "platform/db/params.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <memory>

class TdtmDBGeral;

// The rows of a query on a database server still to be read, after its first ones: on a
// connection of the module's own (TdtmDBGeral::acquireCursorConnection) inside a
// transaction of its own, both held until the last row is read or the cursor goes. On
// PostgreSQL a read-only transaction and a declared cursor, so that the server plans for
// the first rows; elsewhere the driver's forward-only query in the transaction it starts for
// it.
class QueryCursor
{
public:
    virtual ~QueryCursor();
    QueryCursor(const QueryCursor &) = delete;
    QueryCursor &operator=(const QueryCursor &) = delete;

    // Runs text (":NAME" placeholders, bound from params) on a cursor connection the module
    // gave, and reads up to rows rows into store, whose columns it sets. Returns the cursor
    // while rows are left, else nullptr (the connection then given back). name: the query's,
    // for messages. Throws Exception with the driver's text; the connection is then closed.
    static std::unique_ptr<QueryCursor> open(TdtmDBGeral *module, const QString &connection,
                                             const QString &name, const QString &text,
                                             const TParams &params, TRowStore &store, int rows);
    // The same on a connection that is not the module's to give back, every row read at once.
    static void readAll(const QSqlDatabase &db, const QString &name, const QString &text,
                        const TParams &params, TRowStore &store, int maxRows);

    // Appends up to rows rows to store; false when no row is left, the transaction then ended
    // and the connection given back. Throws Exception with the driver's text, the cursor then
    // ended the same way.
    virtual bool fetch(TRowStore &store, int rows) = 0;

protected:
    QueryCursor(TdtmDBGeral *module, QString connection, QString name);
    // Ends the transaction and gives the connection back, once; after a failure the module
    // closes it instead.
    void release(bool failed = false);
    virtual void end() = 0;

    QPointer<TdtmDBGeral> m_module;
    QString m_connection; // empty: not the module's to give back
    QString m_name;

private:
    bool m_released = false;
};
