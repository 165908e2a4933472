/*
 * Runs a query's SQL text and feeds its rows in batches to the dataset's store. Open and Close go
 * to the dataset, which calls back: openStore picks the module, dialect and connection, then
 * openSqlite steps an SQLite statement itself or openServer works through a QueryCursor;
 * fetchStore reads further rows and closeCursor ends the reading. At most one of m_cursor and
 * m_serverCursor is set. The store methods return true while a cursor with more rows is held, and
 * false once the store is complete.
 */
#include "platform/db/adoibquery.h"

#include "platform/core/sysutils.h"
#include "platform/db/querycursor_p.h"

#include <QSqlDriver>

#include <sqlite3.h>

#include <algorithm>
#include <utility>

// The dataset of a query: opening it runs the query.
class TADOIBQueryDataSet final : public TDataSet
{
public:
    explicit TADOIBQueryDataSet(TADOIBQuery *query) : TDataSet(query), m_query(query) {}

    QString displayName() const override
    {
        return m_query->objectName().isEmpty() ? QStringLiteral("TADOIBQuery")
                                               : m_query->objectName();
    }

protected:
    // Rows reach the dataset through the store methods below, so there are none to hand over here.
    TDataRows OpenCursor() override { return {}; }
    bool openStore(TRowStore &store) override { return m_query->openStore(store); }
    bool fetchStore(TRowStore &store, int rows) override
    {
        return m_query->fetchStore(store, rows);
    }
    void closeStore() override { m_query->closeCursor(); }

private:
    TADOIBQuery *m_query;
};

// An SQLite result being read. It owns its statement, so dropping the cursor on an error finalizes
// it; closeCursor takes the statement out first when it is to be kept.
struct TADOIBQuery::SqliteCursor
{
    sqlite3_stmt *stmt = nullptr;
    // Not owned: used for error messages and to check that a statement goes back to the connection
    // it was prepared on.
    sqlite3 *db = nullptr;
    bool rowReady = false; // a row stepped to and not yet read

    ~SqliteCursor()
    {
        if (stmt)
            sqlite3_finalize(stmt);
    }
};

// The statement of the last Open, reset and kept for the next one while the text and the
// connection stay: a lookup opened again (a new region list, a reopened screen) does not
// parse and plan its SQL again.
struct TADOIBQuery::SqliteStatement
{
    // Null while a cursor has the statement out. A statement is held by the cursor or here, not by
    // both, so it is finalized once.
    sqlite3_stmt *stmt = nullptr;
    sqlite3 *db = nullptr;
    QStringList sql;

    ~SqliteStatement()
    {
        if (stmt)
            sqlite3_finalize(stmt);
    }
};

TADOIBStringField::TADOIBStringField(QObject *owner) : TStringField(owner) {}

TADOIBQuery::TADOIBQuery(QObject *owner)
    : QObject(owner), m_params(std::make_unique<TParams>()), m_query(new TADOIBQueryDataSet(this))
{
}

TADOIBQuery::~TADOIBQuery()
{
    m_serverCursor.reset();
    m_cursor.reset();
    m_statement.reset();
}

TDataSet *TADOIBQuery::Query() const
{
    return m_query;
}

// The text written for the dialect, or the general m_sql when that one is empty: for Oracle with
// an empty m_sqlOracle, m_sql runs.
QStringList TADOIBQuery::SQLFor(TDialect dialect) const
{
    switch (dialect) {
    case TDialect::MSSQL:
        if (!m_sqlMssql.isEmpty())
            return m_sqlMssql;
        break;
    case TDialect::InterBase:
        if (!m_sqlIb.isEmpty())
            return m_sqlIb;
        break;
    case TDialect::Oracle:
        if (!m_sqlOracle.isEmpty())
            return m_sqlOracle;
        break;
    case TDialect::Default: break;
    }
    return m_sql;
}

// An explicitly set database wins over the ADO connection, and the global module serves a query
// that has neither.
TdtmDBGeral *TADOIBQuery::module() const
{
    if (m_database)
        return m_database->Module();
    if (m_adoConnection)
        return m_adoConnection->Module();
    return dtmDBGeral;
}

TDialect TADOIBQuery::Dialect() const
{
    return module()->dialect();
}

QStringList TADOIBQuery::RunningSQL() const
{
    return SQLFor(Dialect());
}

QSqlDatabase TADOIBQuery::connectionFor(TDialect dialect) const
{
    // InterBase texts run on the InterBase database, the others on the ADO connection.
    if (dialect == TDialect::InterBase)
        return (m_database ? m_database.data() : module()->dtbGeral)->database();
    return (m_adoConnection ? m_adoConnection.data() : module()->adcGeral)->database();
}

void TADOIBQuery::Open()
{
    m_query->Open();
}

void TADOIBQuery::Close()
{
    m_query->Close();
}

bool TADOIBQuery::Active() const
{
    return m_query->Active();
}

void TADOIBQuery::SetActive(bool active)
{
    m_query->SetActive(active);
}

// The reference, and any TParam taken from it, lasts only until the SQL text changes, because
// paramsFor then replaces the whole parameter set.
TParams &TADOIBQuery::Params()
{
    return paramsFor(RunningSQL());
}

// Brings m_params in line with the text and returns it. Values already assigned are carried over
// by name: with :ID set to 7, a new text holding :ID and :NAME starts with ID = 7 and NAME
// unassigned. With m_paramCheck off, the parameters stay as the caller built them.
TParams &TADOIBQuery::paramsFor(const QStringList &sql)
{
    // Compared as lists: one that has not changed shares its data and compares at once.
    if (!m_paramCheck || (m_paramsParsed && sql == m_paramsSql))
        return *m_params;
    const QString text = sql.join(QLatin1Char('\n'));
    // Lists that differ but join to the same text, such as one item "a\nb" against the items "a"
    // and "b", keep their parameters.
    if (text != m_paramsText || m_params->Count() == 0) {
        auto fresh = std::make_unique<TParams>();
        fresh->ParseSQL(text);
        for (int i = 0; i < fresh->Count(); ++i) {
            TParam *p = fresh->Items(i);
            const TParam *old = m_params->FindParam(p->Name());
            if (!old || !old->Assigned())
                continue;
            if (old->IsNull())
                p->Clear();
            else
                p->SetAsVariant(old->AsVariant());
        }
        m_params = std::move(fresh);
        m_paramsText = text;
    }
    m_paramsSql = sql;
    m_paramsParsed = true;
    return *m_params;
}

// Goes through Params(), so the text is parsed before the search and a name can be set before the
// first Open. An unknown name throws rather than returning null.
TParam *TADOIBQuery::ParamByName(const QString &name)
{
    TParam *p = Params().FindParam(name);
    if (!p)
        throw Exception(
            QStringLiteral("%1: parâmetro '%2' não encontrado").arg(m_query->displayName(), name));
    return p;
}

namespace {

// The kind Qt's SQLite driver gives a declared column type; a column without one (an
// expression) takes the kind of its first value.
TFieldType sqliteFieldType(sqlite3_stmt *stmt, int column, bool rowReady)
{
    // The whole declared type must match, in any letter case: "INT" is an integer, but
    // "VARCHAR(20)" and "BIGINT" become strings.
    if (const char *declared = sqlite3_column_decltype(stmt, column)) {
        const QByteArray t = QByteArray(declared).toLower();
        if (t == "integer" || t == "int")
            return TFieldType::ftInteger;
        if (t == "double" || t == "float" || t == "real")
            return TFieldType::ftFloat;
        if (t == "boolean" || t == "bool")
            return TFieldType::ftBoolean;
        return TFieldType::ftString;
    }
    // The value can be asked for only while the statement stands on a row; an empty result, or a
    // Null in the first row, leaves the column a string.
    if (rowReady) {
        switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: return TFieldType::ftInteger;
        case SQLITE_FLOAT: return TFieldType::ftFloat;
        default: break;
        }
    }
    return TFieldType::ftString;
}

QString sqliteError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

} // namespace

// Picks where the text runs and which variant of it, then starts the reading. The closeCursor call
// comes first, since it puts the previous statement back where openSqlite can find it for reuse.
bool TADOIBQuery::openStore(TRowStore &store)
{
    closeCursor();
    // The dialect is the module's, read off its connection, which is the one that runs the
    // text unless an ADO connection of another module is set.
    TdtmDBGeral *owner = module();
    QSqlDatabase db = owner->database();
    const TDialect dialect = TdtmDBGeral::dialectOf(db);
    // Arises when m_database and m_adoConnection belong to different modules, as module() prefers
    // the first. The text then still follows the dialect of m_database's module but runs on the
    // ADO connection, and the owner changes too, so that the closing of the right module is
    // watched.
    if (dialect != TDialect::InterBase && m_adoConnection && m_adoConnection->Module() != owner) {
        db = connectionFor(dialect);
        owner = m_adoConnection->Module();
    }
    const QStringList sql = SQLFor(dialect);
    watchClosing(owner);
    if (db.driverName() == QLatin1String("QSQLITE"))
        return openSqlite(db, sql, store);
    return openServer(owner, db, sql, store);
}

void TADOIBQuery::watchClosing(TdtmDBGeral *owner)
{
    // Rows still to read when the connection closes are read first, and the kept statement
    // goes before the connection does.
    if (owner == m_watched)
        return;
    // The query follows one module at a time; without this, the closing of the previous module
    // would still drop the cursors of the new one.
    QObject::disconnect(m_closing);
    m_watched = owner;
    if (owner)
        m_closing = connect(owner, &TdtmDBGeral::aboutToClose, this, [this] {
            // fetchAll must precede the resets, because fetchStore reads the remaining rows from
            // these very cursors. SQLite's sqlite3_close refuses a connection that still has
            // statements, hence the reset of m_statement as well.
            if (m_cursor || m_serverCursor)
                m_query->fetchAll();
            m_serverCursor.reset();
            m_cursor.reset();
            m_statement.reset();
        });
}

// Reads the first batch through a cursor on a connection of its own and leaves the rest to
// fetchStore. Where no such connection is used, readAll fills the store at once and the result is
// false, as nothing is left to fetch.
bool TADOIBQuery::openServer(TdtmDBGeral *owner, const QSqlDatabase &db, const QStringList &sql,
                             TRowStore &store)
{
    const QString name = m_query->displayName();
    const QString text = sql.join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        throw Exception(QStringLiteral("%1: a consulta não tem texto SQL").arg(name));
    const TParams &params = paramsFor(sql);
    // Inside the module's transaction the rows are that transaction's, and read there.
    QString connection;
    if (!owner->ibtGeral->InTransaction()) {
        try {
            connection = owner->acquireCursorConnection();
        } catch (const Exception &) {
            // No second connection to be had (the server's limit, say): every row at once on
            // the module's, as a query there always could.
        }
    }
    if (connection.isEmpty()) {
        QueryCursor::readAll(db, name, text, params, store, m_maxRecords);
        return false;
    }
    // A record limit below kFirstRows caps the first batch already; zero or a negative
    // m_maxRecords means no limit.
    const int first = m_maxRecords > 0 ? std::min(kFirstRows, m_maxRecords) : kFirstRows;
    m_serverCursor = QueryCursor::open(owner, connection, name, text, params, store, first);
    m_fetched = store.rows();
    // Once the limit is reached the cursor is dropped at once, even if the server has more rows.
    if (m_maxRecords > 0 && m_fetched >= m_maxRecords)
        m_serverCursor.reset();
    return m_serverCursor != nullptr;
}

// Prepares or reuses the statement, binds the parameters, steps to the first row and describes the
// columns before the first batch is read. Until it moves into m_cursor, the cursor is a local
// owner, so each throw on the way finalizes the statement.
bool TADOIBQuery::openSqlite(const QSqlDatabase &db, const QStringList &sql, TRowStore &store)
{
    // Qt's driver gives its native handle in a QVariant; the type name is checked before the cast
    // because other drivers put other pointer types there.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    sqlite3 *h = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
                     ? *static_cast<sqlite3 *const *>(handle.constData())
                     : nullptr;
    if (!h)
        throw Exception(
            QStringLiteral("%1: a conexão SQLite não está aberta").arg(m_query->displayName()));

    auto cursor = std::make_unique<SqliteCursor>();
    cursor->db = h;
    // Reuse needs the same connection and the same text, since a prepared statement belongs to the
    // connection that compiled it.
    if (m_statement && m_statement->stmt && m_statement->db == h && m_statement->sql == sql) {
        cursor->stmt = std::exchange(m_statement->stmt, nullptr);
        // sqlite3_reset keeps old bindings. Cleared, a parameter that gets no value below reads as
        // Null instead of the value from the previous run.
        sqlite3_clear_bindings(cursor->stmt);
    } else {
        const QString text = sql.join(QLatin1Char('\n'));
        if (text.trimmed().isEmpty())
            throw Exception(
                QStringLiteral("%1: a consulta não tem texto SQL").arg(m_query->displayName()));
        const QByteArray utf8 = text.toUtf8();
        if (sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &cursor->stmt, nullptr) !=
            SQLITE_OK)
            throw Exception(QStringLiteral("%1: a consulta não pôde ser preparada: %2")
                                .arg(m_query->displayName(), sqliteError(h)));
        // Reached only after a successful prepare, so a faulty text leaves the previously kept
        // statement usable. The db and sql noted here describe the statement now in the cursor,
        // and closeCursor relies on them when it hands it back.
        if (!m_statement)
            m_statement = std::make_unique<SqliteStatement>();
        else if (m_statement->stmt)
            sqlite3_finalize(std::exchange(m_statement->stmt, nullptr));
        m_statement->db = h;
        m_statement->sql = sql;
    }
    TParams &params = paramsFor(sql);
    for (int i = 0; i < params.Count(); ++i) {
        const TParam *p = params.Items(i);
        const int index =
            sqlite3_bind_parameter_index(cursor->stmt, (":" + p->Name()).toUtf8().constData());
        // Index 0 means that SQLite found no such parameter in the statement, so there is nothing
        // to bind.
        if (index == 0)
            continue;
        int rc;
        // A Null becomes an invalid QVariant, whose type is UnknownType, and so is bound as SQL
        // NULL instead of an empty text or 0.
        const QVariant v = p->IsNull() ? QVariant() : p->AsVariant();
        switch (v.metaType().id()) {
        case QMetaType::UnknownType: rc = sqlite3_bind_null(cursor->stmt, index); break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Bool: rc = sqlite3_bind_int64(cursor->stmt, index, v.toLongLong()); break;
        case QMetaType::Double: rc = sqlite3_bind_double(cursor->stmt, index, v.toDouble()); break;
        // Everything else, dates included, is bound as its text. SQLITE_TRANSIENT makes SQLite
        // copy the bytes, which is needed because value dies at the end of this block.
        default: {
            const QByteArray value = v.toString().toUtf8();
            rc = sqlite3_bind_text(cursor->stmt, index, value.constData(), int(value.size()),
                                   SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK)
            throw Exception(QStringLiteral("%1: o parâmetro %2 não pôde ser definido: %3")
                                .arg(m_query->displayName(), p->Name(), sqliteError(h)));
    }
    // The first step comes before the columns are described, because sqliteFieldType may need the
    // first row's values. SQLITE_DONE is a valid empty result: the columns are still set.
    const int rc = sqlite3_step(cursor->stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw Exception(QStringLiteral("%1: a consulta falhou: %2")
                            .arg(m_query->displayName(), sqliteError(h)));
    cursor->rowReady = rc == SQLITE_ROW;

    QList<TDataColumn> columns;
    const int count = sqlite3_column_count(cursor->stmt);
    columns.reserve(count);
    for (int c = 0; c < count; ++c)
        columns.append({QString::fromUtf8(sqlite3_column_name(cursor->stmt, c)),
                        sqliteFieldType(cursor->stmt, c, cursor->rowReady), 0});
    store.setColumns(columns);
    // Must come before fetchStore, which reads from m_cursor.
    m_cursor = std::move(cursor);
    m_fetched = 0;
    try {
        return fetchStore(store, kFirstRows);
    } catch (...) {
        // The statement is finalized here with its cursor, not kept, so the next Open prepares it
        // anew.
        m_cursor.reset();
        throw;
    }
}

// Appends up to the given number of rows to the store and tells whether more can follow. The limit
// counts across batches: with m_maxRecords 500 and 400 rows fetched, a request for 256 is cut to
// 100.
bool TADOIBQuery::fetchStore(TRowStore &store, int rows)
{
    if (m_serverCursor) {
        if (m_maxRecords > 0)
            rows = std::min(rows, std::max(0, m_maxRecords - m_fetched));
        bool more = false;
        try {
            // With no rows left under the limit the server isn't asked; more stays false and the
            // cursor is released below.
            more = rows > 0 && m_serverCursor->fetch(store, rows);
        } catch (...) {
            m_serverCursor.reset();
            throw;
        }
        // Taken from the store's total, not added up per batch, so the first batch read by
        // openServer is included.
        m_fetched = store.rows();
        if (!more || (m_maxRecords > 0 && m_fetched >= m_maxRecords))
            m_serverCursor.reset();
        return m_serverCursor != nullptr;
    }
    SqliteCursor *cursor = m_cursor.get();
    if (!cursor)
        return false;
    sqlite3_stmt *stmt = cursor->stmt;
    const int columns = int(store.cells.size());
    if (m_maxRecords > 0)
        rows = std::min(rows, std::max(0, m_maxRecords - m_fetched));
    if (cursor->rowReady)
        for (TColumnCells &cells : store.cells)
            cells.reserveMore(rows);
    // On each pass the statement stands on an unread row: it is copied first and only then
    // stepped, since stepping invalidates the text pointers SQLite returned.
    for (int n = 0; n < rows && cursor->rowReady; ++n) {
        for (int c = 0; c < columns; ++c) {
            TColumnCells &cells = store.cells[size_t(c)];
            if (cells.isText()) {
                // As text whatever the kind, as Qt's driver gives a text column; only a
                // missing text asks whether it is Null.
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                // The length is asked for after sqlite3_column_text, so that it is that of the
                // UTF-8 form just produced, also for a number turned into text.
                if (t)
                    cells.appendText(t, sqlite3_column_bytes(stmt, c));
                else if (sqlite3_column_type(stmt, c) == SQLITE_NULL)
                    cells.appendNull();
                else
                    cells.appendText("", 0);
                continue;
            }
            // Chosen by the value, not the column: SQLite lets an integer column hold a text,
            // which then goes in as a string.
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL: cells.appendNull(); break;
            case SQLITE_INTEGER: cells.appendValue(qlonglong(sqlite3_column_int64(stmt, c))); break;
            case SQLITE_FLOAT: cells.appendValue(sqlite3_column_double(stmt, c)); break;
            default: {
                const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, c));
                cells.appendValue(QString::fromUtf8(t, sqlite3_column_bytes(stmt, c)));
            }
            }
        }
        ++m_fetched;
        // Stepping one row ahead shows the end early: with three rows in the result and three
        // asked for, the third step gives SQLITE_DONE, and false is returned without another call.
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            throw Exception(QStringLiteral("%1: a leitura dos registros falhou: %2")
                                .arg(m_query->displayName(), sqliteError(cursor->db)));
        cursor->rowReady = rc == SQLITE_ROW;
    }
    // A row may already be waiting beyond the limit; marking it as not ready makes the query end
    // here.
    if (m_maxRecords > 0 && m_fetched >= m_maxRecords)
        cursor->rowReady = false;
    if (!cursor->rowReady)
        closeCursor();
    return m_cursor != nullptr;
}

// Ends the reading and keeps an SQLite statement for reuse where possible. It may be called with
// nothing open, as openStore does before each run.
void TADOIBQuery::closeCursor()
{
    m_serverCursor.reset();
    if (!m_cursor)
        return;
    // Reset, the statement holds no read lock and waits for the next Open of the same text.
    if (m_statement && !m_statement->stmt && m_statement->db == m_cursor->db) {
        sqlite3_reset(m_cursor->stmt);
        // The cursor is left with a null statement, so its destructor does not finalize the one
        // just kept; if the condition above fails, it does.
        m_statement->stmt = std::exchange(m_cursor->stmt, nullptr);
    }
    m_cursor.reset();
}
