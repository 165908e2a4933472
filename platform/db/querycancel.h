#pragma once

#include "platform/db/db_global.h"

#include <QSqlDatabase>
#include <atomic>
#include <memory>

// Stops a connection's running statement when a flag turns true, also one that has not given
// its first row yet (a sort over every row): a thread of its own watches the flag while this
// object lives and then asks the engine itself, through the driver's handle, to stop:
// sqlite3_interrupt on SQLite, PQcancel on PostgreSQL, fb_cancel_operation on Firebird. The
// statement then fails on the connection's own thread, which tells it from a failure by the
// flag. Make it on the connection's thread after the connection is open, and let it go
// before that thread rolls back or closes the connection.
class SUITE_DB_EXPORT QueryCancelWatch
{
public:
    // Watches nothing when cancel is null or the driver has no way to stop a statement.
    QueryCancelWatch(const QSqlDatabase &db, const std::atomic_bool *cancel);
    ~QueryCancelWatch();
    QueryCancelWatch(const QueryCancelWatch &) = delete;
    QueryCancelWatch &operator=(const QueryCancelWatch &) = delete;

    // Whether the engine was asked to stop.
    bool cancelled() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
