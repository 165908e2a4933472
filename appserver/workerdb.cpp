#include "workerdb.h"

#include "packet.h"
#include "serverobject.h"

#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"

#include "platform/db/codelisttables.h"

#include <QLocale>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <sqlite3.h>
#include <string>
#include <unordered_map>

struct WorkerQuery::Kept
{
    Kept() = default;
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;
    ~Kept() { sqlite3_finalize(statement); }

    // One of the two, or neither for a statement that is not kept.
    std::optional<QSqlQuery> query;
    sqlite3_stmt *statement = nullptr;
    bool inUse = false;
    bool stale = false; // its connection is going: dropped once the holder is done
    bool kept() const { return query || statement; }
};

namespace {

thread_local bool t_resetPending = false;
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const
    {
        return std::hash<std::string_view>{}(text);
    }
};

// By text: the same statement from any handler is the same prepared statement. The members
// go in reverse order when the thread ends: the statements before their connection.
struct WorkerState
{
    std::unique_ptr<TdtmDBGeral> database;
    std::unordered_map<std::string, WorkerQuery::Kept, TextHash, std::equal_to<>> statements;
};
thread_local WorkerState t_worker;

// The prepared statements go before their connection does; one being run goes when its
// run is over.
void forgetStatements()
{
    for (auto it = t_worker.statements.begin(); it != t_worker.statements.end();) {
        if (it->second.inUse) {
            it->second.stale = true;
            ++it;
        } else {
            it = t_worker.statements.erase(it);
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
    QStringLiteral("O servidor de aplicação não conseguiu ler o banco de dados da suíte.");

[[noreturn]] void failWith(const QString &detail)
{
    resetWorkerDatabase();
    throw RpcFailure(RpcError::DatabaseFailure, readFailure, detail);
}

[[noreturn]] void failWith(const QSqlError &error)
{
    failWith(error.text());
}

[[noreturn]] void failWith(sqlite3 *db)
{
    failWith(QString::fromUtf8(sqlite3_errmsg(db)));
}

// The SQLite connection under a Qt one, or null on another backend.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

sqlite3_stmt *prepareSqlite(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        failWith(db);
    }
    return statement;
}

// A text column as UTF-8 straight from the statement.
QString sqliteText(sqlite3_stmt *statement, int column)
{
    // The type is read before the text, which may convert it.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL: return QStringLiteral("");
    case SQLITE_FLOAT:
        // As the driver gives it: a double, written in its shortest form.
        return QString::number(sqlite3_column_double(statement, column), 'g',
                               QLocale::FloatingPointShortest);
    case SQLITE_BLOB:
        return QString::fromUtf8(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                 sqlite3_column_bytes(statement, column));
    default:
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
            sqlite3_column_bytes(statement, column));
    }
}

void bindSqlite(sqlite3_stmt *statement, const QVariantList &values)
{
    for (qsizetype i = 0; i < values.size(); ++i) {
        const QVariant &v = values.at(i);
        const int at = int(i) + 1;
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(statement, at);
        } else if (v.metaType().id() == QMetaType::Int ||
                   v.metaType().id() == QMetaType::LongLong) {
            rc = sqlite3_bind_int64(statement, at, v.toLongLong());
        } else if (v.metaType().id() == QMetaType::Double) {
            rc = sqlite3_bind_double(statement, at, v.toDouble());
        } else {
            const QByteArray text = v.toString().toUtf8();
            rc = sqlite3_bind_text(statement, at, text.constData(), int(text.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            failWith(sqlite3_db_handle(statement));
    }
}

} // namespace

QSqlDatabase workerDatabase()
{
    if (t_resetPending) {
        t_resetPending = false;
        forgetStatements();
        t_worker.database.reset();
    }
    if (!t_worker.database)
        t_worker.database = std::make_unique<TdtmDBGeral>();
    if (!t_worker.database->Connected()) {
        forgetStatements();
        QMutexLocker locker(&configLock());
        try {
            t_worker.database->Open();
        } catch (const Exception &e) {
            throw RpcFailure(
                RpcError::DatabaseFailure,
                QStringLiteral(
                    "O servidor de aplicação não consegue abrir o banco de dados da suíte."),
                e.Message());
        }
    }
    return QSqlDatabase::database(t_worker.database->connectionName(), false);
}

void resetWorkerDatabase()
{
    t_resetPending = true;
}

WorkerQuery::WorkerQuery(const char *sql)
{
    const QSqlDatabase db = workerDatabase();
    sqlite3 *const sqlite = sqliteHandle(db);
    auto entry = t_worker.statements.find(std::string_view(sql));
    const bool added = entry == t_worker.statements.end();
    if (added)
        entry = t_worker.statements.try_emplace(std::string(sql)).first;
    Kept &kept = entry->second;
    const QString text = QString::fromLatin1(sql);
    if (added && CodeListTables::listParameters(text).isEmpty()) {
        if (sqlite) {
            try {
                kept.statement = prepareSqlite(sqlite, sql);
            } catch (const RpcFailure &) {
                t_worker.statements.erase(entry);
                throw;
            }
        } else {
            QSqlQuery &query = kept.query.emplace(db);
            query.setForwardOnly(true);
            if (!query.prepare(text)) {
                const QSqlError error = query.lastError();
                t_worker.statements.erase(entry);
                failWith(error);
            }
        }
    }
    // The same statement inside a call of itself gets one of its own.
    if (kept.kept() && !kept.inUse && !kept.stale) {
        kept.inUse = true;
        m_kept = &kept;
        m_query = kept.query ? &*kept.query : nullptr;
        m_statement = kept.statement;
        return;
    }
    if (sqlite) {
        m_statement = prepareSqlite(sqlite, sql);
        m_ownStatement = true;
        return;
    }
    m_query = &m_own.emplace(db);
    m_query->setForwardOnly(true);
    if (!m_query->prepare(text))
        failWith(m_query->lastError());
}

WorkerQuery::~WorkerQuery()
{
    if (m_ownStatement)
        sqlite3_finalize(m_statement);
    else if (m_statement)
        sqlite3_reset(m_statement);
    if (!m_kept)
        return;
    if (m_query)
        m_query->finish();
    m_kept->inUse = false;
    if (m_kept->stale)
        for (auto it = t_worker.statements.begin(); it != t_worker.statements.end(); ++it)
            if (&it->second == m_kept) {
                t_worker.statements.erase(it);
                break;
            }
}

void WorkerQuery::run(const QVariantList &values, const std::function<void(const WorkerRow &)> &row)
{
    WorkerRow current;
    if (m_statement) {
        sqlite3_reset(m_statement);
        bindSqlite(m_statement, values);
        current.m_statement = m_statement;
        int rc;
        while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW)
            row(current);
        if (rc != SQLITE_DONE)
            failWith(sqlite3_db_handle(m_statement));
        return;
    }
    for (qsizetype i = 0; i < values.size(); ++i)
        m_query->bindValue(int(i), values.at(i));
    if (!m_query->exec())
        failWith(m_query->lastError());
    current.m_query = m_query;
    while (m_query->next())
        row(current);
    if (m_query->lastError().isValid())
        failWith(m_query->lastError());
    m_query->finish();
}

QString WorkerRow::text(int column) const
{
    return m_statement ? sqliteText(m_statement, column) : plainText(m_query->value(column));
}

QString WorkerRow::fixedText(int column) const
{
    return m_statement ? ::fixedText(sqliteText(m_statement, column))
                       : ::fixedText(m_query->value(column));
}

// NULL reads as an empty text, which shows as one.
QString WorkerRow::date(int column) const
{
    if (!m_statement)
        return dateText(m_query->value(column));
    return storedDateText(sqliteText(m_statement, column));
}

QString WorkerRow::timestamp(int column) const
{
    if (!m_statement)
        return timestampText(m_query->value(column));
    return storedTimestampText(sqliteText(m_statement, column));
}

bool workerDatabaseAnswers(QString *why, QString *detail)
{
    try {
        QSqlDatabase db = workerDatabase();
        // A statement that reads no table, in each dialect.
        const char *probe = "SELECT 1";
        switch (TdtmDBGeral::dialectOf(db)) {
        case TDialect::InterBase: probe = "SELECT 1 FROM RDB$DATABASE"; break;
        case TDialect::Oracle: probe = "SELECT 1 FROM DUAL"; break;
        default: break;
        }
        QSqlQuery q(db);
        if (!q.exec(QString::fromLatin1(probe)) || !q.next()) {
            const QString error = q.lastError().text();
            q = QSqlQuery();
            failWith(error);
        }
        return true;
    } catch (const RpcFailure &f) {
        *why = f.message();
        *detail = f.detail();
        return false;
    }
}
