// Clients that try to take the application server over: slow ones that renew their
// connections, thousands of connections from one address that send a header a byte at a
// time, bodies that never end, a request line of 70 KB, a form-encoded body. After each, or
// while it goes on, a normal client's call (from another loopback address) is answered: the
// server costs such clients no worker, bounded memory and no more than their address's
// share of the connections. Times are asserted only as "answered", speed belongs to the
// benchmarks.
#include "appserverfixture.h"

#include "common/testsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace appserverfixture;

namespace {

constexpr int SlowConnections = 1000;
// What one address may hold at the default limit, and the connections it tries.
constexpr int AddressShare = 256;
constexpr int CrowdOfOneAddress = 2100;

// The hostile clients' address, and the normal client's.
const char *const Crowd = "127.0.0.1";
const QHostAddress Desk(QStringLiteral("127.0.0.2"));

// The call of a normal client: the assessments of the central branch, answered in full.
QJsonObject normalCall(quint16 port, const QHostAddress &from = Desk)
{
    const QJsonObject request{{"jsonrpc", "2.0"},
                              {"id", 1},
                              {"method", method("GetApuracao")},
                              {"params", apuracaoArgs("T", "0001")}};
    return httpExchange(port, rpcRequest(QJsonDocument(request).toJson(QJsonDocument::Compact)),
                        5000, from)
        .json();
}

bool normalCallAnswered(quint16 port)
{
    const QJsonObject answer = normalCall(port);
    if (!answer.contains(QLatin1String("result")))
        qWarning("no result: %s", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
    return replyOf(answer).value(QLatin1String("ok")).toBool() && !answerRows(answer).isEmpty();
}

// Plain blocking sockets, so that a thousand of them cost the test no event loop.
int openSocket(quint16 port, const char *from = Crowd)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Whether the server has closed its side: an end of stream or a reset, not "nothing yet".
bool closedByServer(int fd)
{
    char c[512];
    for (;;) {
        const ssize_t n = ::recv(fd, c, sizeof c, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// Clients that open connections, start a request and then send one byte at a time, opening
// a new connection for each one the server closes, on a thread of their own, for a bounded
// time.
class Slowloris
{
public:
    Slowloris(quint16 port, int connections, QByteArray start, int intervalMs, int durationMs)
        : m_thread([=, this] { run(port, connections, start, intervalMs, durationMs); })
    {
    }
    ~Slowloris()
    {
        m_stop = true;
        m_thread.join();
    }
    int renewed() const { return m_renewed; }

private:
    void run(quint16 port, int connections, const QByteArray &start, int intervalMs, int durationMs)
    {
        std::vector<int> fds;
        const auto open = [&] {
            const int fd = openSocket(port);
            if (fd >= 0 && !sendAll(fd, start)) {
                ::close(fd);
                return -1;
            }
            return fd;
        };
        for (int i = 0; i < connections; ++i)
            fds.push_back(open());
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
        while (!m_stop && std::chrono::steady_clock::now() < until) {
            for (int &fd : fds) {
                if (fd < 0 || closedByServer(fd) || !sendAll(fd, "a")) {
                    if (fd >= 0)
                        ::close(fd);
                    fd = open();
                    ++m_renewed;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_renewed{0};
    std::thread m_thread;
};

qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class tst_AppServerHostile : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    std::unique_ptr<AppServerProcess> m_server;

    quint16 port() const { return m_server->port(); }

private Q_SLOTS:
    void initTestCase()
    {
        // A thousand connections and the test's own need more descriptors than a login shell
        // usually allows; the server, started from here, takes the same limit.
        rlimit files{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
        const rlim_t wanted = rlim_t(CrowdOfOneAddress + 2 * SlowConnections);
        if (files.rlim_max != RLIM_INFINITY && files.rlim_max < wanted)
            QSKIP(qPrintable(QStringLiteral("this system allows %1 open files; the test needs %2")
                                 .arg(qulonglong(files.rlim_max))
                                 .arg(qulonglong(wanted))));
        files.rlim_cur = std::max(files.rlim_cur, wanted);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);

        // The header time is long enough for the thousand connections to be open at once.
        m_suite = std::make_unique<testsupport::SuiteFixture>(
            QMap<QString, QVariant>{{QStringLiteral("appserver/header_timeout_ms"), 8000},
                                    {QStringLiteral("appserver/body_timeout_ms"), 2000},
                                    {QStringLiteral("appserver/keepalive_ms"), 2000}});
        m_server = std::make_unique<AppServerProcess>(m_suite->iniPath());
        const QString failure = m_server->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(normalCallAnswered(port()));
    }

    void slowlorisRenewingItsConnections()
    {
        // A server that cuts a header after a second, and more slow clients than it has
        // workers, each renewing its connection as soon as the server cuts it.
        testsupport::SuiteFixture suite({{QStringLiteral("appserver/header_timeout_ms"), 1000}});
        AppServerProcess server(suite.iniPath());
        const QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        int renewed = 0;
        {
            Slowloris slowloris(server.port(), 200, "POST /rpc HTTP/1.1\r\nX-Slow: ", 200, 5000);
            QThread::msleep(300);
            for (int i = 0; i < 20; ++i) {
                QVERIFY2(normalCallAnswered(server.port()), qPrintable(QString::number(i)));
                QThread::msleep(200);
            }
            renewed = slowloris.renewed();
        }
        QVERIFY2(renewed >= 200, qPrintable(QString::number(renewed)));
        QVERIFY(normalCallAnswered(server.port()));
        QCOMPARE(server.stop(), 0);
    }

    // One address opens more slow connections than the server has slots: it keeps its
    // share, the rest are told at once that its slots are taken, and every other desktop is
    // answered meanwhile.
    void oneAddressHoldsItsShareAndOthersAreAnswered()
    {
        std::vector<int> fds;
        auto closeAll = qScopeGuard([&fds] {
            for (const int fd : fds)
                ::close(fd);
        });
        for (int i = 0; i < CrowdOfOneAddress; ++i) {
            const int fd = openSocket(port());
            QVERIFY2(fd >= 0, qPrintable(QString::number(i)));
            fds.push_back(fd);
            sendAll(fd, "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Le");
        }
        QThread::msleep(300);
        int open = 0;
        int told = 0;
        for (const int fd : fds) {
            char answer[1024] = {};
            const ssize_t n = ::recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT);
            if (n > 0 && QByteArray(answer).startsWith("HTTP/1.1 503") &&
                QByteArray(answer).contains("\"code\":-32001"))
                ++told;
            else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                ++open;
        }
        QCOMPARE(open, AddressShare);
        QCOMPARE(told, CrowdOfOneAddress - AddressShare);
        for (int i = 0; i < 20; ++i)
            QVERIFY2(normalCallAnswered(port()), qPrintable(QString::number(i)));
        // The crowd's own address is told so too.
        const QJsonObject refused = normalCall(port(), QHostAddress(QLatin1String(Crowd)));
        QCOMPARE(refused.value("error").toObject().value("code").toInt(), -32001);
        QVERIFY2(refused.value("error").toObject().value("message").toString().contains(
                     QStringLiteral("%1 conexões").arg(AddressShare)),
                 QJsonDocument(refused).toJson().constData());
        for (const int fd : fds)
            sendAll(fd, "n");
        QVERIFY(normalCallAnswered(port()));
    }

    // A trusted proxy (the nginx in front of the servers) is every desktop at once: its
    // address takes any number of connections, up to the server's own limit.
    void aTrustedProxyHoldsAThousandSlowConnections()
    {
        testsupport::SuiteFixture suite(
            {{QStringLiteral("appserver/header_timeout_ms"), 8000},
             {QStringLiteral("appserver/trusted_proxies"), QStringLiteral("10.9.9.9, 127.0.0.1")}});
        AppServerProcess server(suite.iniPath());
        const QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        std::vector<int> fds;
        auto closeAll = qScopeGuard([&fds] {
            for (const int fd : fds)
                ::close(fd);
        });
        for (int i = 0; i < SlowConnections; ++i) {
            const int fd = openSocket(server.port());
            QVERIFY2(fd >= 0, qPrintable(QString::number(i)));
            fds.push_back(fd);
            QVERIFY(sendAll(fd, "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Le"));
        }
        // Every one of them is held open by the server, none is told it is busy ...
        QThread::msleep(300);
        int open = 0;
        for (const int fd : fds)
            open += !closedByServer(fd);
        QCOMPARE(open, SlowConnections);
        // ... and normal calls are answered meanwhile.
        for (int i = 0; i < 20; ++i)
            QVERIFY2(normalCallAnswered(server.port()), qPrintable(QString::number(i)));
        for (const int fd : fds)
            QVERIFY(sendAll(fd, "n"));
        QVERIFY(normalCallAnswered(server.port()));
        // Requests under way would be waited for at the stop.
        for (const int fd : fds)
            ::close(fd);
        fds.clear();
        QCOMPARE(server.stop(), 0);
    }

    // Bodies announced at the limit and never finished hold what has arrived of them, not
    // what they announce, and end at the body time.
    void bodiesNeverFinished()
    {
        constexpr int Clients = 300;
        std::vector<int> fds;
        auto closeAll = qScopeGuard([&fds] {
            for (const int fd : fds)
                ::close(fd);
        });
        const QByteArray start =
            "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" +
            QByteArray(1024, ' ');
        // From three addresses: each within its share.
        const auto openAll = [&] {
            for (int i = 0; i < Clients; ++i) {
                const int fd = openSocket(port(), i % 3 == 0   ? "127.0.0.10"
                                                  : i % 3 == 1 ? "127.0.0.11"
                                                               : "127.0.0.12");
                if (fd < 0 || !sendAll(fd, start))
                    return false;
                fds.push_back(fd);
            }
            QThread::msleep(300);
            return true;
        };
        // A first round, given up, warms the server's heap: what is measured is what the
        // connections hold, not the allocator's first touch of its pages (most of the growth
        // under the sanitizers).
        QVERIFY(openAll());
        for (const int fd : fds)
            ::close(fd);
        fds.clear();
        QThread::msleep(500);
        const qint64 before = residentKiB(m_server->processId());
        QVERIFY(before > 0);
        QVERIFY(openAll());
        QVERIFY(normalCallAnswered(port()));
        const qint64 held = residentKiB(m_server->processId()) - before;
        qInfo("%lld KiB held by %d unfinished bodies", held, Clients);
        // 64 KiB of read buffer and the kilobyte sent, with room for the allocator.
        QVERIFY2(held < Clients * 128,
                 qPrintable(QStringLiteral("%1 KiB for %2 connections").arg(held).arg(Clients)));

        // At the body time each is answered 408 and closed.
        QThread::msleep(2500);
        int closed = 0;
        for (const int fd : fds)
            closed += closedByServer(fd);
        QCOMPARE(closed, Clients);
        QVERIFY(normalCallAnswered(port()));
    }

    void requestLineOf70KB()
    {
        const QByteArray raw = "POST /rpc?" + QByteArray(70 * 1024, 'a') +
                               " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
        const HttpAnswer answer = httpExchange(port(), raw);
        QCOMPARE(answer.status, 414);
        QCOMPARE(answer.json().value("error").toObject().value("code").toInt(), -32003);
        QVERIFY(normalCallAnswered(port()));
    }

    void formEncodedBody_data()
    {
        QTest::addColumn<bool>("throughCurl");
        QTest::newRow("raw") << false;
        QTest::newRow("curl -d") << true; // sends Expect: 100-continue for a body this size
    }

    // A body of 20 KB under the form type that curl -d sends is a call like any other.
    void formEncodedBody()
    {
        QFETCH(bool, throughCurl);
        const QByteArray body =
            R"({"jsonrpc":"2.0","id":5,"method":"Qpa31400.rdmRelacFornAF.GetParaSupri",)" +
            QByteArray(20 * 1024, ' ') + R"("params":["0001"]})";
        QByteArray answerBody;
        if (throughCurl) {
            const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
            QVERIFY2(!curl.isEmpty(), "curl is not installed");
            QProcess process;
            process.start(curl, {QStringLiteral("-s"), QStringLiteral("--max-time"),
                                 QStringLiteral("10"), QStringLiteral("-d"), QStringLiteral("@-"),
                                 QStringLiteral("http://127.0.0.1:%1/rpc").arg(port())});
            QVERIFY(process.waitForStarted(5000));
            process.write(body);
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished(15000));
            QCOMPARE(process.exitCode(), 0);
            answerBody = process.readAllStandardOutput();
        } else {
            const HttpAnswer answer = httpExchange(
                port(), "POST /rpc HTTP/1.1\r\nHost: x\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\n\r\n" + body);
            QCOMPARE(answer.status, 200);
            answerBody = answer.body;
        }
        const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();
        QCOMPARE(answer.value("id").toInt(), 5);
        QCOMPARE(answerRows(answer).size(), 1);
        QVERIFY(normalCallAnswered(port()));
    }

    // Every refused request leaves a line; nobody reads the server's stderr meanwhile (the
    // pipe holds 64 KiB). Writing the log must not hold up the answers.
    void logReadTooSlowlyStallsNothing()
    {
        testsupport::SuiteFixture suite;
        AppServerProcess server(suite.iniPath());
        const QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Spread over addresses, so that no share fills before the server sees the closes.
        static const char *const from[] = {"127.0.0.20", "127.0.0.21", "127.0.0.22", "127.0.0.23",
                                           "127.0.0.24", "127.0.0.25", "127.0.0.26", "127.0.0.27"};
        for (int i = 0; i < 2000; ++i) {
            const int fd = openSocket(server.port(), from[i % 8]);
            QVERIFY(fd >= 0);
            sendAll(fd, "GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n");
            ::close(fd);
        }
        QVERIFY(normalCallAnswered(server.port()));
        QVERIFY(server.log().count(QLatin1String("status=404")) > 1000);
        QCOMPARE(server.stop(), 0);
    }

    void cleanupTestCase()
    {
        if (m_server)
            QCOMPARE(m_server->stop(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_AppServerHostile)
#include "tst_appserverhostile.moc"
