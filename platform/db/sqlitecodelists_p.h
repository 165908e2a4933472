#pragma once

#include <QByteArray>
#include <QStringList>

struct sqlite3;

// SQLite's code-list tables: an eponymous virtual table per name on the connection, reading
// the codes from memory, so that a list of any length costs no insert and no index build.
// An equality on CODIGO is a hash lookup. The rows go at the rollback or commit of the
// transaction they were filled in (the connection's commit and rollback hooks are taken for
// that); SQLite tells nothing at the commit of a transaction that wrote nothing, so a later
// transaction must fill the table again before it reads it, as CodeListTables::expand does.
namespace sqlitecodelists {

// Makes table (a checked identifier) hold the codes, and the NULL row when all is set.
// Returns SQLite's result code.
int fill(sqlite3 *db, const QString &table, const QStringList &codes, bool all);
// The same from a list's text ("T", empty, or codes joined by "_"), as CodeListTables::codes
// reads it: blank segments and codes longer than maxLength characters left out.
int fillFromList(sqlite3 *db, const QString &table, const QString &list, int maxLength);

} // namespace sqlitecodelists
