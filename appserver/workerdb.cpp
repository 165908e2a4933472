#include "workerdb.h"

#include "serverobject.h"

#include "platform/db/dbgeral.h"
#include "platform/vcl/sysutils.h"

#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>

namespace {

thread_local std::unique_ptr<TdtmDBGeral> t_database;
thread_local bool t_resetPending = false;

// The suite configuration is one QSettings object, read by whichever worker opens first.
QMutex &configLock()
{
    static QMutex lock;
    return lock;
}

const QString readFailure =
    QStringLiteral("The application server could not read the suite database.");

[[noreturn]] void failWith(const QSqlError &error)
{
    const QString detail = error.text();
    resetWorkerDatabase();
    throw RpcFailure(RpcError::DatabaseFailure, readFailure, detail);
}

} // namespace

QSqlDatabase workerDatabase()
{
    if (t_resetPending) {
        t_resetPending = false;
        t_database.reset();
    }
    if (!t_database)
        t_database = std::make_unique<TdtmDBGeral>();
    if (!t_database->Connected()) {
        QMutexLocker locker(&configLock());
        try {
            t_database->Open();
        } catch (const Exception &e) {
            throw RpcFailure(
                RpcError::DatabaseFailure,
                QStringLiteral("The application server cannot open the suite database."),
                e.Message());
        }
    }
    return QSqlDatabase::database(t_database->connectionName(), false);
}

void resetWorkerDatabase()
{
    t_resetPending = true;
}

WorkerQuery::WorkerQuery(const char *sql) : m_query(workerDatabase())
{
    m_query.setForwardOnly(true);
    if (!m_query.prepare(QString::fromLatin1(sql)))
        failWith(m_query.lastError());
}

void WorkerQuery::run(const QVariantList &values, const std::function<void(const QSqlQuery &)> &row)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        m_query.bindValue(int(i), values.at(i));
    if (!m_query.exec())
        failWith(m_query.lastError());
    while (m_query.next())
        row(m_query);
    if (m_query.lastError().isValid())
        failWith(m_query.lastError());
    m_query.finish();
}
