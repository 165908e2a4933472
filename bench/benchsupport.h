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

// The Content-Length of an HTTP head given in lower case; -1 when it names none.
qsizetype contentLength(const QByteArray &lowerHead);

// The size of the whole HTTP message at the start of data, head and body; -1 while it is
// not all there.
qsizetype messageSize(const QByteArray &data);

// The eight situation names the screen sends to GetApuracao.
QStringList situationNames();

// Runs a bench's body, turning an Exception into a message on stderr and exit code 1.
int reportingErrors(const char *program, const std::function<int()> &body);

// A bench over a suite configuration: the bench's own options, then --config FILE (required)
// and --rounds N, processed; the body runs as reportingErrors runs it. 2 without --config.
int runOverConfig(const char *program, QCommandLineParser &args, int defaultRounds,
                  const std::function<int()> &body);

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
