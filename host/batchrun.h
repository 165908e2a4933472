#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Unattended report runs: a module's screen opened without a display, its choices set from
// criteria files and its Save-as pressed, one output file per criteria file.
namespace batch {

// The exit statuses of suite-host in batch mode (README "Unattended runs").
enum Status {
    Written = 0,      // every output was written
    Usage = 2,        // the command line or the configuration cannot be used
    BadCriteria = 3,  // a criteria file is unreadable, malformed, or names what is not there
    Refused = 4,      // the screen refused the choices, with its message
    Failed = 5,       // the report could not be made (definition, database, server, writing)
    Interrupted = 130 // SIGINT or SIGTERM: the run stopped, its file not written
};

struct Options
{
    QString module;        // --run
    QStringList criteria;  // --criteria or --criteria-from, one per run, in their order
    QSet<int> fromReports; // the runs whose criteria come from a report file (--criteria-from)
    QStringList outputs;   // --out, one per run
    QStringList reports;   // --report: once for every run, or once per run
    QStringList titles;    // --title: likewise
    bool printCriteria = false;
};

// Keeps the offscreen platform's remarks about what it cannot do (raise a window, find a
// runtime folder) out of a batch run's stderr, which a scheduler mails to someone.
void quietPlatformMessages();

// Runs the whole call; what it writes goes to stdout, what goes wrong to stderr.
int run(const Options &options);

} // namespace batch
