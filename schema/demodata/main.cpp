// qpa-demodata: creates the suite schema in an empty database and fills it with the demo data.
#include "demodata.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTextStream>

namespace {

// The connection's key in Qt's registry: generate opens the database under this name and main
// removes it by the same name.
const char *const kConnection = "qpa-demodata";

// Returns 0 or throws Exception, which main turns into exit code 1. The size and product options
// are checked before any database or file is touched, so a mistyped --size cannot cost an existing
// file under --replace.
int generate(const QCommandLineParser &args)
{
    const QString sizeName = args.value(QStringLiteral("size"));
    if (sizeName != QLatin1String("small") && sizeName != QLatin1String("large"))
        throw Exception(QStringLiteral("--size is small or large, not %1").arg(sizeName));
    const demodata::Size size =
        sizeName == QLatin1String("large") ? demodata::Size::Large : demodata::Size::Small;
    // Left at zero, products keeps the count of the chosen size.
    demodata::Counts counts;
    if (args.isSet(QStringLiteral("products"))) {
        bool ok = false;
        counts.products = args.value(QStringLiteral("products")).toInt(&ok);
        // Text such as "12x" or a number beyond int leaves ok false. "0" parses well, so it needs
        // the second test: a zero in Counts would mean the size's own number.
        if (!ok || counts.products <= 0)
            throw Exception(QStringLiteral("--products is a positive number, not %1")
                                .arg(args.value(QStringLiteral("products"))));
    }

    // The handle is local so that it is gone, on return or throw, before main removes the
    // connection.
    QSqlDatabase db;
    if (args.isSet(QStringLiteral("sqlite"))) {
        const QString file = args.value(QStringLiteral("sqlite"));
        if (QFileInfo::exists(file)) {
            if (!args.isSet(QStringLiteral("replace")))
                throw Exception(
                    QStringLiteral("%1 exists; give --replace to make it anew").arg(file));
            // SQLite opens an existing file with its tables in place, so the old file has to go
            // before open, which then creates a new one.
            if (!QFile::remove(file))
                throw Exception(QStringLiteral("Cannot remove %1").arg(file));
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(kConnection));
        db.setDatabaseName(file);
        if (!db.open())
            throw Exception(
                QStringLiteral("Cannot create %1: %2").arg(file, db.lastError().text()));
    } else {
        SuiteConfig::instance().load(args.value(QStringLiteral("config")));
        db = TdtmDBGeral::openSuiteDatabase(QLatin1String(kConnection), true);
        // Asked before createSchema, so a database that already has the tables is refused before
        // the schema script or the fill runs.
        if (demodata::hasSuiteSchema(db))
            throw Exception(QStringLiteral("The database already holds the suite's tables; "
                                           "the demo data goes into an empty database only"));
    }

    QTextStream out(stdout);
    QElapsedTimer timer;
    // The time covers the schema and the fill, not the opening of the database.
    timer.start();
    demodata::createSchema(db);
    const auto rows = demodata::fill(db, size, counts);
    for (const auto &c : rows)
        out << c.first << ": " << c.second << " rows\n";
    out << "demo data (" << sizeName << ") written in " << timer.elapsed() << " ms\n";
    db.close();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral(
        "Creates the suite schema and fills it with deterministic demo data: in the database "
        "of a suite configuration (which must hold no suite tables yet), or in a new SQLite "
        "file."));
    args.addHelpOption();
    args.addOption({QStringLiteral("config"),
                    QStringLiteral("Suite configuration naming the database."),
                    QStringLiteral("file")});
    args.addOption({QStringLiteral("sqlite"),
                    QStringLiteral("Write a new SQLite database file instead."),
                    QStringLiteral("file")});
    args.addOption(
        {QStringLiteral("replace"), QStringLiteral("With --sqlite: replace an existing file.")});
    args.addOption({QStringLiteral("size"),
                    QStringLiteral("small (tests, demo) or large (benchmarks)."),
                    QStringLiteral("size"), QStringLiteral("small")});
    args.addOption({QStringLiteral("products"),
                    QStringLiteral("Products to make instead of the size's own (1000000 for the "
                                   "pickers' benchmark)."),
                    QStringLiteral("n")});
    // For --help or an unknown option, process ends the program itself and nothing below runs.
    args.process(app);
    // The two are equal when both options are given or neither is; exactly one must name the
    // target. Wrong usage exits with 2, a failed run with 1.
    if (args.isSet(QStringLiteral("config")) == args.isSet(QStringLiteral("sqlite"))) {
        QTextStream(stderr) << "qpa-demodata: give either --config FILE or --sqlite FILE\n";
        return 2;
    }
    // Stays 1 when generate throws, since the assignment is then never reached.
    int rc = 1;
    try {
        rc = generate(args);
    } catch (const Exception &e) {
        QTextStream(stderr) << "qpa-demodata: " << e.Message() << "\n";
    }
    // Must follow generate, whose handle is destroyed by now; Qt warns when a connection is
    // removed while still in use. If generate threw before opening one, the unknown name is
    // ignored.
    QSqlDatabase::removeDatabase(QLatin1String(kConnection));
    return rc;
}
