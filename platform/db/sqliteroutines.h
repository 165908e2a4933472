#pragma once

#include "platform/db/db_global.h"

struct sqlite3;
class QSqlDatabase;

// Registers on an SQLite connection the routines that the suite's SQL texts call and SQLite
// lacks: NVLSTR(a, b), the first of its arguments that is not NULL. Returns SQLite's result
// code.
SUITE_DB_EXPORT int registerSqliteRoutines(sqlite3 *db);

// The same on an open QSQLITE connection; throws Exception when it cannot.
SUITE_DB_EXPORT void registerSqliteRoutines(const QSqlDatabase &db);

// The driver's handle of an open QSQLITE connection; throws Exception when there is none.
SUITE_DB_EXPORT sqlite3 *sqliteHandle(const QSqlDatabase &db);

// Turns off SQLite's memory statistics, whose one global lock serialises every thread's
// allocations. Must run before the process opens any SQLite database; true when it took.
SUITE_DB_EXPORT bool disableSqliteMemoryStatistics();
