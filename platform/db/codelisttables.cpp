#include "platform/db/codelisttables.h"

#include "platform/core/sysutils.h"
#include "platform/db/sqlitecodelists_p.h"
#include "platform/db/sqliteroutines.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <sqlite3.h>
#include <vector>

namespace {

// Statements: %1 is a table name made by tableName from a checked identifier, never a value.
const char PostgresExists[] = "SELECT to_regclass(?) IS NOT NULL";
// No index on PostgreSQL: the planner hashes the table for its semi-joins, and an index
// costs more to fill than it saves. SQLite and Firebird look codes up through theirs.
const char PostgresCreate[] = "CREATE TEMP TABLE %1 (CODIGO VARCHAR(100))";
const char PostgresInsert[] =
    "INSERT INTO %1 (CODIGO) SELECT json_array_elements_text(CAST(? AS JSON))";
// LISTA_CODIGOS (schema/firebird) splits codes joined by "_" into rows.
const char FirebirdInsert[] = "INSERT INTO %1 (CODIGO) SELECT CODIGO FROM LISTA_CODIGOS(?)";
const char DeleteAll[] = "DELETE FROM %1";
// A table of the database under a code list's name, which the list's table would hide (or,
// on Firebird, be): the schema's own list tables there are global temporary ones (types 4, 5).
const char SqliteOwnTable[] = "SELECT 1 FROM main.sqlite_master WHERE type IN ('table', 'view') "
                              "AND name = ? COLLATE NOCASE";
const char PostgresOwnTable[] =
    "SELECT 1 FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE c.relname = ? AND n.nspname = ANY (current_schemas(false)) "
    "AND c.relkind IN ('r', 'v', 'm', 'f', 'p')";
const char FirebirdOwnTable[] = "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ? "
                                "AND COALESCE(RDB$RELATION_TYPE, 0) NOT IN (4, 5)";
const char InsertAll[] = "INSERT INTO %1 (CODIGO) VALUES (NULL)";

// LISTA_CODIGOS takes 32,000 bytes.
constexpr qsizetype FirebirdChunkBytes = 32000;

qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (const QChar c : text)
        bytes += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    return bytes;
}

const QRegularExpression &identifier()
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return re;
}

[[noreturn]] void fail(const QString &table, const QString &what, const QSqlError &error)
{
    throw Exception(QStringLiteral("A tabela de códigos %1 não pôde ser %2: %3")
                        .arg(table, what, error.text()));
}

void run(QSqlDatabase &db, const QString &table, const char *statement, const QString &what,
         const QVariantList &values = {})
{
    QSqlQuery q(db);
    const QString text = QString::fromLatin1(statement).arg(table);
    // PostgreSQL prepares no DDL: a statement without values runs directly.
    if (values.isEmpty()) {
        if (!q.exec(text))
            fail(table, what, q.lastError());
        return;
    }
    if (!q.prepare(text))
        fail(table, what, q.lastError());
    for (qsizetype i = 0; i < values.size(); ++i)
        q.bindValue(int(i), values.at(i));
    if (!q.exec())
        fail(table, what, q.lastError());
}

// Codes as views into the list or the caller's texts: a long list makes no text per code.
using CodeViews = std::vector<QStringView>;

void sortUnique(CodeViews &codes)
{
    // The pickers write codes in the order of their lookups, mostly sorted already.
    if (!std::is_sorted(codes.begin(), codes.end()))
        std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
}

CodeViews codeViews(const QString &list)
{
    CodeViews parts;
    if (list == QLatin1String("T"))
        return parts;
    for (const QStringView part : QStringView(list).tokenize(QLatin1Char('_'), Qt::SkipEmptyParts))
        if (part.size() <= CodeListTables::MaxCodeLength && !part.trimmed().isEmpty())
            parts.push_back(part);
    sortUnique(parts);
    return parts;
}

// The codes given that fit a code column, sorted, each once.
CodeViews boundedCodes(const QStringList &given)
{
    CodeViews codes;
    codes.reserve(size_t(given.size()));
    for (const QString &code : given)
        if (code.size() <= CodeListTables::MaxCodeLength)
            codes.push_back(code);
    sortUnique(codes);
    return codes;
}

// The codes as a JSON array of texts, written directly: a long list costs one pass.
QString jsonArray(const CodeViews &codes)
{
    QString json;
    qsizetype size = 2;
    for (const QStringView code : codes)
        size += code.size() + 3;
    json.reserve(size);
    json += QLatin1Char('[');
    for (const QStringView code : codes) {
        if (json.size() > 1)
            json += QLatin1Char(',');
        json += QLatin1Char('"');
        for (const QChar c : code) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
                json += QLatin1Char('\\');
                json += c;
            } else if (c.unicode() < 0x20) {
                json += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                json += c;
            }
        }
        json += QLatin1Char('"');
    }
    json += QLatin1Char(']');
    return json;
}

void checkSqlite(const QString &table, int rc)
{
    if (rc != SQLITE_OK)
        throw Exception(QStringLiteral("A tabela de códigos %1 não pôde ser criada: %2")
                            .arg(table, QString::fromUtf8(sqlite3_errstr(rc))));
}

bool postgresTableExists(QSqlDatabase &db, const QString &table)
{
    QSqlQuery q(db);
    if (!q.prepare(QString::fromLatin1(PostgresExists)))
        fail(table, QStringLiteral("consultada"), q.lastError());
    q.bindValue(0, QStringLiteral("pg_temp.") + table.toLower());
    if (!q.exec() || !q.next())
        fail(table, QStringLiteral("consultada"), q.lastError());
    return q.value(0).toBool();
}

void fillFirebird(QSqlDatabase &db, const QString &table, const CodeViews &codes)
{
    QSqlQuery q(db);
    if (!q.prepare(QString::fromLatin1(FirebirdInsert).arg(table)))
        fail(table, QStringLiteral("preenchida (está declarada no esquema?)"), q.lastError());
    QString chunk;
    qsizetype bytes = 0;
    const auto flush = [&] {
        if (chunk.isEmpty())
            return;
        q.bindValue(0, chunk);
        if (!q.exec())
            fail(table, QStringLiteral("preenchida"), q.lastError());
        chunk.clear();
        bytes = 0;
    };
    for (const QStringView code : codes) {
        const qsizetype size = utf8Size(code);
        if (bytes + 1 + size > FirebirdChunkBytes)
            flush();
        if (!chunk.isEmpty()) {
            chunk += QLatin1Char('_');
            ++bytes;
        }
        chunk += code;
        bytes += size;
    }
    flush();
}

// PostgreSQL and Firebird: the tables of the server, filled by statements.
void fillServer(QSqlDatabase &db, const QString &table, const CodeViews &codes, bool all)
{
    const QString driver = db.driverName();
    if (driver == QLatin1String("QPSQL")) {
        if (!postgresTableExists(db, table))
            run(db, table, PostgresCreate, QStringLiteral("criada"));
        else
            run(db, table, DeleteAll, QStringLiteral("esvaziada"));
        if (!codes.empty())
            run(db, table, PostgresInsert, QStringLiteral("preenchida"), {jsonArray(codes)});
    } else if (driver == QLatin1String("QIBASE")) {
        run(db, table, DeleteAll, QStringLiteral("esvaziada (está declarada no esquema?)"));
        fillFirebird(db, table, codes);
    } else {
        throw Exception(
            QStringLiteral("As tabelas de códigos não estão disponíveis no driver %1").arg(driver));
    }
    if (all)
        run(db, table, InsertAll, QStringLiteral("preenchida"));
}

// Refuses a list table whose name a table of the database already has: the query would
// read the codes in place of that table's rows without a word.
void refuseOwnTable(QSqlDatabase &db, const QString &table, const QString &parameter)
{
    const QString driver = db.driverName();
    const char *statement = driver == QLatin1String("QSQLITE")  ? SqliteOwnTable
                            : driver == QLatin1String("QPSQL")  ? PostgresOwnTable
                            : driver == QLatin1String("QIBASE") ? FirebirdOwnTable
                                                                : nullptr;
    if (!statement)
        return;
    QSqlQuery q(db);
    if (!q.prepare(QString::fromLatin1(statement)))
        fail(table, QStringLiteral("consultada"), q.lastError());
    q.bindValue(0, driver == QLatin1String("QPSQL") ? table.toLower() : table);
    if (!q.exec())
        fail(table, QStringLiteral("consultada"), q.lastError());
    if (q.next())
        throw Exception(
            QStringLiteral("o banco de dados tem uma tabela própria %1, que a tabela da "
                           "lista de códigos %2 esconderia; dê outro nome a uma delas")
                .arg(table, parameter));
}

} // namespace

bool CodeListTables::readOnlyServer(QSqlDatabase db)
{
    if (db.driverName() != QLatin1String("QPSQL"))
        return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT pg_is_in_recovery()")) && q.next() && q.value(0).toBool();
}

QString CodeListTables::inlineTables(const QString &sql, const QStringList &tables, bool named)
{
    if (tables.isEmpty())
        return sql;
    QStringList expressions;
    for (const QString &table : tables) {
        if (!identifier().match(table).hasMatch())
            throw Exception(QStringLiteral("%1 não é um nome de tabela").arg(table));
        expressions << QStringLiteral("%1 (CODIGO) AS (SELECT CAST(json_array_elements_text("
                                      "CAST(%2 AS JSON)) AS VARCHAR(100)))")
                           .arg(table,
                                named ? QStringLiteral(":QPA_") + table : QStringLiteral("?"));
    }
    // A text that has expressions of its own keeps them after these.
    static const QRegularExpression with(QStringLiteral("^\\s*WITH(\\s+RECURSIVE)?\\s"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = with.match(sql);
    if (m.hasMatch())
        return QStringLiteral("WITH%1 %2, %3")
            .arg(m.captured(1), expressions.join(QStringLiteral(", ")), sql.mid(m.capturedEnd()));
    return QStringLiteral("WITH %1 %2").arg(expressions.join(QStringLiteral(", ")), sql);
}

QString CodeListTables::listJson(const QString &list)
{
    return list == QLatin1String("T") ? QStringLiteral("[null]") : jsonArray(codeViews(list));
}

QString CodeListTables::codesJson(const QStringList &given, bool all)
{
    const CodeViews codes = boundedCodes(given);
    QString json = jsonArray(codes);
    if (all)
        json.insert(json.size() - 1,
                    codes.empty() ? QStringLiteral("null") : QStringLiteral(",null"));
    return json;
}

QString CodeListTables::tableName(const QString &parameter)
{
    if (!identifier().match(parameter).hasMatch())
        throw Exception(QStringLiteral("%1 não é um nome de parâmetro").arg(parameter));
    return QStringLiteral("LISTA_") + parameter.toUpper();
}

QStringList CodeListTables::codes(const QString &list)
{
    const CodeViews parts = codeViews(list);
    QStringList result;
    result.reserve(qsizetype(parts.size()));
    for (const QStringView part : parts)
        result.append(part.toString());
    return result;
}

QStringList CodeListTables::listParameters(const QString &sql)
{
    static const QRegularExpression named(QStringLiteral("\\bLISTA_([A-Za-z0-9_]+)\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (auto it = named.globalMatch(sql); it.hasNext();) {
        const QString name = it.next().captured(1).toUpper();
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

void CodeListTables::declare(const QString &sql, TParams &params)
{
    for (const QString &name : listParameters(sql))
        params.CreateParam(name);
}

void CodeListTables::refuseTablesOfTheDatabase(QSqlDatabase db, const QString &sql)
{
    for (const QString &name : listParameters(sql))
        refuseOwnTable(db, tableName(name), name);
}

void CodeListTables::expand(QSqlDatabase db, const QString &sql, const TParams &params)
{
    for (const QString &name : listParameters(sql)) {
        const TParam *param = params.FindParam(name);
        const QVariant value = param ? param->AsVariant() : QVariant();
        const QString list = value.isNull() ? QString() : value.toString();
        const QString table = tableName(name);
        refuseOwnTable(db, table, name);
        // SQLite reads the list's text in place: a long list costs one pass over it.
        if (db.driverName() == QLatin1String("QSQLITE"))
            checkSqlite(
                table, sqlitecodelists::fillFromList(sqliteHandle(db), table, list, MaxCodeLength));
        else
            fillServer(db, table, codeViews(list), list == QLatin1String("T"));
    }
}

void CodeListTables::fill(QSqlDatabase db, const QString &table, const QStringList &given, bool all)
{
    if (!identifier().match(table).hasMatch())
        throw Exception(QStringLiteral("%1 não é um nome de tabela").arg(table));
    if (db.driverName() == QLatin1String("QSQLITE")) {
        QStringList codes = given;
        codes.removeIf([](const QString &code) { return code.size() > MaxCodeLength; });
        checkSqlite(table, sqlitecodelists::fill(sqliteHandle(db), table, codes, all));
        return;
    }
    fillServer(db, table, boundedCodes(given), all);
}
