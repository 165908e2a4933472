/*
 * Gives each worker thread its own database connections and prepared statements, and runs the
 * reading statements of the server objects on them. readingCall() picks the standby or the suite
 * database for one call, WorkerQuery takes a prepared statement from that connection's slot or
 * makes one of its own, and run() hands the rows to a callback one by one. The state is
 * thread-local, so the statements need no lock. A code list must be filled before the WorkerQuery
 * that reads it is built. A failed read only marks its connection; the next workerDatabase() on
 * that slot replaces it.
 */
#include "workerdb.h"

#include "packet.h"
#include "serverobject.h"

#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"

#include "platform/db/codelisttables.h"
#include "platform/db/replica.h"
#include "serverlog.h"

#include <QLocale>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <unordered_map>

// A prepared statement held in a slot for reuse. It owns the raw SQLite statement, so a copy would
// finalize it twice. An entry with neither kind of statement stands for a text that reads a
// code-list table and is prepared anew for each use.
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

struct TextHash
{
    using is_transparent = void;
    // Together with is_transparent this lets the map be searched by a string_view, so finding a
    // kept statement builds no std::string.
    std::size_t operator()(std::string_view text) const
    {
        return std::hash<std::string_view>{}(text);
    }
};

using Statements = std::unordered_map<std::string, WorkerQuery::Kept, TextHash, std::equal_to<>>;

// A connection of the worker with its prepared statements, by text: the same statement from
// any handler is the same prepared statement. The statements go before their connection.
struct Slot
{
    explicit Slot(bool standby) : standby(standby) {}
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    ~Slot()
    {
        statements.clear();
        database.reset();
        if (standby && QSqlDatabase::contains(standbyName)) {
            QSqlDatabase::database(standbyName, false).close();
            QSqlDatabase::removeDatabase(standbyName);
        }
    }

    const bool standby;
    // Set when a read fails and acted on by the next workerDatabase(), because the failing
    // statement is still in its holder's hands when the error is thrown.
    bool resetPending = false;
    std::unique_ptr<TdtmDBGeral> database; // the suite database's
    QString standbyName;                   // the standby's connection
    Statements statements;
};

// The worker reads from the standby of [replica] while it answers and keeps up: its state is
// looked at again every second while it does, every five seconds while it does not.
struct WorkerState
{
    Slot primary{false};
    Slot standby{true};
    Slot *current = &primary;
    // On the standby: the code lists of the call, by table, as JSON arrays.
    std::map<QString, QString> lists;
    bool standbyChecked = false;
    bool standbyUsable = false;
    std::chrono::steady_clock::time_point standbyCheckedAt;
};
thread_local WorkerState t_worker;

// The prepared statements go before their connection does; one being run goes when its
// run is over.
void forgetStatements(Slot &slot)
{
    // Erasing one entry of an unordered_map leaves the others where they are, so the pointers that
    // running WorkerQuery objects hold stay valid. An entry in use is erased by the destructor of
    // its holder.
    for (auto it = slot.statements.begin(); it != slot.statements.end();) {
        if (it->second.inUse) {
            it->second.stale = true;
            ++it;
        } else {
            it = slot.statements.erase(it);
        }
    }
}

// The suite configuration is one QSettings object, read by whichever worker opens first.
QMutex &configLock()
{
    static QMutex lock;
    return lock;
}

// Read once: the configuration does not change under a running server, whose start checked
// the password.
const Replica::Target &standbyTarget()
{
    // The first caller takes the configuration lock inside this initialization, and the lock is
    // not recursive: a thread that already holds configLock() must not make the first call.
    static const Replica::Target target = [] {
        QMutexLocker locker(&configLock());
        return Replica::Target::fromConfig();
    }();
    return target;
}

const QString readFailure =
    QStringLiteral("O servidor de aplicação não conseguiu ler o banco de dados da suíte.");

[[noreturn]] void failWith(const QString &detail)
{
    // The mark is set before the throw, so whoever catches the failure need not clean up: the next
    // statement on this slot starts from a new connection.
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
    // The driver hands out its handle as a variant, whose type name tells the backends apart. The
    // handle still belongs to the driver and must not be closed here.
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
    // NULL becomes an empty text, so a caller cannot tell it from a stored empty string.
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
        // SQLite numbers its parameters from 1, the list from 0: values.at(0) goes to parameter 1.
        // Integers and doubles keep their type, and other non-null values are bound as text.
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
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because text is gone
            // at the end of this block, before the statement is stepped.
            rc = sqlite3_bind_text(statement, at, text.constData(), int(text.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK)
            failWith(sqlite3_db_handle(statement));
    }
}

} // namespace

// Returns the connection of the slot in use, opening it if need be, or throws RpcFailure when it
// cannot be opened. Outside readingCall() that slot is the primary one.
QSqlDatabase workerDatabase()
{
    Slot &slot = *t_worker.current;
    // A reset asked for earlier is carried out first: the statements go, then the connection under
    // them, and the code below opens a new one.
    if (slot.resetPending) {
        slot.resetPending = false;
        forgetStatements(slot);
        slot.database.reset();
        if (slot.standby && QSqlDatabase::contains(slot.standbyName))
            QSqlDatabase::database(slot.standbyName, false).close();
    }
    if (slot.standby) {
        if (!QSqlDatabase::contains(slot.standbyName) ||
            !QSqlDatabase::database(slot.standbyName, false).isOpen()) {
            // Statements prepared on a connection that has since closed are of no use on the next
            // one, so they are dropped before it opens.
            forgetStatements(slot);
            try {
                Replica::open(slot.standbyName, standbyTarget());
            } catch (const Exception &e) {
                throw RpcFailure(RpcError::DatabaseFailure, readFailure, e.Message());
            }
        }
        return QSqlDatabase::database(slot.standbyName, false);
    }
    if (!slot.database)
        slot.database = std::make_unique<TdtmDBGeral>();
    if (!slot.database->Connected()) {
        forgetStatements(slot);
        // Opening reads the shared configuration, so workers open the suite database one at a
        // time. The lock is held to the end of this block, and a connection that is already open
        // never waits for it.
        QMutexLocker locker(&configLock());
        try {
            slot.database->Open();
        } catch (const Exception &e) {
            throw RpcFailure(
                RpcError::DatabaseFailure,
                QStringLiteral(
                    "O servidor de aplicação não consegue abrir o banco de dados da suíte."),
                e.Message());
        }
    }
    return QSqlDatabase::database(slot.database->connectionName(), false);
}

void resetWorkerDatabase()
{
    // Only the slot in use now is marked. If the call then moves to the other connection, the mark
    // stays behind and takes effect when this slot is next used.
    t_worker.current->resetPending = true;
}

namespace {

// Told once per change, whichever worker sees it first.
void tellStandbyState(bool usable, const QString &why, const QString &detail)
{
    // Starts at -1, which equals neither state, so the first finding is logged whichever it is.
    // The exchange is atomic: when two workers see the same change, one gets the old value and
    // logs, the other gets the new one and returns.
    static std::atomic<int> told{-1};
    if (told.exchange(usable ? 1 : 0) == int(usable))
        return;
    if (usable)
        logLine(QStringLiteral("the standby %1 is read again").arg(standbyTarget().where()));
    else
        logLine(QStringLiteral("warning: %1; os métodos leem do banco de dados principal "
                               "([database])%2")
                    .arg(why, detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail)));
}

void chooseConnection()
{
    WorkerState &w = t_worker;
    const auto now = std::chrono::steady_clock::now();
    // With a look at second 10, the next one falls at second 11 or later if the standby was
    // usable, and at 15 or later if not. Calls in between go by the last answer without asking.
    const auto every = w.standbyUsable ? std::chrono::seconds(1) : std::chrono::seconds(5);
    if (!w.standbyChecked || now - w.standbyCheckedAt >= every) {
        // The address of the thread's own state makes the name differ between the running workers,
        // since Qt looks up connections by name across the whole process.
        if (w.standby.standbyName.isEmpty())
            w.standby.standbyName = QStringLiteral("worker-standby-%1").arg(quintptr(&w), 0, 16);
        QString why;
        QString detail;
        // The callback lets the check drop this worker's statements on the standby, which must go
        // before their connection does.
        w.standbyUsable = Replica::usable(w.standby.standbyName, standbyTarget(), &why, &detail,
                                          [&w] { forgetStatements(w.standby); });
        w.standbyChecked = true;
        w.standbyCheckedAt = now;
        tellStandbyState(w.standbyUsable, why, detail);
    }
    w.current = w.standbyUsable ? &w.standby : &w.primary;
}

} // namespace

// Runs one call on the connection chosen for it. After a database failure on the standby, run is
// called a second time, so it must fill its code lists itself, start its results afresh and leave
// nothing behind from a first try cut short.
CallResult readingCall(const std::function<CallResult()> &run)
{
    static const bool standby = Replica::configured();
    if (!standby)
        return run();
    chooseConnection();
    // Runs on a throw as well, so a worker always leaves a call on the primary slot and with no
    // code lists of that call.
    const auto back = qScopeGuard([] {
        t_worker.current = &t_worker.primary;
        t_worker.lists.clear();
    });
    if (t_worker.current == &t_worker.standby) {
        try {
            return run();
        } catch (const RpcFailure &f) {
            // Other failures, such as refused arguments, would come out the same on the suite
            // database and go straight to the caller.
            if (f.code() != RpcError::DatabaseFailure)
                throw;
            // Gone between two looks: the call is read again from the suite database.
            t_worker.standbyUsable = false;
            // Counts as a look with a negative answer, so this worker leaves the standby alone for
            // the next five seconds.
            t_worker.standbyCheckedAt = std::chrono::steady_clock::now();
            tellStandbyState(
                false,
                QStringLiteral("a réplica %1 falhou numa leitura").arg(standbyTarget().where()),
                f.detail());
            t_worker.current = &t_worker.primary;
            // The primary reads its lists from tables, which the second run fills again.
            t_worker.lists.clear();
        }
    }
    return run();
}

void fillWorkerList(QSqlDatabase db, const char *table, const QStringList &codes)
{
    // On the standby no table is filled: the codes are kept as JSON under the table's name until a
    // WorkerQuery takes them. A second list for the same table replaces the first.
    if (t_worker.current->standby)
        t_worker.lists[QString::fromLatin1(table)] = CodeListTables::codesJson(codes);
    else
        CodeListTables::fill(db, QString::fromLatin1(table), codes);
}

// Finds or prepares the statement for the slot in use. A text without code lists is prepared once
// and kept, while one with code lists, or one that is already running, gets a statement that lives
// as long as this object.
WorkerQuery::WorkerQuery(const char *sql)
{
    const QSqlDatabase db = workerDatabase();
    sqlite3 *const sqlite = sqliteHandle(db);
    Statements &statements = t_worker.current->statements;
    auto entry = statements.find(std::string_view(sql));
    const bool added = entry == statements.end();
    // The entry is built in place, as it can be neither copied nor moved, and its address stays
    // the same while the map grows, so m_kept may point to it.
    if (added)
        entry = statements.try_emplace(std::string(sql)).first;
    Kept &kept = entry->second;
    QString text = QString::fromLatin1(sql);
    // A kept statement reads no code-list table.
    const QStringList lists =
        added || !kept.kept() ? CodeListTables::listParameters(text) : QStringList();
    if (t_worker.current->standby && !lists.isEmpty()) {
        QStringList tables;
        for (const QString &name : lists) {
            const QString table = CodeListTables::tableName(name);
            tables << table;
            const auto list = t_worker.lists.find(table);
            // A list that was not filled becomes an empty JSON array, so the statement still has a
            // value for its placeholder. The order of m_lists is the order in which run() binds
            // them.
            m_lists << (list != t_worker.lists.end() ? list->second : QStringLiteral("[]"));
        }
        text = CodeListTables::inlineTables(text, tables, false);
    }
    if (added && lists.isEmpty()) {
        if (sqlite) {
            try {
                kept.statement = prepareSqlite(sqlite, sql);
            } catch (const RpcFailure &) {
                // Without this the empty entry would stay and pass for a statement with code
                // lists, and the text would never be kept.
                statements.erase(entry);
                throw;
            }
        } else {
            QSqlQuery &query = kept.query.emplace(db);
            query.setForwardOnly(true);
            if (!query.prepare(text)) {
                // The error is copied out first, because erasing the entry destroys the query it
                // comes from.
                const QSqlError error = query.lastError();
                statements.erase(entry);
                failWith(error);
            }
        }
    }
    // The same statement inside a call of itself gets one of its own.
    if (kept.kept() && !kept.inUse && !kept.stale) {
        // From here until the destructor the entry belongs to this object. If a row callback
        // builds the same statement again, it finds inUse set and goes on to a statement of its
        // own, so the outer loop keeps its position.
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
    // The connection was given up while this statement ran, so the entry is erased now. Both slots
    // are searched, as the current one may have changed since the constructor ran.
    if (m_kept->stale)
        for (Slot *slot : {&t_worker.primary, &t_worker.standby})
            for (auto it = slot->statements.begin(); it != slot->statements.end(); ++it)
                if (&it->second == m_kept) {
                    slot->statements.erase(it);
                    return;
                }
}

// Binds the values, executes and calls row for each result row. The WorkerRow shows the
// statement's current position, so it must not be kept after the callback returns. A failure can
// come after some rows were already handed out.
void WorkerQuery::run(const QVariantList &values, const std::function<void(const WorkerRow &)> &row)
{
    WorkerRow current;
    if (m_statement) {
        // SQLite refuses to bind to a statement that is under way, so the reset comes first and
        // also lets run() be called again. It does not clear old bindings: values must cover every
        // placeholder.
        sqlite3_reset(m_statement);
        bindSqlite(m_statement, values);
        current.m_statement = m_statement;
        int rc;
        while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW)
            row(current);
        // The loop ends on the end of the rows and on an error alike, and only SQLITE_DONE means
        // that the result is complete.
        if (rc != SQLITE_DONE)
            failWith(sqlite3_db_handle(m_statement));
        return;
    }
    // Code lists take the first positions and the values follow: with one list and one value, the
    // JSON array is bound at 0 and the value at 1.
    for (qsizetype i = 0; i < m_lists.size(); ++i)
        m_query->bindValue(int(i), m_lists.at(i));
    for (qsizetype i = 0; i < values.size(); ++i)
        m_query->bindValue(int(m_lists.size() + i), values.at(i));
    if (!m_query->exec())
        failWith(m_query->lastError());
    current.m_query = m_query;
    while (m_query->next())
        row(current);
    // next() returns false both after the last row and on a failed fetch, so the error must be
    // looked at before the result counts as complete.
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
    // The leading :: reaches the free function, which this method's own name would otherwise hide.
    return m_statement ? ::fixedText(sqliteText(m_statement, column))
                       : ::fixedText(m_query->value(column));
}

// NULL reads as an empty text, which shows as one.
QString WorkerRow::date(int column) const
{
    if (!m_statement)
        return dateText(m_query->value(column));
    // The SQLite statement gives the date as its stored text, while a Qt driver gives a typed
    // value, hence a conversion for each.
    return storedDateText(sqliteText(m_statement, column));
}

QString WorkerRow::timestamp(int column) const
{
    if (!m_statement)
        return timestampText(m_query->value(column));
    return storedTimestampText(sqliteText(m_statement, column));
}

// Checks that the connection in use can be opened and returns a row. On false, why holds the
// message meant for clients and detail the driver's text; on true, neither is touched.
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
            // The text is taken before the query is let go. failWith() then marks the connection,
            // so the next check starts with a new one instead of failing again on a dead one.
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
