#pragma once

#include <QList>
#include <QPair>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The suite database's schema scripts and its demo data. Everything is deterministic: the
// same size gives the same rows on every database.
namespace demodata {

enum class Size {
    Small, // a dozen branches, tens of suppliers, hundreds of products: tests and make run
    Large, // 100 000 suppliers and 200 000 products: benchmarks
};

// The schema script for a Qt driver (QSQLITE, QIBASE, QPSQL); throws Exception for others.
QString schemaScript(const QString &driver);

// The statements of a script: comments dropped, split at the terminator, which
// "SET TERM new old" changes; dollar-quoted bodies are kept whole.
QStringList splitStatements(const QString &script);

// True when the database already holds the suite's tables.
bool hasSuiteSchema(const QSqlDatabase &db);

// Runs the schema script of the connection's driver. Throws Exception with the driver's text.
void createSchema(QSqlDatabase &db);

// Counts that replace those of the size where set (above zero).
struct Counts
{
    int products = 0;
};

// Fills every table of the schema in one transaction and returns the rows per table, in
// the order of filling. Throws Exception with the driver's text.
QList<QPair<QString, int>> fill(QSqlDatabase &db, Size size, const Counts &counts = {});

} // namespace demodata
