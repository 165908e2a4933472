#include "workerdb.h"

#include "serverobject.h"

#include "platform/db/dbgeral.h"
#include "platform/vcl/sysutils.h"

#include "platform/report/codelisttables.h"

#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <string>
#include <unordered_map>

struct WorkerQuery::Kept
{
    std::optional<QSqlQuery> query; // empty for a statement that is not kept
    bool inUse = false;
    bool stale = false; // its connection is going: dropped once the holder is done
};

namespace {

thread_local std::unique_ptr<TdtmDBGeral> t_database;
thread_local bool t_resetPending = false;
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const
    {
        return std::hash<std::string_view>{}(text);
    }
};

// By text: the same statement from any handler is the same prepared statement.
thread_local std::unordered_map<std::string, WorkerQuery::Kept, TextHash, std::equal_to<>>
    t_statements;

// The prepared statements go before their connection does; one being run goes when its
// run is over.
void forgetStatements()
{
    for (auto it = t_statements.begin(); it != t_statements.end();) {
        if (it->second.inUse) {
            it->second.stale = true;
            ++it;
        } else {
            it = t_statements.erase(it);
        }
    }
}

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
        forgetStatements();
        t_database.reset();
    }
    if (!t_database)
        t_database = std::make_unique<TdtmDBGeral>();
    if (!t_database->Connected()) {
        forgetStatements();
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

WorkerQuery::WorkerQuery(const char *sql)
{
    const QSqlDatabase db = workerDatabase();
    auto entry = t_statements.find(std::string_view(sql));
    const bool added = entry == t_statements.end();
    if (added)
        entry = t_statements.try_emplace(std::string(sql)).first;
    Kept &kept = entry->second;
    const QString text = QString::fromLatin1(sql);
    if (added && CodeListTables::listParameters(text).isEmpty()) {
        QSqlQuery &query = kept.query.emplace(db);
        query.setForwardOnly(true);
        if (!query.prepare(text)) {
            const QSqlError error = query.lastError();
            t_statements.erase(entry);
            failWith(error);
        }
    }
    // The same statement inside a call of itself gets one of its own.
    if (kept.query && !kept.inUse && !kept.stale) {
        kept.inUse = true;
        m_kept = &kept;
        m_query = &*kept.query;
        return;
    }
    m_query = &m_own.emplace(db);
    m_query->setForwardOnly(true);
    if (!m_query->prepare(text))
        failWith(m_query->lastError());
}

WorkerQuery::~WorkerQuery()
{
    if (!m_kept)
        return;
    m_query->finish();
    m_kept->inUse = false;
    if (m_kept->stale)
        for (auto it = t_statements.begin(); it != t_statements.end(); ++it)
            if (&it->second == m_kept) {
                t_statements.erase(it);
                break;
            }
}

void WorkerQuery::run(const QVariantList &values, const std::function<void(const QSqlQuery &)> &row)
{
    for (qsizetype i = 0; i < values.size(); ++i)
        m_query->bindValue(int(i), values.at(i));
    if (!m_query->exec())
        failWith(m_query->lastError());
    while (m_query->next())
        row(*m_query);
    if (m_query->lastError().isValid())
        failWith(m_query->lastError());
    m_query->finish();
}
