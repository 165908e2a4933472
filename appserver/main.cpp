// qpa-appserver: the suite's application server. One process serves every desktop of an
// installation over JSON-RPC (docs/protocol.md), reading the suite database.
#include "dispatcher.h"
#include "httpserver.h"
#include "rdmrelacfornaf.h"
#include "serverlog.h"
#include "settings.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"
#include "platform/db/replica.h"
#include "platform/db/sqliteroutines.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlDatabase>

#include <csignal>
#include <future>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

int fail(const QString &message, int code)
{
    logLine(message);
    flushLog();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything opens SQLite: its statistics lock would serialise the workers.
    const bool statisticsOff = disableSqliteMemoryStatistics();
    // Signals are taken by sigwait below, so every thread is started with them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qpa-appserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The suite's application server."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The suite configuration file."),
                                          QStringLiteral("file"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Listen at host:port instead of appserver/host and appserver/port "
                       "(port 0: any free port)."),
        QStringLiteral("host:port"));
    parser.addOption(configOption);
    parser.addOption(listenOption);
    parser.process(app);

    ServerSettings settings;
    QString driver;
    QString standby;
    try {
        SuiteConfig &config = SuiteConfig::instance();
        config.load(parser.isSet(configOption) ? parser.value(configOption)
                                               : SuiteConfig::defaultPath());
        settings = ServerSettings::fromConfig(config, parser.value(listenOption));
        driver = config.value(QStringLiteral("database/driver"), QStringLiteral("QSQLITE"));
        if (!QSqlDatabase::isDriverAvailable(driver))
            throw Exception(
                QStringLiteral("O driver de banco de dados %1 não está instalado").arg(driver));
        // A password that cannot be read will not appear later: refuse to start.
        (void)suiteDatabasePassword();
        if (Replica::configured())
            standby = Replica::Target::fromConfig().where();
    } catch (const Exception &e) {
        return fail(e.Message(), 2);
    }

    {
        // A database that is down now may be up for the first request: only warn.
        TdtmDBGeral probe;
        try {
            probe.Open();
        } catch (const Exception &e) {
            logLine(QStringLiteral("warning: the suite database cannot be opened now: %1")
                        .arg(e.Message()));
        }
    }

    // Each open connection takes a descriptor: take what the system allows, and never admit
    // more connections than there are descriptors for (a few are kept for the databases).
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
        const rlim_t spare = rlim_t(64 + 4 * settings.workers);
        if (files.rlim_cur != RLIM_INFINITY &&
            files.rlim_cur < rlim_t(settings.maxConnections) + spare) {
            const int allowed = int(files.rlim_cur > spare ? files.rlim_cur - spare : 1);
            logLine(QStringLiteral("warning: %1 open files allowed; serving %2 connections at most")
                        .arg(qulonglong(files.rlim_cur))
                        .arg(allowed));
            settings.maxConnections = allowed;
        }
    }

    if (!statisticsOff)
        logLine(QStringLiteral("warning: SQLite's memory statistics could not be turned off; "
                               "the workers will wait on its lock"));

    Dispatcher dispatcher;
    dispatcher.publish(makeRdmRelacFornAF(settings.maxListCodes));
    HttpServer server(settings, dispatcher);
    const int port = server.bind();
    if (port <= 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(settings.host).arg(settings.port),
                    1);
    const QString where = settings.host.contains(QLatin1Char(':'))
                              ? QStringLiteral("[%1]:%2").arg(settings.host).arg(port)
                              : QStringLiteral("%1:%2").arg(settings.host).arg(port);
    logLine(QStringLiteral("listening on %1 (database %2, %3 connections at most, %4 workers)")
                .arg(where, driver)
                .arg(settings.maxConnections)
                .arg(settings.workers));
    if (!standby.isEmpty())
        logLine(
            QStringLiteral("the methods read from the standby %1 while it keeps up").arg(standby));
    Replica::setWarning([](const QString &text) { logLine(QStringLiteral("warning: ") + text); });

    std::atomic<bool> stopped{false};
    std::promise<bool> served;
    std::future<bool> done = served.get_future();
    std::thread serving([&] {
        served.set_value(server.serve());
        if (!stopped)
            ::kill(::getpid(), SIGTERM); // wakes the wait below
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopped = true;
    logLine(QStringLiteral("stopping (%1): draining for %2 ms at most")
                .arg(signal == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"))
                .arg(settings.drainMs));
    server.shutdown();
    // A method still running at the drain deadline (a query that never ends) does not keep
    // the process: its client is told nothing more either way.
    if (done.wait_for(std::chrono::milliseconds(settings.drainMs + 3000)) !=
        std::future_status::ready) {
        logLine(QStringLiteral("warning: calls still running at the end of the drain time; "
                               "stopped without them"));
        flushLog();
        std::_Exit(0);
    }
    serving.join();
    logLine(QStringLiteral("stopped"));
    flushLog();
    return done.get() ? 0 : 1;
}
