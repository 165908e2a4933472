#pragma once

#include <QCommandLineParser>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace bench {

// The median of timings taken in nanoseconds, in milliseconds.
double medianMs(std::vector<qint64> ns);

// A figure of several rounds: their median, the least and the most.
struct Spread
{
    double median = 0;
    double low = 0;
    double high = 0;
};
// Of timings in nanoseconds, in milliseconds.
Spread spreadMs(const std::vector<qint64> &ns);
// Of plain values.
Spread spreadOf(std::vector<double> values);
// The ratio of two timings taken round by round (ours[i] against reference[i], the same
// round): the median of the rounds' ratios, with their least and most.
Spread ratioSpread(const std::vector<qint64> &ours, const std::vector<qint64> &reference);
// "median (least-most)" with the decimals given.
QString shown(const Spread &s, int decimals = 2);

// The Content-Length of an HTTP head given in lower case; -1 when it names none.
qsizetype contentLength(const QByteArray &lowerHead);

// The size of the whole HTTP message at the start of data, head and body; -1 while it is
// not all there.
qsizetype messageSize(const QByteArray &data);

// The eight situation names the screen sends to GetApuracao.
QStringList situationNames();

// Qt's platform for a bench that shows windows: offscreen unless one is given. Before the
// application object.
void offscreenUnlessGiven();

// Runs a bench's body, turning an Exception into a message on stderr and exit code 1.
int reportingErrors(const char *program, const std::function<int()> &body);

// A bench's run: its own options, then --rounds N, processed; the body runs as
// reportingErrors runs it. 2 when an option of required is not given.
int runWith(const char *program, QCommandLineParser &args, int defaultRounds,
            const QStringList &required, const std::function<int()> &body);
// The same over a suite configuration: --config FILE is required.
int runOverConfig(const char *program, QCommandLineParser &args, int defaultRounds,
                  const std::function<int()> &body);

// A row of ours against a reference, round by round: the label, both figures in ms and
// their ratio with their spreads, and the goal.
QString ratioRow(const QString &label, const std::vector<qint64> &ours,
                 const std::vector<qint64> &reference, const QString &goal);
// The caption row of ratioRow's table.
QString ratioCaptions(const QString &ours, const QString &reference);

// qpa-appserver of this build over a configuration, on a free loopback port; its log goes
// to a file beside the configuration, so that nothing has to read it meanwhile.
class AppServerProcess
{
public:
    explicit AppServerProcess(QString logName);
    ~AppServerProcess();
    AppServerProcess(const AppServerProcess &) = delete;
    AppServerProcess &operator=(const AppServerProcess &) = delete;

    // Starts the server (on these cores alone, when given) and returns the port it listens on.
    int start(const QString &config, const std::vector<int> &cpus = {});

private:
    QString m_logName;
    QProcess m_process;
};

} // namespace bench
