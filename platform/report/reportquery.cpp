#include "platform/report/reportquery.h"

#include "platform/core/sysutils.h"
#include "platform/db/codelisttables.h"
#include "platform/db/dbgeral.h"
#include "platform/db/params.h"
#include "platform/db/querycancel.h"
#include "platform/db/sqliteroutines.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <optional>

ReportRowSink::~ReportRowSink() = default;

namespace {

QString freshConnectionName()
{
    static QAtomicInteger<quint64> serial;
    return QStringLiteral("report-run-%1").arg(serial.fetchAndAddRelaxed(1));
}

// Opens the connection and removes it again when the run ends, whatever way it ends.
class OwnConnection
{
public:
    explicit OwnConnection(const QString &source) : m_name(freshConnectionName())
    {
        if (source.isEmpty()) {
            TdtmDBGeral::openSuiteDatabase(m_name);
            return;
        }
        QSqlDatabase db = QSqlDatabase::cloneDatabase(source, m_name);
        if (!db.open()) {
            const QString error = db.lastError().text();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_name);
            throw Exception(
                QStringLiteral("Não foi possível abrir o banco de dados da suíte: %1").arg(error));
        }
        // A connection of SQLite knows only the routines registered on it.
        if (db.driverName() == QLatin1String("QSQLITE")) {
            try {
                registerSqliteRoutines(db);
            } catch (...) {
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(m_name);
                throw;
            }
        }
    }
    ~OwnConnection()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

// Dates without a time of day bind as dates, so they compare with DATE columns on every
// database, SQLite's ISO texts included; Null binds as a Null text.
QVariant bindable(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QVariant(QMetaType(QMetaType::QString));
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        if (dt.time() == QTime(0, 0))
            return QVariant(dt.date());
    }
    return value;
}

} // namespace

ReportQuery::ReportQuery(QString definitionFile, QString sql, ReportParameters parameters)
    : m_file(std::move(definitionFile)), m_sql(std::move(sql)), m_parameters(std::move(parameters))
{
}

bool ReportQuery::run(ReportRowSink &sink, const std::atomic_bool *cancel)
{
    OwnConnection connection(m_source);
    QSqlDatabase db = connection.database();
    // The query is read once, front to back: SQLite's default page cache of 2 MiB keeps
    // pages that are not read again, and its sorter sizes its memory by the same setting (a
    // large sort goes through its temporary file either way). A refusal leaves the default.
    if (db.driverName() == QLatin1String("QSQLITE"))
        QSqlQuery(db).exec(QStringLiteral("PRAGMA cache_size = -1024"));
    // The statement outlives the rollback: PostgreSQL frees a prepared statement only outside
    // a transaction that a failure or a stop has aborted.
    std::optional<QSqlQuery> statement;
    // Read-only: whatever the text does is rolled back.
    const bool inTransaction = db.transaction();
    struct Rollback
    {
        QSqlDatabase &db;
        bool active;
        std::optional<QSqlQuery> &statement;
        ~Rollback()
        {
            if (statement)
                statement->finish();
            if (active)
                db.rollback();
        }
    } rollback{db, inTransaction, statement};

    bool cancelled = false;
    const auto stopping = [cancel] { return cancel && cancel->load(); };
    {
        // Cancelar reaches the engine itself, also in a statement that has given no row yet;
        // the watch goes before the rollback.
        const QueryCancelWatch watch(db, cancel);
        TParams params;
        for (const auto &p : std::as_const(m_parameters))
            params.CreateParam(p.first)->SetAsVariant(p.second);
        // The code lists the query reads as tables, filled inside this transaction; a
        // standby, which creates no table, reads each from a bound array instead.
        QString sql = m_sql;
        QStringList inlined;
        try {
            if (CodeListTables::readOnlyServer(db)) {
                CodeListTables::refuseTablesOfTheDatabase(db, m_sql);
                for (const QString &name : CodeListTables::listParameters(m_sql))
                    inlined << CodeListTables::tableName(name);
                sql = CodeListTables::inlineTables(m_sql, inlined, true);
            } else {
                CodeListTables::expand(db, m_sql, params);
            }
        } catch (const Exception &e) {
            if (stopping())
                return false;
            throw Exception(QStringLiteral("A definição de relatório %1: \"query\" não pôde ser "
                                           "executada: %2")
                                .arg(m_file, e.Message()));
        }
        QSqlQuery &q = statement.emplace(db);
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            throw Exception(
                QStringLiteral("A definição de relatório %1: \"query\" não pôde ser preparada: %2")
                    .arg(m_file, q.lastError().text()));
        // Only the placeholders of the text: a code list may be read through its table alone.
        for (const QString &name : TParams::namesInSql(m_sql))
            if (const TParam *p = params.FindParam(name))
                q.bindValue(QLatin1Char(':') + name, bindable(p->AsVariant()));
        for (const QString &table : std::as_const(inlined)) {
            const TParam *p = params.FindParam(table.mid(int(qstrlen("LISTA_"))));
            const QVariant value = p ? p->AsVariant() : QVariant();
            q.bindValue(QStringLiteral(":QPA_") + table,
                        CodeListTables::listJson(value.isNull() ? QString() : value.toString()));
        }
        if (!q.exec()) {
            if (stopping())
                return false;
            throw Exception(QStringLiteral("A definição de relatório %1: \"query\" falhou: %2")
                                .arg(m_file, q.lastError().text()));
        }
        const QSqlRecord record = q.record();
        QStringList fields;
        for (int c = 0; c < record.count(); ++c)
            fields.append(record.fieldName(c));
        sink.begin(fields);
        QVariantList values;
        values.resize(record.count());
        qint64 rows = 0;
        while (q.next()) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                cancelled = true;
                break;
            }
            for (int c = 0; c < values.size(); ++c)
                values[c] = q.value(c);
            sink.row(values);
            ++rows;
            if (m_progress && (rows & 255) == 0)
                m_progress(rows);
        }
        // A fetch that the stop ended is no failure; any other (Firebird's truncation of a long
        // bound text, for one) must not pass for the end of the rows.
        cancelled = cancelled || stopping();
        if (!cancelled && q.lastError().isValid())
            throw Exception(QStringLiteral("A definição de relatório %1: \"query\" falhou: %2")
                                .arg(m_file, q.lastError().text()));
        if (m_progress)
            m_progress(rows);
        q.finish();
    }
    if (cancelled)
        return false;
    sink.end();
    return true;
}
