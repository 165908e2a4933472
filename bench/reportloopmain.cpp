// qpa-bench-reportloop: the report benches' bare reference run alone in a process of its own,
// so that its memory can be measured as a whole process beside suite-host's run. It links
// Qt Core, Qt SQL and libxlsxwriter, no library of the project.
#include "reportloop.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <stdexcept>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("job"), QStringLiteral("The job, as the report bench saved it."),
                    QStringLiteral("file")});
    args.addOption(
        {QStringLiteral("csv"), QStringLiteral("Writes the CSV file."), QStringLiteral("file")});
    args.addOption(
        {QStringLiteral("xlsx"), QStringLiteral("Writes the XLSX file."), QStringLiteral("file")});
    args.addOption({QStringLiteral("page-cache-kib"),
                    QStringLiteral("SQLite's page cache in KiB; SQLite's default without it."),
                    QStringLiteral("n")});
    args.process(app);
    if (!args.isSet(QStringLiteral("job"))) {
        QTextStream(stderr) << "qpa-bench-reportloop: --job FILE is required\n";
        return 2;
    }
    try {
        reportloop::Job job = reportloop::load(args.value(QStringLiteral("job")));
        job.pageCacheKiB = args.value(QStringLiteral("page-cache-kib")).toInt();
        qint64 rows = 0;
        if (args.isSet(QStringLiteral("csv")))
            rows = reportloop::run(job, reportloop::Output::Csv, args.value(QStringLiteral("csv")));
        else if (args.isSet(QStringLiteral("xlsx")))
            rows =
                reportloop::run(job, reportloop::Output::Xlsx, args.value(QStringLiteral("xlsx")));
        else
            rows = reportloop::run(job);
        QTextStream(stdout) << rows << " rows\n";
        return 0;
    } catch (const std::exception &e) {
        QTextStream(stderr) << "qpa-bench-reportloop: " << e.what() << '\n';
        return 1;
    }
}
