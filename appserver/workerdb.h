#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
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

// Fills a code-list table of the worker's connection, in the transaction open on it; on the
// standby, which creates no table, the codes are kept for the call's statements instead,
// which read them as a common table expression over a bound array.
void fillWorkerList(QSqlDatabase db, const char *table, const QStringList &codes);

struct CallResult;
// Runs a method's reading: on the standby of [replica] while it answers and keeps up, else on
// the suite database; a call that fails on the standby is read again from the suite database.
CallResult readingCall(const std::function<CallResult()> &run);

// Whether the calling worker reaches the suite database now: a statement that reads no
// table, on the worker's connection. why is then for the client, detail for the log.
bool workerDatabaseAnswers(QString *why, QString *detail);

struct sqlite3_stmt;

// One row of a statement's result, each column read as the packets show it.
class WorkerRow
{
public:
    QString text(int column) const;      // NULL gives an empty text
    QString fixedText(int column) const; // without the blanks a CHAR is padded with
    QString date(int column) const;      // dd/MM/yyyy
    QString timestamp(int column) const; // dd/MM/yyyy hh:mm:ss

private:
    friend class WorkerQuery;
    // On SQLite the row is read from the statement itself: its texts are UTF-8 there, and
    // the driver's copy of each into a QVariant of UTF-16 cost more than the query.
    sqlite3_stmt *m_statement = nullptr;
    const QSqlQuery *m_query = nullptr;
};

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
    void run(const QVariantList &values, const std::function<void(const WorkerRow &)> &row);

    struct Kept;

private:
    Kept *m_kept = nullptr;         // the worker's prepared statement, while this holds it
    std::optional<QSqlQuery> m_own; // one prepared for this call alone
    QSqlQuery *m_query = nullptr;
    QVariantList m_lists;                // on the standby: the code lists, bound first
    sqlite3_stmt *m_statement = nullptr; // on SQLite, in place of the query
    bool m_ownStatement = false;         // finalized when this is done
};
