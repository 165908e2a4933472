/*
 * Gives SQLite connections the NVLSTR function and gets from a Qt connection the raw handle that
 * SQLite's own calls need. The Qt overload of registerSqliteRoutines() goes through sqliteHandle()
 * and turns a result code into an Exception.
 */
#include "platform/db/sqliteroutines.h"

#include "platform/core/sysutils.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <sqlite3.h>

namespace {

// The chosen value keeps its type: NVLSTR(NULL, 7) gives the integer 7. An empty string is not
// NULL and is returned; when both are NULL, so is the result.
void nvlstr(sqlite3_context *context, int argc, sqlite3_value **argv)
{
    for (int i = 0; i < argc; ++i) {
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL) {
            sqlite3_result_value(context, argv[i]);
            return;
        }
    }
    sqlite3_result_null(context);
}

} // namespace

int registerSqliteRoutines(sqlite3 *db)
{
    // Deterministic, so SQLite may evaluate a call with constant arguments once instead of per
    // row.
    return sqlite3_create_function_v2(db, "NVLSTR", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      nvlstr, nullptr, nullptr, nullptr);
}

sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The type name must be checked before the cast below, which reads the variant's raw data as
    // an sqlite3 pointer.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw Exception(QStringLiteral("The connection %1 is not an SQLite connection")
                            .arg(db.connectionName()));
    sqlite3 *h = *static_cast<sqlite3 *const *>(handle.constData());
    if (!h)
        throw Exception(
            QStringLiteral("The SQLite connection %1 is not open").arg(db.connectionName()));
    return h;
}

void registerSqliteRoutines(const QSqlDatabase &db)
{
    const int rc = registerSqliteRoutines(sqliteHandle(db));
    if (rc != SQLITE_OK)
        throw Exception(
            QStringLiteral("Não foi possível registrar as rotinas da suíte no SQLite: %1")
                .arg(QString::fromUtf8(sqlite3_errstr(rc))));
}

bool disableSqliteMemoryStatistics()
{
    // Refused (SQLITE_MISUSE) once SQLite is initialised: the setting would not take.
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}
