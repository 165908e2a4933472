/*
 * Measures and reports for the benchmark programs: timings in nanoseconds are reduced to medians
 * and spreads in milliseconds and laid out as table rows, ours against a reference. The run
 * wrappers nest: runOverConfig adds an option and calls runWith, which parses the command line and
 * hands the body to reportingErrors. The HTTP helpers find where a message ends in a buffer that
 * is still filling. AppServerProcess runs a server as a child process, learns its port from the
 * log and stops it in its destructor.
 */
#include "benchsupport.h"

#include "platform/core/sysutils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sched.h>
#include <sys/prctl.h>

namespace bench {

qsizetype contentLength(const QByteArray &lowerHead)
{
    // The leading line break makes the name match only at the start of a header line, so
    // "x-content-length:" is passed over.
    const qsizetype at = lowerHead.indexOf("\r\ncontent-length:");
    if (at < 0)
        return -1;
    // The search starts past the match's own \r. The last header has none after it when
    // messageSize cuts the head, and then the value runs to the end.
    const qsizetype end = lowerHead.indexOf('\r', at + 2);
    return lowerHead.mid(at + 17, end < 0 ? -1 : end - at - 17).trimmed().toLongLong();
}

qsizetype messageSize(const QByteArray &data)
{
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return -1;
    // The 4 is the blank line's "\r\n\r\n", and max turns a missing length (-1) into an empty
    // body. With the head ending at 34 and a length of 5, the message takes 34 + 4 + 5 = 43 bytes;
    // bytes beyond that are not counted.
    const qsizetype size =
        headEnd + 4 + std::max<qsizetype>(0, contentLength(data.left(headEnd).toLower()));
    return data.size() >= size ? size : -1;
}

// Needs at least one timing. The vector is a copy, so sorting leaves the caller's round order
// alone.
double medianMs(std::vector<qint64> ns)
{
    std::sort(ns.begin(), ns.end());
    // An even count takes the upper of the two middle values: of 4 timings, the third smallest.
    return double(ns[ns.size() / 2]) / 1e6;
}

Spread spreadOf(std::vector<double> values)
{
    // No values give a spread of zeros.
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

Spread spreadMs(const std::vector<qint64> &ns)
{
    std::vector<double> ms;
    for (const qint64 v : ns)
        ms.push_back(double(v) / 1e6);
    return spreadOf(ms);
}

Spread ratioSpread(const std::vector<qint64> &ours, const std::vector<qint64> &reference)
{
    std::vector<double> ratios;
    // Rounds without a partner are ignored, and a reference of zero is skipped so that nothing
    // divides by it. Ours {30, 10} against {20, 10} gives 1.5 and 1.0.
    for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i)
        if (reference[i] > 0)
            ratios.push_back(double(ours[i]) / double(reference[i]));
    return spreadOf(ratios);
}

QString shown(const Spread &s, int decimals)
{
    return QStringLiteral("%1 (%2-%3)")
        .arg(s.median, 0, 'f', decimals)
        .arg(s.low, 0, 'f', decimals)
        .arg(s.high, 0, 'f', decimals);
}

QStringList situationNames()
{
    return {QStringLiteral("Em análise"),
            QStringLiteral("Concluída"),
            QStringLiteral("Concluída com envio de e-mail"),
            QStringLiteral("Concluída com aviso para o fornecedor"),
            QStringLiteral("Em Análise - OL"),
            QStringLiteral("Consolidada"),
            QStringLiteral("Concluída com envio de e-mail - OL"),
            QStringLiteral("Concluída com aviso para o fornecedor - OL")};
}

void offscreenUnlessGiven()
{
    // A variable set to an empty string counts as not given.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

int reportingErrors(const char *program, const std::function<int()> &body)
{
    try {
        return body();
    } catch (const Exception &e) {
        QTextStream(stderr) << program << ": " << e.Message() << '\n';
        return 1;
    }
}

int runWith(const char *program, QCommandLineParser &args, int defaultRounds,
            const QStringList &required, const std::function<int()> &body)
{
    args.addHelpOption();
    args.addOption({QStringLiteral("rounds"),
                    QStringLiteral("Timed rounds per case (%1).").arg(defaultRounds),
                    QStringLiteral("n"), QString::number(defaultRounds)});
    // Parsing happens here, so callers add their options beforehand and the application object
    // must already exist. Help or an unknown option ends the program inside this call.
    args.process(*QCoreApplication::instance());
    QStringList missing;
    for (const QString &name : required)
        if (!args.isSet(name))
            missing << QStringLiteral("--") + name;
    if (!missing.isEmpty()) {
        QTextStream(stderr) << program << ": " << missing.join(QStringLiteral(", "))
                            << (missing.size() > 1 ? " are" : " is") << " required\n";
        return 2;
    }
    return reportingErrors(program, body);
}

int runOverConfig(const char *program, QCommandLineParser &args, int defaultRounds,
                  const std::function<int()> &body)
{
    args.addOption({QStringLiteral("config"), QStringLiteral("The suite configuration."),
                    QStringLiteral("file")});
    return runWith(program, args, defaultRounds, {QStringLiteral("config")}, body);
}

QString ratioCaptions(const QString &ours, const QString &reference)
{
    return QStringLiteral("%1 %2 %3 %4 %5\n")
        .arg(QStringLiteral("step"), -46)
        .arg(ours, 24)
        .arg(reference, 24)
        .arg(QStringLiteral("ratio"), 20)
        .arg(QStringLiteral("goal"), 6);
}

QString ratioRow(const QString &label, const std::vector<qint64> &ours,
                 const std::vector<qint64> &reference, const QString &goal)
{
    // Negative widths align left. The widths must stay equal to those of ratioCaptions, or the
    // columns drift apart.
    return QStringLiteral("%1 %2 %3 %4 %5\n")
        .arg(label, -46)
        .arg(shown(spreadMs(ours)), 24)
        .arg(shown(spreadMs(reference)), 24)
        .arg(shown(ratioSpread(ours, reference)), 20)
        .arg(goal, 6);
}

AppServerProcess::AppServerProcess(QString logName) : m_logName(std::move(logName)) {}

AppServerProcess::~AppServerProcess()
{
    // Asks the server to end first and kills it only after 5 seconds; the last wait collects the
    // killed process.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int AppServerProcess::start(const QString &config, const std::vector<int> &cpus)
{
    const QString log = QFileInfo(config).absoluteDir().filePath(m_logName);
    // A log left by an earlier run could otherwise yield its old port.
    QFile::remove(log);
    m_process.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/qpa-appserver"));
    // Port 0 lets the system pick a free port, which is why it has to be read back from the log.
    m_process.setArguments({QStringLiteral("--config"), config, QStringLiteral("--listen"),
                            QStringLiteral("127.0.0.1:0")});
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(log);
    // A bench killed midway must not leave its server behind.
    m_process.setChildProcessModifier([cpus] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Runs in the child before the server program replaces it, so the server inherits the
        // cores. An empty list leaves the affinity unchanged.
        if (!cpus.empty()) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (const int cpu : cpus)
                CPU_SET(cpu, &set);
            ::sched_setaffinity(0, sizeof set, &set);
        }
    });
    m_process.start();
    if (!m_process.waitForStarted(5000))
        throw Exception(QStringLiteral("cannot start %1: %2")
                            .arg(m_process.program(), m_process.errorString()));
    static const QRegularExpression listening(
        QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QFile file(log);
    for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(20)) {
        if (file.isOpen() || file.open(QIODevice::ReadOnly)) {
            // The log is still growing, so each pass, 20 ms apart, reads it again from the start.
            file.seek(0);
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(file.readAll()));
            if (m.hasMatch())
                return m.captured(1).toInt();
        }
        // Checked after the log is read; a server that has exited ends the wait before the 10
        // seconds are up.
        if (m_process.state() == QProcess::NotRunning)
            break;
    }
    throw Exception(QStringLiteral("qpa-appserver did not start listening; see %1").arg(log));
}

} // namespace bench
