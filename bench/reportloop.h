#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// The report benches' bare reference: a fetch+format loop that shares no code with the
// report machinery. It reads the definition file with Qt's JSON reader, runs its query on
// an SQLite file through Qt SQL alone (code lists as temporary tables of its own), formats
// every cell of the definition's columns as the report shows them (numbers "1.234,56",
// dates "dd/MM/yyyy", codes through their maps) and, where asked, writes the same rows as
// the report's exports: the groups' export columns first, then the page's; CSV in the same
// form (UTF-8 with a byte-order mark, ";", texts and captions in quotes), XLSX straight
// through libxlsxwriter with the subtotals of each group and the grand totals on a sheet
// "Totais"; each file on disk (fsync) before it returns, as the report's. It includes no
// header of the project.
namespace reportloop {

struct Job
{
    QString database;   // the SQLite file
    QString definition; // the report definition file
    QList<QPair<QString, QVariant>> parameters;
    // SQLite's page cache in KiB (PRAGMA cache_size); 0 leaves SQLite's default. Not saved.
    int pageCacheKiB = 0;
};

enum class Output { None, Csv, Xlsx };

// Runs the loop; the rows read. Throws std::runtime_error.
qint64 run(const Job &job, Output output = Output::None, const QString &file = {});

// A job as a JSON file and back, for the loop run alone in a process of its own.
void save(const Job &job, const QString &file);
Job load(const QString &file);

} // namespace reportloop
