#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <functional>

// The suite database of the calling worker thread: opened on first use with the settings of
// the suite configuration and kept for the thread's life. Failures raise RpcFailure with a
// readable message; the driver's text goes to the log only.
QSqlDatabase workerDatabase();

// Drops the thread's connection after a failure, once the failing request's queries are
// gone, so that the next request opens it afresh (a database server that restarted leaves a
// connection that only looks open).
void resetWorkerDatabase();

// A statement prepared once on the worker's connection and run with bound values.
class WorkerQuery
{
public:
    explicit WorkerQuery(const char *sql);
    // Runs the statement with these values bound to its placeholders, in order, and calls
    // row for every row.
    void run(const QVariantList &values, const std::function<void(const QSqlQuery &)> &row);

private:
    QSqlQuery m_query;
};
