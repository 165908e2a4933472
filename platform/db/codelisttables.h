#pragma once

#include "platform/db/db_global.h"
#include "platform/db/params.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Code lists as tables: each code-list parameter that a query reads as a table gets one row
// per code, so the query matches with IN (SELECT ...) or a join whatever the list's length.
//
// Naming rule: the table of parameter NAME is LISTA_NAME, with the one column CODIGO
// (LISTA_L_CDFORNECED for L_CDFORNECED). A list on "T" (all) holds the single row whose
// CODIGO is NULL; an empty list holds no row. A query that names LISTA_NAME gets NAME among
// its parameters even where its text has no :NAME, so it need not bind the list at all:
// Firebird fails a fetch when a bound text is longer than the type it infers for it.
//
// The tables live only in the caller's transaction:
// - SQLite: a virtual table of the connection over the codes held in memory (nothing is
//   written, so a read-only connection or PRAGMA query_only does not matter). It takes the
//   connection's commit and rollback hooks, which nothing else may take, to end its rows
//   with the transaction; a transaction that wrote nothing ends unseen, so fill the tables
//   in each transaction that reads them.
// - PostgreSQL: a temporary table. A READ ONLY transaction may fill one but not create one,
//   so call expand before SET TRANSACTION READ ONLY.
// - Firebird: a global temporary table ON COMMIT DELETE ROWS declared by the schema for each
//   code-list parameter of the screens; a read-only transaction may write it.
// The rows go when the transaction ends, committed or rolled back.
class SUITE_DB_EXPORT CodeListTables
{
public:
    // Codes longer than this match no code column of the suite and are left out.
    static constexpr int MaxCodeLength = 100;

    static QString tableName(const QString &parameter);
    // The distinct codes of a list text, sorted; "T", an empty text and blank segments give
    // none.
    static QStringList codes(const QString &list);

    // The parameter names whose tables the query text names.
    static QStringList listParameters(const QString &sql);
    // Adds to params each parameter whose table the query names (before they are filled).
    static void declare(const QString &sql, TParams &params);
    // Fills the table of every parameter whose table the query text names, from the
    // parameter's value. Throws Exception with the driver's text on a failure, and for a
    // table name the database has for a table of its own (refuseTablesOfTheDatabase).
    static void expand(QSqlDatabase db, const QString &sql, const TParams &params);
    // Throws Exception when a list table the query names is a table or view the database has
    // itself: the list would hide it (on Firebird, be written into it).
    static void refuseTablesOfTheDatabase(QSqlDatabase db, const QString &sql);
    // Creates the table where the backend needs it, empties it and puts in the codes (repeats
    // once, longer ones not at all), and the NULL row for all: no statement on SQLite, one
    // on PostgreSQL (the codes bound as one JSON array), one per 32,000 bytes of codes on
    // Firebird, which has no array type.
    static void fill(QSqlDatabase db, const QString &table, const QStringList &codes,
                     bool all = false);

    // Whether the connection may create no table: a PostgreSQL standby (hot standby).
    static bool readOnlyServer(QSqlDatabase db);
    // For such a connection: the query text with each of these tables as a common table
    // expression over one bound JSON array of its codes, ahead of the text. Placeholders are
    // ? in the order of tables, or :QPA_<table> when named.
    static QString inlineTables(const QString &sql, const QStringList &tables, bool named);
    // The JSON array such a table is bound to: the codes of the list text ("T": the NULL
    // row), or these codes, and null for all.
    static QString listJson(const QString &list);
    static QString codesJson(const QStringList &codes, bool all = false);
};
