#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

// The suite database of the calling worker thread: opened on first use with the settings of
// the suite configuration and kept for the thread's life. Failures raise RpcFailure with a
// readable message; the driver's text goes to the log only.
QSqlDatabase workerDatabase();

// Drops the thread's connection after a failure, once the failing request's queries are
// gone, so that the next request opens it afresh (a database server that restarted leaves a
// connection that only looks open).
void resetWorkerDatabase();

// A statement on the worker's connection, run with bound values. It stays prepared for the
// worker's next requests (preparing costs as much as running a small one), except one that
// reads a code-list table, which lives only in its transaction.
class WorkerQuery
{
public:
    explicit WorkerQuery(const char *sql);
    ~WorkerQuery();
    WorkerQuery(const WorkerQuery &) = delete;
    WorkerQuery &operator=(const WorkerQuery &) = delete;
    // Runs the statement with these values bound to its placeholders, in order, and calls
    // row for every row.
    void run(const QVariantList &values, const std::function<void(const QSqlQuery &)> &row);

    struct Kept;

private:
    Kept *m_kept = nullptr; // the worker's prepared statement, while this holds it
    std::optional<QSqlQuery> m_own; // one prepared for this call alone
    QSqlQuery *m_query = nullptr;
};
