// Unattended runs with lists of any length: suite-host with a criteria file that lists every
// supplier of the suite database against suite-host with "all" (the file {}), each a whole run
// of the real binary from its start to its exit, CSV and PDF (goal: every supplier / all <= 1.5).
// Both runs write the same rows, which the bench checks. The reference is the same program on
// the same database and definition, so the ratio is what a list costs on top of "all": the
// supplier lookup the screen reads to check the codes, the picker's answer and the code-list
// table of the query. The two alternate, the first of each round changing, after one warm-up
// run of each, so that neither gets the warmer caches; the ratio is of the medians, with the
// spread of the rounds' own ratios. Also: how long Ctrl+C takes to end a run whose query has
// given no row yet (a count over a huge recursive sequence), from the signal to the exit.
#include "benchsupport.h"
#include "platform/core/sysutils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <vector>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QString hostProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/suite-host");
}

void writeText(const QString &file, const QByteArray &text)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        throw Exception(QStringLiteral("cannot write %1").arg(file));
}

QByteArray readText(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("cannot read %1").arg(file));
    return f.readAll();
}

// Every supplier code of the configuration's database, as a criteria file lists them.
QByteArray everySupplier(const QString &config)
{
    const QSettings ini(config, QSettings::IniFormat);
    QString name = ini.value(QStringLiteral("database/name")).toString();
    if (QFileInfo(name).isRelative())
        name = QFileInfo(config).absoluteDir().filePath(name);
    QByteArray json = "{\"suppliers\": [";
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "suppliers");
        db.setDatabaseName(name);
        if (!db.open())
            throw Exception(db.lastError().text());
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT CDFORNECED FROM FORNECEDOR ORDER BY CDFORNECED")))
            throw Exception(q.lastError().text());
        bool first = true;
        while (q.next()) {
            json += first ? "\n  \"" : ",\n  \"";
            json += q.value(0).toString().toUtf8() + '"';
            first = false;
        }
    }
    QSqlDatabase::removeDatabase("suppliers");
    return json + "\n]}\n";
}

// One whole run of suite-host, in nanoseconds; throws when it does not write its file.
qint64 timedRun(const QString &config, const QString &criteria, const QString &output)
{
    QFile::remove(output);
    QProcess host;
    host.setStandardOutputFile(QProcess::nullDevice());
    host.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    host.start(hostProgram(), {QStringLiteral("--config"), config, QStringLiteral("--run"),
                               QStringLiteral("QPA31400"), QStringLiteral("--criteria"), criteria,
                               QStringLiteral("--out"), output});
    if (!host.waitForFinished(600000) || host.exitStatus() != QProcess::NormalExit ||
        host.exitCode() != 0)
        throw Exception(QStringLiteral("suite-host with %1 failed (status %2)")
                            .arg(criteria)
                            .arg(host.exitCode()));
    const qint64 ns = clock.nsecsElapsed();
    if (!QFile::exists(output))
        throw Exception(QStringLiteral("suite-host did not write %1").arg(output));
    return ns;
}

// The definitions' folder of a copy of the configuration: its database, another folder.
QString configWithReports(const QString &config, const QString &folder, const QString &reports)
{
    const QSettings ini(config, QSettings::IniFormat);
    QByteArray text = "[database]\n";
    for (const QString &key : ini.allKeys()) {
        if (!key.startsWith(QLatin1String("database/")))
            continue;
        QString value = ini.value(key).toString();
        if ((key.endsWith(QLatin1String("/name")) || key.endsWith(QLatin1String("_file"))) &&
            QFileInfo(value).isRelative() && !value.isEmpty())
            value = QFileInfo(config).absoluteDir().filePath(value);
        text += key.mid(9).toUtf8() + '=' + value.toUtf8() + '\n';
    }
    text += "[reports]\nfolder=" + reports.toUtf8() + "\n[user]\nbranch=0001\n";
    text += "[appserver]\nhost=127.0.0.1\nport=1\n";
    const QString file = QDir(folder).filePath(QStringLiteral("cancel.ini"));
    writeText(file, text);
    return file;
}

// From SIGINT to the exit of a run whose query has given no row yet, in nanoseconds.
qint64 timedInterrupt(const QString &config, const QString &criteria, const QString &output)
{
    QProcess host;
    host.setStandardOutputFile(QProcess::nullDevice());
    host.setStandardErrorFile(QProcess::nullDevice());
    host.start(hostProgram(), {QStringLiteral("--config"), config, QStringLiteral("--run"),
                               QStringLiteral("QPA31400"), QStringLiteral("--criteria"), criteria,
                               QStringLiteral("--out"), output});
    if (!host.waitForStarted(10000))
        throw Exception(QStringLiteral("suite-host did not start"));
    // well inside the statement, which alone runs for many minutes
    QThread::msleep(1500);
    if (host.state() != QProcess::Running)
        throw Exception(QStringLiteral("suite-host ended before the signal"));
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(host.processId()), SIGINT);
    if (!host.waitForFinished(120000) || host.exitCode() != 130)
        throw Exception(QStringLiteral("the interrupted run did not end with 130"));
    return clock.nsecsElapsed();
}

double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.setApplicationDescription(QStringLiteral("Unattended runs: every supplier against all"));
    return bench::runOverConfig("qpa-bench-batch", args, 7, [&] {
        const QString config = QFileInfo(args.value(QStringLiteral("config"))).absoluteFilePath();
        const int rounds = std::max(5, args.value(QStringLiteral("rounds")).toInt());
        QTemporaryDir work(
            QFileInfo(config).absoluteDir().filePath(QStringLiteral("batch-XXXXXX")));
        const QString all = work.filePath(QStringLiteral("all.json"));
        const QString every = work.filePath(QStringLiteral("every.json"));
        writeText(all, "{}\n");
        const QByteArray list = everySupplier(config);
        writeText(every, list);
        out() << "Unattended runs of suite-host on " << config << ", " << list.count('"') / 2 - 1
              << " suppliers listed against \"all\"; " << rounds << " rounds, median\n";
        out() << "  format   all (ms)   every supplier (ms)   ratio   rounds' ratios (min..max)\n";
        for (const char *format : {"csv", "pdf"}) {
            const QString outAll = work.filePath(QStringLiteral("all.") + QLatin1String(format));
            const QString outEvery =
                work.filePath(QStringLiteral("every.") + QLatin1String(format));
            timedRun(config, all, outAll);
            timedRun(config, every, outEvery);
            if (QLatin1String(format) == QLatin1String("csv") &&
                readText(outAll) != readText(outEvery))
                throw Exception(QStringLiteral("every supplier listed wrote other rows than all"));
            std::vector<qint64> tAll, tEvery;
            std::vector<double> ratios;
            for (int r = 0; r < rounds; ++r) {
                qint64 a, e;
                if (r % 2 == 0) {
                    a = timedRun(config, all, outAll);
                    e = timedRun(config, every, outEvery);
                } else {
                    e = timedRun(config, every, outEvery);
                    a = timedRun(config, all, outAll);
                }
                tAll.push_back(a);
                tEvery.push_back(e);
                ratios.push_back(double(e) / double(a));
            }
            const double mAll = bench::medianMs(tAll);
            const double mEvery = bench::medianMs(tEvery);
            out() << QStringLiteral("  %1   %2   %3   %4   %5..%6 (goal <= 1.5)\n")
                         .arg(QLatin1String(format), -6)
                         .arg(mAll, 8, 'f', 0)
                         .arg(mEvery, 19, 'f', 0)
                         .arg(mEvery / mAll, 5, 'f', 2)
                         .arg(quantile(ratios, 0), 0, 'f', 2)
                         .arg(quantile(ratios, 1), 0, 'f', 2);
            out().flush();
        }

        const QString reports = work.filePath(QStringLiteral("reports"));
        QDir().mkpath(reports + QStringLiteral("/QPA314"));
        writeText(reports + QStringLiteral("/QPA314/conta.json"),
                  "{\"title\": \"Conta\", \"query\": \"WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL "
                  "SELECT I + 1 FROM N WHERE I < 4000000000) SELECT COUNT(*) AS QT FROM N\"}");
        const QString cancelConfig = configWithReports(config, work.path(), reports);
        std::vector<qint64> stops;
        for (int r = 0; r < rounds; ++r)
            stops.push_back(timedInterrupt(cancelConfig, all, work.filePath("conta.csv")));
        out() << QStringLiteral("Ctrl+C during a query that has given no row: the run ends %1 ms "
                                "after the signal (median; goal: within a second)\n")
                     .arg(bench::medianMs(stops), 0, 'f', 0);
        return 0;
    });
}
