/*
 * Runs a query and fills a row store in batches, either through the driver's own query or, on
 * PostgreSQL with the client library at hand, through a server-side cursor. open starts the query,
 * reads the first batch and returns a cursor only if more rows may follow; each later fetch
 * appends to the same store. Whether reading ends by the last row, an error or destruction,
 * release runs once: it ends the query through end() and then hands the connection back to the
 * module. Both kinds report columns and values alike, so the store's user need not know which one
 * read them.
 */
#include "platform/db/querycursor_p.h"

#include "platform/core/sysutils.h"
#include "platform/db/clientlibraries_p.h"
#include "platform/db/dbgeral.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Types not listed, such as times and byte arrays, become text columns.
TFieldType fieldTypeOf(const QMetaType &type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return TFieldType::ftInteger;
    case QMetaType::Double:
    case QMetaType::Float: return TFieldType::ftFloat;
    case QMetaType::Bool: return TFieldType::ftBoolean;
    case QMetaType::QDate: return TFieldType::ftDate;
    case QMetaType::QDateTime: return TFieldType::ftDateTime;
    default: return TFieldType::ftString;
    }
}

// A query of the driver, forward only: its rows as the driver gives them.
class DriverCursor final : public QueryCursor
{
public:
    DriverCursor(TdtmDBGeral *module, const QString &connection, const QString &name,
                 const QSqlDatabase &db)
        : QueryCursor(module, connection, name), m_query(std::make_unique<QSqlQuery>(db))
    {
        // Rows are read once, in order, and copied to the store, so the driver need not keep
        // earlier ones. This has to be set before the query runs.
        m_query->setForwardOnly(true);
    }
    // Released here and not in the base destructor, because by then the virtual end() of this
    // class can no longer be reached.
    ~DriverCursor() override { release(); }

    // Prepares, binds and runs the query, then gives the store its columns. It must come before
    // fetch, which takes the number of columns from the store's cells.
    void exec(const QString &text, const TParams &params, TRowStore &store)
    {
        if (!m_query->prepare(text))
            fail(QStringLiteral("a consulta não pôde ser preparada"));
        for (int i = 0; i < params.Count(); ++i) {
            const TParam *p = params.Items(i);
            // A Null parameter is bound as a Null of string type, so that the driver still gets a
            // typed value.
            m_query->bindValue(QLatin1Char(':') + p->Name(),
                               p->IsNull() ? QVariant(QMetaType::fromType<QString>())
                                           : p->AsVariant());
        }
        if (!m_query->exec())
            fail(QStringLiteral("a consulta falhou"));
        const QSqlRecord record = m_query->record();
        QList<TDataColumn> columns;
        for (int c = 0; c < record.count(); ++c) {
            const QSqlField field = record.field(c);
            columns.append({field.name(), fieldTypeOf(field.metaType()),
                            field.length() > 0 ? field.length() : 0});
        }
        store.setColumns(columns);
    }

    // Appends up to the given number of rows. True means only that the batch was full: with 200
    // rows and batches of 100, the second call still returns true and the third adds nothing and
    // returns false. After the release it returns false at once.
    bool fetch(TRowStore &store, int rows) override
    {
        if (!m_query)
            return false;
        const int columns = int(store.cells.size());
        int n = 0;
        // The count is tested before next(), since a row stepped to after a full batch would be
        // missing from the following one.
        for (; n < rows && m_query->next(); ++n)
            for (int c = 0; c < columns; ++c)
                store.cells[size_t(c)].appendValue(m_query->value(c));
        if (n == rows)
            return true;
        // A fetch that fails must not pass for the end of the rows.
        const QSqlError error = m_query->lastError();
        // The error was copied first because release destroys the query it came from. The
        // connection is given back before the exception leaves.
        release(error.isValid());
        if (error.isValid())
            throw Exception(
                QStringLiteral("%1: a leitura dos registros falhou: %2").arg(m_name, error.text()));
        return false;
    }

protected:
    void end() override
    {
        // The driver ends the transaction it started for the query with the query.
        m_query.reset();
    }

private:
    [[noreturn]] void fail(const QString &what)
    {
        // The text is taken before release, which destroys the query.
        const QString message = m_query->lastError().text();
        release(true);
        throw Exception(QStringLiteral("%1: %2: %3").arg(m_name, what, message));
    }

    std::unique_ptr<QSqlQuery> m_query;
};

// The PostgreSQL connection under a driver's connection; nullptr for another driver.
PGconn *postgresHandle(const QSqlDatabase &db)
{
    // The driver names the type by the struct that PGconn stands for.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    const char *type = handle.isValid() ? handle.typeName() : "";
    // Either spelling of the type name is accepted. The variant holds a PGconn pointer, so
    // constData() points to that pointer and is dereferenced once.
    return qstrcmp(type, "PGconn*") == 0 || qstrcmp(type, "pg_conn*") == 0
               ? *static_cast<PGconn *const *>(handle.constData())
               : nullptr;
}

// PostgreSQL's type numbers, as the server's catalog has them.
enum : Oid {
    kBool = 16,
    kBytea = 17,
    kInt8 = 20,
    kInt2 = 21,
    kInt4 = 23,
    kOid = 26,
    kFloat4 = 700,
    kFloat8 = 701,
    kDate = 1082,
    kTimestamp = 1114,
    kTimestampTz = 1184,
    kNumeric = 1700,
};

// A declared cursor in a read-only transaction, read in text through the client library: a
// cursor's plan is made for its first rows, and the texts go into the cells as they come.
// Columns and values are of the kinds the driver gives the same columns.
class PostgresCursor final : public QueryCursor
{
public:
    PostgresCursor(TdtmDBGeral *module, const QString &connection, const QString &name,
                   PGconn *conn)
        : QueryCursor(module, connection, name), m_conn(conn)
    {
    }
    ~PostgresCursor() override { release(); }

    // Opens the transaction and declares the cursor, but reads no rows; the store gets its columns
    // at the first fetch.
    void declare(const QString &text, const TParams &params)
    {
        command("BEGIN READ ONLY");
        // Set only once BEGIN has succeeded, so a failed BEGIN is followed by neither ROLLBACK nor
        // COMMIT.
        m_inTransaction = true;
        // The placeholders as the server numbers them, one number per name.
        QString sql = QStringLiteral("DECLARE qpa_lookup NO SCROLL CURSOR FOR ");
        QStringList names;
        qsizetype from = 0;
        for (const TParams::Placeholder &p : TParams::placeholdersInSql(text)) {
            // A repeated name gets its earlier number: "A = :ID OR B = :NAME OR C = :id" becomes
            // "A = $1 OR B = $2 OR C = $1", with two values sent.
            qsizetype number = 0;
            while (number < names.size() &&
                   names.at(number).compare(p.name, Qt::CaseInsensitive) != 0)
                ++number;
            if (number == names.size())
                names.append(p.name);
            sql += QStringView(text).mid(from, p.start - from);
            sql += QLatin1Char('$') + QString::number(number + 1);
            from = p.start + p.length;
        }
        sql += QStringView(text).mid(from);
        std::vector<QByteArray> values;
        std::vector<const char *> pointers;
        values.reserve(size_t(names.size()));
        for (const QString &name : std::as_const(names)) {
            const TParam *p = params.FindParam(name);
            // A name without a parameter is sent as NULL, like a Null parameter. Empty text still
            // gives a valid pointer to an empty string, which libpq tells apart from the null
            // pointer that means NULL.
            values.push_back(p && !p->IsNull() ? textOf(p->AsVariant()) : QByteArray());
            pointers.push_back(p && !p->IsNull() ? values.back().constData() : nullptr);
        }
        const QByteArray utf8 = sql.toUtf8();
        // The values go as text with no types stated, so the server infers each type from its
        // place in the query. The byte arrays behind the pointers must live until this call
        // returns.
        PGresult *r = m_pq.PQexecParams(m_conn, utf8.constData(), int(names.size()), nullptr,
                                        pointers.data(), nullptr, nullptr, 0);
        check(r, PGRES_COMMAND_OK, "a consulta falhou");
        m_pq.PQclear(r);
    }

    bool fetch(TRowStore &store, int rows) override
    {
        if (!m_inTransaction)
            return false;
        const QByteArray sql = "FETCH FORWARD " + QByteArray::number(rows) + " FROM qpa_lookup";
        PGresult *r = m_pq.PQexec(m_conn, sql.constData());
        check(r, PGRES_TUPLES_OK, "a leitura dos registros falhou");
        const int columns = m_pq.PQnfields(r);
        // A result carries its column descriptions even with no rows, so an empty query still gets
        // its columns. The store must arrive without columns, because columnsOf also fills
        // m_types, which append needs.
        if (store.columns.isEmpty())
            store.setColumns(columnsOf(r));
        const int count = m_pq.PQntuples(r);
        for (TColumnCells &cells : store.cells)
            cells.reserveMore(count);
        for (int row = 0; row < count; ++row)
            for (int c = 0; c < columns; ++c)
                append(store.cells[size_t(c)], r, row, c);
        m_pq.PQclear(r);
        // A short batch proves that the cursor is at its end, so the transaction is closed now and
        // not when the object goes.
        if (count == rows)
            return true;
        release();
        return false;
    }

protected:
    void end() override
    {
        if (!m_inTransaction)
            return;
        // After a failure check has already rolled back and cleared this flag, so no COMMIT
        // follows.
        m_inTransaction = false;
        // The cursor goes with its transaction.
        m_pq.PQclear(m_pq.PQexec(m_conn, "COMMIT"));
    }

private:
    // Writes a parameter as text the server can read for the type it inferred.
    static QByteArray textOf(const QVariant &v)
    {
        switch (v.metaType().id()) {
        case QMetaType::Bool: return v.toBool() ? "true" : "false";
        case QMetaType::QDate: return v.toDate().toString(Qt::ISODate).toUtf8();
        case QMetaType::QDateTime:
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        case QMetaType::Double:
        // Seventeen significant digits bring a double back unchanged: 0.1 goes as
        // 0.10000000000000001.
        case QMetaType::Float: return QByteArray::number(v.toDouble(), 'g', 17);
        default: return v.toString().toUtf8();
        }
    }

    // Throws the server's text when r is not of the status wanted; the transaction, in
    // error, then ends.
    void check(PGresult *r, ExecStatusType wanted, const char *what)
    {
        if (r && m_pq.PQresultStatus(r) == wanted)
            return;
        // libpq can return no result at all, and then the connection holds the message. It is
        // copied before PQclear frees the result and before ROLLBACK replaces the connection's own
        // message.
        const QString message =
            QString::fromUtf8(r ? m_pq.PQresultErrorMessage(r) : m_pq.PQerrorMessage(m_conn))
                .trimmed();
        m_pq.PQclear(r);
        if (m_inTransaction)
            m_pq.PQclear(m_pq.PQexec(m_conn, "ROLLBACK"));
        // Cleared before release, whose end() would otherwise send a COMMIT after the ROLLBACK.
        m_inTransaction = false;
        release(true);
        throw Exception(QStringLiteral("%1: %2: %3").arg(m_name, QLatin1String(what), message));
    }

    void command(const char *sql)
    {
        PGresult *r = m_pq.PQexec(m_conn, sql);
        check(r, PGRES_COMMAND_OK, "a consulta falhou");
        m_pq.PQclear(r);
    }

    static TFieldType typeOf(Oid type)
    {
        switch (type) {
        case kBool: return TFieldType::ftBoolean;
        case kInt8:
        case kInt2:
        case kInt4:
        case kOid: return TFieldType::ftInteger;
        case kFloat4:
        case kFloat8:
        case kNumeric: return TFieldType::ftFloat;
        case kDate: return TFieldType::ftDate;
        case kTimestamp:
        case kTimestampTz: return TFieldType::ftDateTime;
        // Byte strings land here too and are kept in text cells; append decodes them first.
        default: return TFieldType::ftString;
        }
    }

    // Describes the result's columns and keeps their server types in m_types for append, in the
    // same order.
    QList<TDataColumn> columnsOf(const PGresult *r)
    {
        QList<TDataColumn> columns;
        m_types.clear();
        for (int c = 0; c < m_pq.PQnfields(r); ++c) {
            const Oid type = m_pq.PQftype(r, c);
            m_types.push_back(type);
            // The length the driver tells: a text's declared one, a number's precision.
            const int size = m_pq.PQfsize(r, c), modifier = m_pq.PQfmod(r, c);
            // A negative size marks a type of variable length, whose modifier carries the declared
            // length plus 4. A varchar(30) has modifier 34 and gives 30; a numeric(12,2) has
            // 786438, and (786438 - 4) >> 16 gives the precision 12. Without a declared length the
            // modifier is -1 and the length stays 0.
            int length = size > 0 ? size : 0;
            if (size < 0 && modifier >= 4)
                length = type == kNumeric ? (modifier - 4) >> 16 : modifier - 4;
            columns.append({QString::fromUtf8(m_pq.PQfname(r, c)), typeOf(type), length});
        }
        return columns;
    }

    void append(TColumnCells &cells, const PGresult *r, int row, int column) const
    {
        // Asked first, because PQgetvalue returns an empty string for NULL, which would pass for
        // empty text.
        if (m_pq.PQgetisnull(r, row, column)) {
            cells.appendNull();
            return;
        }
        const char *text = m_pq.PQgetvalue(r, row, column);
        const int bytes = m_pq.PQgetlength(r, row, column);
        const Oid type = m_types[size_t(column)];
        if (cells.isText()) {
            if (type != kBytea) {
                cells.appendText(text, bytes);
                return;
            }
            size_t length = 0;
            // The server sends byte strings in escaped form. The decoded copy is allocated by
            // libpq and must be freed with PQfreemem; its length is passed on because the bytes
            // may contain zeros.
            unsigned char *raw =
                m_pq.PQunescapeBytea(reinterpret_cast<const unsigned char *>(text), &length);
            cells.appendText(reinterpret_cast<const char *>(raw), qsizetype(length));
            m_pq.PQfreemem(raw);
            return;
        }
        // Wraps the result's memory without copying it, so value must not be used after the result
        // is cleared.
        const QByteArray value = QByteArray::fromRawData(text, bytes);
        switch (type) {
        case kBool: cells.appendValue(QVariant(value == "t")); break;
        // As the driver gives them: a big integer unsigned unless below zero.
        case kInt8:
            cells.appendValue(value.startsWith('-') ? QVariant(value.toLongLong())
                                                    : QVariant(value.toULongLong()));
            break;
        case kOid:
        case kInt2:
        case kInt4: cells.appendValue(QVariant(value.toInt())); break;
        case kDate:
            cells.appendValue(QDate::fromString(QString::fromLatin1(value), Qt::ISODate));
            break;
        case kTimestamp:
        case kTimestampTz: {
            QString iso = QString::fromLatin1(value);
            // The server puts a space between date and time where the ISO format has a T:
            // 2024-05-01 10:00:00 becomes 2024-05-01T10:00:00.
            iso.replace(QLatin1Char(' '), QLatin1Char('T'));
            QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
            // Text of this type carries an offset from UTC, so the moment is converted to local
            // time. A plain timestamp has none and keeps its clock time.
            if (type == kTimestampTz)
                dt = dt.toLocalTime();
            cells.appendValue(dt);
            break;
        }
        // Floats and numerics end here as doubles, so a numeric with more digits than a double
        // holds is rounded. The server writes the special values as words, which are matched
        // before the number is parsed.
        default: {
            double d;
            if (value == "NaN")
                d = std::numeric_limits<double>::quiet_NaN();
            else if (value == "Infinity")
                d = std::numeric_limits<double>::infinity();
            else if (value == "-Infinity")
                d = -std::numeric_limits<double>::infinity();
            else
                d = value.toDouble();
            cells.appendValue(QVariant(d));
        }
        }
    }

    // Dereferenced as the object is built, so the client library must be loaded by then; open
    // checks that before making this cursor.
    const PostgresClient &m_pq = *postgresClient();
    // Belongs to the driver's connection and is not closed here.
    PGconn *m_conn;
    bool m_inTransaction = false;
    std::vector<Oid> m_types;
};

} // namespace

QueryCursor::QueryCursor(TdtmDBGeral *module, QString connection, QString name)
    : m_module(module), m_connection(std::move(connection)), m_name(std::move(name))
{
}

QueryCursor::~QueryCursor() = default;

// The first call decides whether the connection goes back as failed; later ones, such as the
// destructor's, do nothing.
void QueryCursor::release(bool failed)
{
    if (m_released)
        return;
    m_released = true;
    // The query must end before the connection goes back, since the module may then hand it to
    // other work.
    end();
    if (m_module && !m_connection.isEmpty())
        m_module->releaseCursorConnection(m_connection, !failed);
}

std::unique_ptr<QueryCursor> QueryCursor::open(TdtmDBGeral *module, const QString &connection,
                                               const QString &name, const QString &text,
                                               const TParams &params, TRowStore &store, int rows)
{
    // With false, a connection that is not open is not opened here.
    const QSqlDatabase db = QSqlDatabase::database(connection, false);
    std::unique_ptr<QueryCursor> cursor;
    // Without the client library the driver's own query reads the rows.
    if (PGconn *conn = postgresHandle(db); conn && postgresClient()) {
        auto pg = std::make_unique<PostgresCursor>(module, connection, name, conn);
        pg->declare(text, params);
        cursor = std::move(pg);
    } else {
        auto driver = std::make_unique<DriverCursor>(module, connection, name, db);
        driver->exec(text, params, store);
        cursor = std::move(driver);
    }
    // A null result is no error: every row is already in the store. With batches of 100, a query
    // of 40 rows returns null, while one of exactly 100 returns a cursor whose next fetch finds
    // nothing.
    if (!cursor->fetch(store, rows))
        cursor.reset();
    return cursor;
}

void QueryCursor::readAll(const QSqlDatabase &db, const QString &name, const QString &text,
                          const TParams &params, TRowStore &store, int maxRows)
{
    // With no module and an empty connection name, release ends the query but hands nothing back;
    // the caller keeps its connection.
    DriverCursor cursor(nullptr, QString(), name, db);
    cursor.exec(text, params, store);
    // Zero or a negative maxRows means no limit. The result is dropped, so the caller is not told
    // when the limit cut the rows short.
    cursor.fetch(store, maxRows > 0 ? maxRows : std::numeric_limits<int>::max());
    for (TColumnCells &c : store.cells)
        c.squeeze();
}
