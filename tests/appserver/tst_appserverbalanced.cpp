// Two application servers over the PostgreSQL fixture behind nginx, configured by the very
// file that docs/deploy.md gives (docs/nginx-qpa-appserver.conf): 32 clients send ten
// thousand calls through nginx while one server is killed and started again on its port.
// Every call must be answered with the result a lone call gets, and the restarted server
// must take calls again. And docs/qpa-health-watch.sh takes a server that cannot reach its
// database out of nginx's upstream.
#include "appserverfixture.h"

#include "common/testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <unistd.h>

using namespace appserverfixture;

namespace {

// Each client is one thread with one connection of its own, so this is also the number of calls
// under way at once.
constexpr int Clients = 32;
// Calls are numbered from 0 to 9999; the number serves as the JSON-RPC id and picks the method, so
// with a mix of four each method is called 2500 times.
constexpr int Requests = 10000;
constexpr int KillAfter = 3000;          // calls answered before the first server is killed
// The connect and the answer each get this time anew, so one call that has to connect first may
// take up to twice as long.
constexpr int StepTimeoutMs = 15000;     // one connect, or one answer
constexpr int OverallTimeoutMs = 120000; // the whole load; a hang fails instead of blocking
// Caps the texts one client keeps, the server log lines gathered and the failures printed. The
// failures themselves are counted beyond it.
constexpr int FailuresShown = 10;

// The ports of the deploy document's example, replaced by the test's own.
const char BalancerAt[] = "127.0.0.1:8210";
const char FirstServerAt[] = "127.0.0.1:8211";
const char SecondServerAt[] = "127.0.0.1:8212";

struct Call
{
    QString method;
    QJsonArray params;
};

// The order matters: call n uses entry n % 4, and the expected results are stored at the same
// index. Call 6, for instance, takes entry 2, GetFiliAgrupFili.
QList<Call> callMix()
{
    const QJsonArray apuracao = apuracaoArgs(QStringLiteral("T"), QStringLiteral("0001"));
    return {{method("GetParaSupri"), {QStringLiteral("0001")}},
            {method("GetAgrupFilial"), {}},
            {method("GetFiliAgrupFili"), {QStringLiteral("1"), QStringLiteral("T")}},
            {method("GetApuracao"), apuracao}};
}

// The client writes these bytes to its socket unchanged, so they have to be a whole HTTP request.
// The id comes back in the answer, which lets the client tell that the answer belongs to this
// call.
QByteArray requestFor(const Call &call, int id)
{
    return rpcRequest(QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                {QStringLiteral("id"), id},
                                                {QStringLiteral("method"), call.method},
                                                {QStringLiteral("params"), call.params}})
                          .toJson(QJsonDocument::Compact));
}

// nginx with its own prefix, configuration and logs in a temporary folder, on loopback,
// in the foreground; it stops with the test, and dies with it.
class Nginx
{
public:
    // Covers a test that returned early and never reached stop(). Waiting for the end here means
    // nginx no longer uses the folder when the members are destroyed.
    ~Nginx()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Returns an empty string once nginx accepts connections, otherwise the reason it does not.
    // The port must be the one the site listens on; it is used for probing and does not change the
    // configuration.
    QString start(const QString &site, quint16 port)
    {
        const QString program = QStandardPaths::findExecutable(
            QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
        if (program.isEmpty())
            return QStringLiteral("nginx is not installed (scripts/setup.sh installs it)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder for nginx");
        // As root nginx hands its workers to nobody, who must reach the prefix.
        QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ExeGroup |
                                                QFile::ExeOther | QFile::ReadGroup |
                                                QFile::ReadOther);
        const QString prefix = m_dir.path();
        writeFile(prefix + QStringLiteral("/qpa-appserver.conf"), site.toUtf8());
        const QString conf =
            (::geteuid() == 0 ? QStringLiteral("user nobody nogroup;\n") : QString()) +
            QStringLiteral("worker_processes 2;\n"
                           "pid %1/nginx.pid;\n"
                           "error_log %1/error.log warn;\n"
                           "events { worker_connections 1024; }\n"
                           "http {\n"
                           "    log_format balanced '$status $upstream_addr $upstream_status';\n"
                           "    access_log %1/access.log balanced;\n"
                           "    include %1/qpa-appserver.conf;\n"
                           "}\n")
                .arg(prefix);
        writeFile(prefix + QStringLiteral("/nginx.conf"), conf.toUtf8());
        m_process.setProgram(program);
        // With "daemon off" the master stays the process that QProcess started, so its state, its
        // process id and its exit code are those of nginx itself. The -e option sends errors to
        // the folder even before the configuration is read.
        m_process.setArguments({QStringLiteral("-p"), prefix + QLatin1Char('/'),
                                QStringLiteral("-e"), prefix + QStringLiteral("/error.log"),
                                QStringLiteral("-c"), prefix + QStringLiteral("/nginx.conf"),
                                QStringLiteral("-g"), QStringLiteral("daemon off;")});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child between fork and exec; the setting outlives the exec. The kernel then
        // kills the nginx master if the test process dies without running its destructors.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("cannot start nginx: %1").arg(m_process.errorString());
        // A started process does not listen yet, so real connections are tried until one succeeds.
        // Looking at the process state after each failed try reports a rejected configuration at
        // once instead of after the full ten seconds.
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(200))
                return QString();
            if (m_process.state() == QProcess::NotRunning)
                return QStringLiteral("nginx stopped: %1").arg(errorLog());
            QTest::qWait(50);
        }
        return QStringLiteral("nginx does not listen on %1: %2").arg(port).arg(errorLog());
    }

    // Fast shutdown; the exit code, or -1 when it would not stop.
    int stop()
    {
        // A process that has already ended gives its exit code without being signalled, so calling
        // this twice does no harm.
        if (m_process.state() == QProcess::NotRunning)
            return m_process.exitCode();
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000))
            return -1;
        // An end by a signal counts as -1 too, since the exit code means nothing then.
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Its folder: configuration, logs, and what a site's configuration includes.
    QString prefix() const { return m_dir.path(); }
    QString errorLog() const { return QString::fromUtf8(readFile(QStringLiteral("error.log"))); }
    // Each kind of error nginx logged, once: the text after the connection number, up to the
    // client's address.
    QString errorKinds() const
    {
        QStringList kinds;
        // From "[error] 12#12: *7 connect() failed (111: Connection refused) while connecting to
        // upstream, client: ..." the second group takes the text from "connect()" to "upstream".
        // Lines without a connection number, and warnings, do not match.
        static const QRegularExpression kind(
            QStringLiteral("\\[(error|crit|alert)\\] [0-9#]+: \\*[0-9]+ ([^,]*)"));
        for (const QString &line : errorLog().split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = kind.match(line);
            if (m.hasMatch() && !kinds.contains(m.captured(2)))
                kinds.append(m.captured(2));
        }
        return kinds.join(QLatin1Char('\n'));
    }
    // One line per call: status, the servers tried in order, their statuses.
    QStringList accessLog() const
    {
        // The log ends in a newline; skipping empty parts keeps that from adding a line that
        // stands for no call.
        return QString::fromUtf8(readFile(QStringLiteral("access.log")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // Void because QVERIFY leaves the function with a plain return. The file is flushed and closed
    // when f goes out of scope, which is before nginx starts and reads it.
    static void writeFile(const QString &path, const QByteArray &text)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // A file that cannot be opened reads as empty, so the log methods also work before nginx has
    // written anything.
    QByteArray readFile(const QString &name) const
    {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared before the process and therefore destroyed after it: the folder is removed only
    // once the process object is gone.
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Shared by the client threads. The port, the mix and the expected results are filled in before
// the first thread starts and only read from then on, so they need no lock; the atomics are what
// changes during the load.
struct Load
{
    quint16 port = 0;
    QList<Call> mix;
    QList<QJsonObject> expected;
    // The next call number to hand out. It runs past the end: each client stops on drawing a
    // number of 10000 or more, so a full load of 32 clients leaves it at 10032.
    std::atomic<int> next{0};
    // Counts correct answers only. The main thread reads it while the load runs, to decide when to
    // kill the first server.
    std::atomic<int> answered{0};
    // Looked at between calls, so a client still finishes the call it has in hand.
    std::atomic<bool> stop{false};
};

// Each thread writes to its own report, and the main thread reads them after joining, which is why
// plain integers are enough.
struct ClientReport
{
    int answered = 0;
    int failures = 0;
    QStringList failureTexts;
};

// One client on a kept-alive connection to nginx, opened again when nginx says it closes it.
class Client
{
public:
    // Keeps references, so the load and the report must outlive the client. The socket is not made
    // here but in call(), in the thread that uses it.
    Client(Load &load, ClientReport &report) : m_load(load), m_report(report) {}

    // A failed call is not tried again; its number is used up. After a full load the answered
    // calls and the failures therefore add up to the number of requests.
    void run()
    {
        for (;;) {
            const int n = m_load.next++;
            if (n >= Requests || m_load.stop)
                break;
            if (call(n)) {
                ++m_report.answered;
                ++m_load.answered;
            }
        }
    }

private:
    // Returns false so that call() can report and leave in one statement. The connection is
    // dropped because a late answer on it would otherwise be read as the answer to the next call.
    bool fail(const QString &text)
    {
        if (++m_report.failures <= FailuresShown)
            m_report.failureTexts.append(text);
        m_socket.reset();
        return false;
    }

    // Sends one request and blocks until its answer is complete, wrong or overdue. The thread runs
    // no event loop, so the socket is driven by the waitFor functions alone.
    bool call(int n)
    {
        const Call &c = m_load.mix.at(n % m_load.mix.size());
        const QString what = QStringLiteral("call %1 (%2)").arg(n).arg(c.method);
        if (!m_socket) {
            m_socket = std::make_unique<QTcpSocket>();
            m_socket->connectToHost(QHostAddress::LocalHost, m_load.port);
            if (!m_socket->waitForConnected(StepTimeoutMs))
                return fail(
                    QStringLiteral("%1: cannot connect: %2").arg(what, m_socket->errorString()));
            // Bytes left over from an earlier connection must not be put before the first answer
            // on this one.
            m_buffer.clear();
        }
        m_socket->write(requestFor(c, n));

        // One deadline for the whole answer, not one per read, so an answer that trickles in
        // cannot stretch the wait.
        QDeadlineTimer deadline(StepTimeoutMs);
        qsizetype headEnd = -1;
        qsizetype length = 0;
        for (;;) {
            m_buffer += m_socket->readAll();
            if (headEnd < 0 && (headEnd = m_buffer.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = m_buffer.left(headEnd).toLower();
                // The search text is 17 characters long, line break included, so the value starts
                // at at + 17 and ends before the next carriage return. With at = 20 and that
                // return at 40, three characters are taken: " 50" gives 50 after trimming. Without
                // the header the body counts as empty.
                const qsizetype at = head.indexOf("\r\ncontent-length:");
                length = at < 0 ? 0
                                : head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17)
                                      .trimmed()
                                      .toLongLong();
            }
            // The 4 is the blank line that ends the head. With headEnd = 120 and a body of 50
            // bytes, the answer is complete at 174 bytes.
            if (headEnd >= 0 && m_buffer.size() >= headEnd + 4 + length)
                break;
            // Checked only after reading and testing for completeness, so an answer that the other
            // side follows with a close still counts.
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return fail(
                    QStringLiteral("%1: the connection was dropped before the answer").arg(what));
            if (deadline.hasExpired())
                return fail(
                    QStringLiteral("%1: no answer within %2 ms").arg(what).arg(StepTimeoutMs));
            // This wait also sends the request, which write() only put in the socket's buffer. It
            // gets what is left of the deadline, but at least 1 ms; the next round decides whether
            // time is up.
            m_socket->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        const QByteArray head = m_buffer.left(headEnd);
        const QByteArray body = m_buffer.mid(headEnd + 4, length);
        // Takes away just this answer, so the buffer starts at the next one on a kept-alive
        // connection.
        m_buffer.remove(0, headEnd + 4 + length);
        // Done before the answer is judged, since the connection is over whether the answer is
        // right or not; the next call opens a new one.
        if (head.toLower().contains("\r\nconnection: close"))
            m_socket.reset();
        if (!head.startsWith("HTTP/1.1 200 "))
            return fail(QStringLiteral("%1: %2 %3")
                            .arg(what, QString::fromLatin1(head.left(head.indexOf('\r'))),
                                 QString::fromUtf8(body.left(200))));
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        // The id guards against taking another call's answer. A body that is not a JSON object
        // parses to an empty one, has no id and fails here as well.
        if (answer.value(QLatin1String("id")) != QJsonValue(n) ||
            answer.value(QLatin1String("result")).toObject() !=
                m_load.expected.at(n % m_load.mix.size()))
            return fail(QStringLiteral("%1: not the result of a lone call: %2")
                            .arg(what, QString::fromUtf8(body.left(300))));
        return true;
    }

    Load &m_load;
    ClientReport &m_report;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
};

// Takes each occurrence of the server's name followed by a dot in the log as one call served.
int callsServed(const QString &serverLog)
{
    return int(serverLog.count(ServerName + QLatin1Char('.')));
}

} // namespace

// Qt Test runs the slots in the order they are declared. Both tests share the suite and the two
// servers, so the first must leave both running for the second, which puts an nginx of its own in
// front of the first server.
class tst_AppServerBalanced : public QObject
{
    Q_OBJECT

private:
    // Declared first and so destroyed last, after the servers that were given its ini file.
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    std::unique_ptr<AppServerProcess> m_first;
    std::unique_ptr<AppServerProcess> m_second;
    std::unique_ptr<Nginx> m_nginx;
    quint16 m_port = 0;

    // The deploy document's configuration with this test's ports: each port it names must be
    // there exactly once, so that the document and the test cannot part.
    QString siteConfig(quint16 balancer, quint16 first, quint16 second)
    {
        QFile f(testsupport::sourceDir() + QStringLiteral("/docs/nginx-qpa-appserver.conf"));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        QString text = QString::fromUtf8(f.readAll());
        const std::pair<const char *, quint16> ports[] = {
            {BalancerAt, balancer}, {FirstServerAt, first}, {SecondServerAt, second}};
        for (const auto &[example, port] : ports) {
            // Zero or several matches give an empty string, as does an unreadable file; the
            // callers treat that as a failed check.
            if (text.count(QLatin1String(example)) != 1)
                return QString();
            text.replace(QLatin1String(example), QStringLiteral("127.0.0.1:%1").arg(port));
        }
        return text;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        QMap<QString, QVariant> settings =
            testsupport::backendDatabase(QStringLiteral("postgres"), &why);
        QPA_REQUIRE_BACKEND(settings, why);
        // A database connection per worker: two servers, one of them twice, fit the
        // fixture's PostgreSQL whatever the machine's cores (docs/deploy.md).
        settings[QStringLiteral("appserver/workers")] = 8;
        m_suite = std::make_unique<testsupport::SuiteFixture>(settings);
        // Both servers get the same ini file and so the same database, which is what makes an
        // answer from either comparable with the one expected result.
        m_first = std::make_unique<AppServerProcess>(m_suite->iniPath());
        m_second = std::make_unique<AppServerProcess>(m_suite->iniPath());
        for (AppServerProcess *server : {m_first.get(), m_second.get()}) {
            const QString failure = server->start();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }

        // Needs the servers started first, because their ports go into the configuration.
        const QString site = [&] {
            m_port = testsupport::freePort();
            return siteConfig(m_port, m_first->port(), m_second->port());
        }();
        QVERIFY2(!site.isEmpty(), "docs/nginx-qpa-appserver.conf must name each example port once");
        m_nginx = std::make_unique<Nginx>();
        const QString failure = m_nginx->start(site, m_port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase()
    {
        // The pointers are null if initTestCase ended before making the objects. nginx goes first,
        // so it is not left passing calls to servers that have stopped.
        if (m_nginx)
            QCOMPARE(m_nginx->stop(), 0);
        if (m_first)
            QCOMPARE(m_first->stop(), 0);
        if (m_second)
            QCOMPARE(m_second->stop(), 0);
    }

    void everyCallIsAnsweredWhileAServerIsKilledAndRestarted()
    {
        Load load;
        load.port = m_port;
        load.mix = callMix();
        for (const Call &call : std::as_const(load.mix)) {
            const QJsonObject lone =
                rpcCall(m_port, call.method, call.params).value(QLatin1String("result")).toObject();
            // Without this check a call that fails the same way each time would match its own
            // failure throughout the load, and the test would pass.
            QVERIFY2(
                lone.value(QLatin1String("reply")).toObject().value(QLatin1String("ok")).toBool(),
                qPrintable(call.method));
            load.expected.append(lone);
        }

        // Made at full size at once, since the threads hold references to the elements and growing
        // the vector would move them.
        std::vector<ClientReport> reports(Clients);
        QEventLoop loop;
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < Clients; ++c)
            threads.emplace_back([&, c] {
                // The client lives and dies inside the thread, and its socket with it. The index
                // is captured by value because the loop goes on changing it.
                Client(load, reports[size_t(c)]).run();
                // The atomic increment gives the value 32 to exactly one thread, the last. The
                // queued call runs quit() in the main thread, and if the load ends before exec()
                // starts, it waits there instead of being lost.
                if (++finished == Clients)
                    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            });

        // Meanwhile the event loop takes the servers' log lines off their pipes, and kills the
        // first server once enough calls are answered, then starts it again on its port.
        const quint16 firstPort = m_first->port();
        int answeredAtKill = -1;
        int answeredAtRestart = -1;
        QString restartFailure;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            // A value of 0 or more means the kill has happened. It is set before the server is
            // stopped, so no later tick of the timer can kill it again.
            if (answeredAtKill >= 0 || load.answered < KillAfter)
                return;
            answeredAtKill = load.answered;
            m_first->stop(SIGKILL);
            // The port must be the old one, since nginx's configuration names it and is not loaded
            // again.
            restartFailure = m_first->start(
                {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(firstPort)});
            answeredAtRestart = load.answered;
        });
        watch.start(2);
        // Ends the same loop as the last client does, so the loop's end alone does not tell a full
        // load from a timeout; the finished counter does.
        QTimer::singleShot(OverallTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        watch.stop();
        // Read before the clients are told to stop; afterwards clients that gave up early would
        // count as finished too.
        const bool inTime = finished == Clients;
        load.stop = true;
        // Must come before the checks below, as they return on failure: destroying a thread that
        // was not joined ends the program, and the threads still use this function's locals.
        for (std::thread &t : threads)
            t.join();

        QVERIFY2(
            inTime,
            qPrintable(QStringLiteral("the load did not end within %1 ms").arg(OverallTimeoutMs)));
        // Catches a load that ended before the timer saw enough answers; it would have shown
        // nothing about a kill.
        QVERIFY2(answeredAtKill >= 0, "the first server was never killed");
        QVERIFY2(restartFailure.isEmpty(), qPrintable(restartFailure));
        QCOMPARE(m_first->port(), firstPort);

        int answered = 0;
        int failureCount = 0;
        QStringList failures;
        for (const ClientReport &r : reports) {
            answered += r.answered;
            failureCount += r.failures;
            failures += r.failureTexts;
        }
        if (failureCount > 0) {
            // What the servers logged of their failures (a driver's text, say).
            QStringList logged;
            for (AppServerProcess *server : {m_first.get(), m_second.get()})
                for (const QString &line : server->log().split(QLatin1Char('\n')))
                    if (line.contains(QLatin1String(" error ")) && logged.size() < FailuresShown)
                        logged.append(line);
            // Up to 32 clients may bring ten texts each, so the joined list is cut once more.
            QFAIL(qPrintable(QStringLiteral("%1 of %2 calls failed, among them:\n%3\nservers:\n%4"
                                            "\nnginx:\n%5")
                                 .arg(failureCount)
                                 .arg(Requests)
                                 .arg(failures.mid(0, FailuresShown).join(QLatin1Char('\n')),
                                      logged.join(QLatin1Char('\n')), m_nginx->errorKinds())));
        }
        QCOMPARE(answered, Requests);

        // nginx went on to the other server for the calls the killed one did not answer.
        const QStringList lines = m_nginx->accessLog();
        const qsizetype retried = std::count_if(lines.cbegin(), lines.cend(), [](const QString &l) {
            return l.startsWith(QLatin1String("200 ")) && l.contains(QLatin1Char(','));
        });
        // The log reaches back to nginx's start, so the lone calls made before the load are held
        // to this as well.
        const qsizetype refused = std::count_if(lines.cbegin(), lines.cend(), [](const QString &l) {
            return !l.startsWith(QLatin1String("200 "));
        });
        QCOMPARE(refused, 0);

        // The restarted server takes calls again once nginx tries it anew (fail_timeout).
        QDeadlineTimer rejoin(10000);
        int extra = 0;
        while (callsServed(m_first->log()) == 0 && !rejoin.hasExpired()) {
            // The running number is both the id and the index into the mix, as in the load, and
            // each of these answers must match the expected result too.
            const Call &call = load.mix.at(extra % load.mix.size());
            QCOMPARE(rpcCall(m_port, call.method, call.params, extra)
                         .value(QLatin1String("result"))
                         .toObject(),
                     load.expected.at(extra % load.mix.size()));
            ++extra;
            // Waits with the event loop running, so that the server's new log lines are read and
            // the loop's condition can change.
            QTest::qWait(20);
        }
        const int servedAfterRestart = callsServed(m_first->log());
        qInfo("%d calls by %d clients; first server killed after %d answered, listening again "
              "after %d; nginx sent %d call(s) on to the other server; the restarted server "
              "answered %d call(s) (%d after the load)",
              Requests, Clients, answeredAtKill, answeredAtRestart, int(retried),
              servedAfterRestart, extra);
        QVERIFY2(servedAfterRestart > 0, "the restarted server took no call within 10 s");
    }

    // docs/qpa-health-watch.sh in front of a server that cannot reach its database: until
    // the watcher marks it down, nginx passes that server's -32000 answers on; from then on
    // the other server answers every call.
    void theHealthWatcherTakesOutAServerWithoutItsDatabase()
    {
        QMap<QString, QVariant> settings;
        // The settings are copied from the working suite, so that the server differs in the
        // database port below and not in its login or workers.
        for (const char *key : {"database/driver", "database/name", "database/host",
                                "database/user", "database/password_file", "appserver/workers"})
            settings[QLatin1String(key)] = m_suite->value(QLatin1String(key));
        settings[QStringLiteral("database/port")] = testsupport::freePort(); // nothing there
        settings[QStringLiteral("test/database")] = QStringLiteral("none");
        testsupport::SuiteFixture brokenSuite(settings);
        AppServerProcess broken(brokenSuite.iniPath());
        QString failure = broken.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const quint16 port = testsupport::freePort();
        // The order is relied on to the end of the test: index 0 is the working server, index 1
        // the one without its database.
        const quint16 ports[] = {m_first->port(), broken.port()};

        // The upstream's servers in the file the watcher writes, as docs/deploy.md says.
        Nginx nginx;
        QString site = siteConfig(port, ports[0], ports[1]);
        QStringList lines;
        for (const quint16 p : ports) {
            const QString line =
                QStringLiteral("    server 127.0.0.1:%1 max_fails=1 fail_timeout=2s;\n").arg(p);
            // The line must stand in the document exactly so, with its indentation and options; if
            // the document changes, this fails rather than leaving a server listed in both places.
            QVERIFY(site.contains(line));
            site.remove(line);
            lines << line.trimmed();
        }
        // nginx looks up a relative include beside its main configuration file, which is the
        // folder where the file below is written.
        site.replace(QStringLiteral("upstream qpa_appserver {\n"),
                     QStringLiteral("upstream qpa_appserver {\n    include qpa-upstream.conf;\n"));
        const QString upstream = nginx.prefix() + QStringLiteral("/qpa-upstream.conf");
        {
            // The inner block closes the file before nginx starts, which needs it to be there and
            // complete.
            QFile f(upstream);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        }
        failure = nginx.start(site, port);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // A JSON-RPC answer carries either a result or an error, so an answer without a result
        // counts as failed, whichever server gave it.
        const auto failedCalls = [port](int calls) {
            int failed = 0;
            for (int i = 0; i < calls; ++i)
                failed += !rpcCall(port, method("GetAgrupFilial"), {}).contains("result");
            return failed;
        };
        // Shows that the broken server does get calls at first. Without it, the absence of
        // failures later would prove nothing about the watcher.
        QVERIFY(failedCalls(20) > 0);

        QProcess watcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QPA_SERVERS"),
                   QStringLiteral("127.0.0.1:%1 127.0.0.1:%2").arg(ports[0]).arg(ports[1]));
        env.insert(QStringLiteral("QPA_UPSTREAM"), upstream);
        // The reload command is a second, short-lived nginx that finds the running master through
        // the pid file named in the configuration, so it must be given the same prefix and file.
        env.insert(QStringLiteral("QPA_RELOAD"),
                   QStringLiteral("%1 -p %2/ -c %2/nginx.conf -s reload")
                       .arg(QStandardPaths::findExecutable(
                                QStringLiteral("nginx"),
                                {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")}),
                            nginx.prefix()));
        env.insert(QStringLiteral("QPA_EVERY"), QStringLiteral("1"));
        watcher.setProcessEnvironment(env);
        watcher.setProcessChannelMode(QProcess::ForwardedChannels);
        watcher.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        watcher.start(QStringLiteral("sh"),
                      {testsupport::sourceDir() + QStringLiteral("/docs/qpa-health-watch.sh")});
        QVERIFY(watcher.waitForStarted(5000));
        // The checks below return on failure, so the watcher is stopped by the guard on each way
        // out, and before the nginx it watches over is destroyed.
        const auto stopWatcher = qScopeGuard([&watcher] {
            watcher.kill();
            watcher.waitForFinished(5000);
        });
        // Reads the file afresh at each try and looks for the broken server's port, so marking the
        // working server down would not satisfy it.
        const auto marked = [&] {
            QFile f(upstream);
            return f.open(QIODevice::ReadOnly) &&
                   f.readAll().contains(
                       QStringLiteral("server 127.0.0.1:%1 down;").arg(ports[1]).toUtf8());
        };
        QTRY_VERIFY_WITH_TIMEOUT(marked(), 20000);
        // nginx's new workers take over from the old ones within a moment of the reload.
        QTRY_VERIFY_WITH_TIMEOUT(failedCalls(40) == 0, 20000);
        // The wait above ends with the first clean run of 40 calls; this asks for 100 more without
        // a single failure, so a lucky run is not enough.
        QCOMPARE(failedCalls(100), 0);
        QCOMPARE(nginx.stop(), 0);
        QCOMPARE(broken.stop(), 0);
    }
};

// Gives the tests a QCoreApplication, whose event loop the timers and processes need, without
// requiring a display.
QTEST_GUILESS_MAIN(tst_AppServerBalanced)
#include "tst_appserverbalanced.moc"
