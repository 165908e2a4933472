// The application server under the load of a whole office: 32 clients, each on one
// kept-alive connection, send ten thousand calls of the
// screen's four methods at once. Every call must get the very result a lone call gets, no
// connection may be dropped or refused, and the server must go on answering afterwards.
// Latency and throughput are printed, not judged: speed goals belong to the benchmarks.
#include "appserverfixture.h"

#include "common/testsupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

using namespace appserverfixture;

namespace {

constexpr int Clients = 32; // an office of desktops, each calling as fast as it can
constexpr int Requests = 10000;
constexpr int StepTimeoutMs = 10000;       // one connect, or one answer
constexpr int OverallTimeoutMs = 40000;    // the whole load; a hang fails instead of blocking
constexpr int RequestsPerConnection = 100; // after which the server closes a kept connection
constexpr int FailuresShown = 10;

struct Call
{
    QString method;
    QJsonArray params;
    bool rows; // whether the small demo database has rows for it
};

// What a morning of screens sends over the small demo database: a purchasing-parameter load
// per screen opened, and grouping, branch and assessment searches with every kind of code
// list; some of the lists unsorted or repeated, as a picker may leave them.
QList<Call> callMix()
{
    QList<Call> mix;
    const auto add = [&mix](int times, const QString &method, const QJsonArray &params, bool rows) {
        for (int i = 0; i < times; ++i)
            mix.append({method, params, rows});
    };
    add(1, method("GetParaSupri"), {"0001"}, true);
    add(1, method("GetParaSupri"), {"0004"}, true);
    add(1, method("GetParaSupri"), {"0009"}, false); // a central branch without parameters
    add(5, method("GetAgrupFilial"), {}, true);
    add(2, method("GetFiliAgrupFili"), {"1", "T"}, true);
    add(2, method("GetFiliAgrupFili"), {"0000000003", "_001_002_003_004_005_"}, true);
    add(1, method("GetFiliAgrupFili"), {" 2", "_001_"}, true);
    add(1, method("GetFiliAgrupFili"), {"4", "_005__004_005_"}, true);
    add(1, method("GetFiliAgrupFili"), {"5", "T"}, false); // a grouping without branches
    add(3, method("GetApuracao"), apuracaoArgs("T", "0001"), true);
    add(2, method("GetApuracao"), apuracaoArgs("_000000000001_000000000002_", "0001"), true);
    add(2, method("GetApuracao"),
        apuracaoArgs("_000000000007_000000000003_000000000004_000000000006_", "0004"), true);
    add(1, method("GetApuracao"), apuracaoArgs("T", "0012"), true);
    add(1, method("GetApuracao"), apuracaoArgs("_000000000002_", "0007"), true);
    return mix;
}

QByteArray requestFor(const Call &call, int id)
{
    return rpcRequest(QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                {QStringLiteral("id"), id},
                                                {QStringLiteral("method"), call.method},
                                                {QStringLiteral("params"), call.params}})
                          .toJson(QJsonDocument::Compact));
}

int rowCount(const QJsonObject &result)
{
    return int(result.value(QLatin1String("reply"))
                   .toObject()
                   .value(QLatin1String("packet"))
                   .toObject()
                   .value(QLatin1String("rows"))
                   .toArray()
                   .size());
}

// One HTTP answer off a connection that may carry more: complete, or cut off by the
// connection's end, or neither within the step time.
struct Answer
{
    bool complete = false;
    bool dropped = false;
    QByteArray head;
    QByteArray body;
};

Answer readAnswer(QTcpSocket &socket, QByteArray &buffer)
{
    Answer answer;
    QDeadlineTimer deadline(StepTimeoutMs);
    qsizetype headEnd = -1;
    qsizetype length = 0;
    for (;;) {
        buffer += socket.readAll();
        if (headEnd < 0 && (headEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray head = buffer.left(headEnd).toLower();
            const qsizetype at = head.indexOf("\r\ncontent-length:");
            length = at < 0 ? 0
                            : head.mid(at + 17, head.indexOf('\r', at + 2) - at - 17)
                                  .trimmed()
                                  .toLongLong();
        }
        if (headEnd >= 0 && buffer.size() >= headEnd + 4 + length)
            break;
        if (socket.state() != QAbstractSocket::ConnectedState) {
            answer.dropped = true;
            return answer;
        }
        if (deadline.hasExpired())
            return answer;
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    answer.complete = true;
    answer.head = buffer.left(headEnd);
    answer.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    return answer;
}

// What the clients share: the calls to make, their expected results, and the counter that
// hands out the next call, so that exactly Requests calls are made in all.
struct Load
{
    quint16 port = 0;
    QList<Call> mix;
    QList<QJsonObject> expected; // the result of a lone call of each mix entry
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::latch everyClientServed{Clients};
};

struct ClientReport
{
    std::vector<qint64> latencyNs;
    int connections = 0;
    QList<int> requestsOnClosedConnections; // per connection the server announced to close
    int failures = 0;
    QStringList failureTexts;
};

// One client: a kept-alive HTTP/1.1 connection, opened again only after the server said
// it closes it.
class Client
{
public:
    Client(Load &load, ClientReport &report) : m_load(load), m_report(report) {}

    void run()
    {
        // Every client has its first answer before any goes on, and keeps its connection for
        // the next call: the server holds all of them at once.
        callNumber(m_load.next++);
        m_load.everyClientServed.arrive_and_wait();
        for (;;) {
            const int n = m_load.next++;
            if (n >= Requests || m_load.stop)
                break;
            callNumber(n);
        }
    }

private:
    void fail(const QString &text)
    {
        if (++m_report.failures <= FailuresShown)
            m_report.failureTexts.append(text);
        if (m_socket)
            m_socket->abort();
        m_socket.reset();
    }

    bool connectIfNeeded()
    {
        if (m_socket) {
            if (m_socket->state() == QAbstractSocket::ConnectedState)
                return true;
            fail(QStringLiteral("the server dropped a kept-alive connection after %1 call(s)")
                     .arg(m_onConnection));
            return false;
        }
        m_socket = std::make_unique<QTcpSocket>();
        m_socket->connectToHost(QHostAddress::LocalHost, m_load.port);
        if (!m_socket->waitForConnected(StepTimeoutMs)) {
            fail(QStringLiteral("cannot connect: %1").arg(m_socket->errorString()));
            return false;
        }
        ++m_report.connections;
        m_onConnection = 0;
        m_buffer.clear();
        return true;
    }

    void callNumber(int n)
    {
        if (!connectIfNeeded())
            return;
        const qsizetype which = n % m_load.mix.size();
        const Call &call = m_load.mix.at(which);
        const QString what = QStringLiteral("call %1 (%2)").arg(n).arg(call.method);
        QElapsedTimer clock;
        clock.start();
        m_socket->write(requestFor(call, n));

        const Answer got = readAnswer(*m_socket, m_buffer);
        if (got.dropped) {
            fail(QStringLiteral("%1: the connection was dropped before the answer, after %2 "
                                "call(s) on it")
                     .arg(what)
                     .arg(m_onConnection));
            return;
        }
        if (!got.complete) {
            fail(QStringLiteral("%1: no answer within %2 ms").arg(what).arg(StepTimeoutMs));
            return;
        }
        m_report.latencyNs.push_back(clock.nsecsElapsed());
        ++m_onConnection;

        const QByteArray &head = got.head;
        const QByteArray &body = got.body;
        const bool closing = head.toLower().contains("\r\nconnection: close");
        if (!head.startsWith("HTTP/1.1 200 ")) {
            fail(QStringLiteral("%1: %2 %3")
                     .arg(what, QString::fromLatin1(head.left(head.indexOf('\r'))),
                          QString::fromUtf8(body.left(200))));
            return;
        }
        const QJsonObject answer = QJsonDocument::fromJson(body).object();
        if (answer.value(QLatin1String("id")) != QJsonValue(n) ||
            answer.value(QLatin1String("result")).toObject() != m_load.expected.at(which) ||
            answer.contains(QLatin1String("error"))) {
            fail(QStringLiteral("%1: not the result of a lone call: %2")
                     .arg(what, QString::fromUtf8(body.left(300))));
            return;
        }
        if (closing) {
            m_report.requestsOnClosedConnections.append(m_onConnection);
            m_socket->abort();
            m_socket.reset();
        }
    }

    Load &m_load;
    ClientReport &m_report;
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
    int m_onConnection = 0;
};

double percentileMs(const std::vector<qint64> &sorted, double p)
{
    const size_t i = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
    return double(sorted.at(i)) / 1e6;
}

} // namespace

class tst_AppServerLoad : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    std::unique_ptr<AppServerProcess> m_server;
    QList<Call> m_mix;
    QList<QJsonObject> m_expected;

    // One lone call of every entry of the mix, each on a connection of its own.
    QList<QJsonObject> loneResults()
    {
        QList<QJsonObject> results;
        for (const Call &call : std::as_const(m_mix))
            results.append(rpcCall(m_server->port(), call.method, call.params)
                               .value(QLatin1String("result"))
                               .toObject());
        return results;
    }

    // Lets the connections of earlier calls leave their workers, so that every slot is free.
    static void settle() { QThread::msleep(300); }

private Q_SLOTS:
    void initTestCase()
    {
        // The small demo database and the server's own limits, which admit the whole office.
        m_suite = std::make_unique<testsupport::SuiteFixture>();
        m_server = std::make_unique<AppServerProcess>(m_suite->iniPath());
        const QString failure = m_server->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString log = m_server->log();
        static const QRegularExpression limit(QStringLiteral("(\\d+) connections at most"));
        const QRegularExpressionMatch m = limit.match(log);
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= Clients, qPrintable(log));

        m_mix = callMix();
        m_expected = loneResults();
        for (qsizetype i = 0; i < m_mix.size(); ++i) {
            const QJsonObject &result = m_expected.at(i);
            const QString what =
                m_mix.at(i).method + QLatin1Char(' ') +
                QString::fromUtf8(QJsonDocument(m_mix.at(i).params).toJson(QJsonDocument::Compact));
            QVERIFY2(
                result.value(QLatin1String("reply")).toObject().value(QLatin1String("ok")).toBool(),
                qPrintable(what));
            QVERIFY2((rowCount(result) > 0) == m_mix.at(i).rows, qPrintable(what));
        }
    }

    void cleanupTestCase()
    {
        if (m_server)
            QCOMPARE(m_server->stop(), 0);
    }

    void everyConcurrentCallGetsTheResultOfALoneCall()
    {
        Load load;
        load.port = m_server->port();
        load.mix = m_mix;
        load.expected = m_expected;
        std::vector<ClientReport> reports(Clients);

        settle();

        QEventLoop loop;
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        QElapsedTimer wall;
        wall.start();
        for (int c = 0; c < Clients; ++c)
            threads.emplace_back([&, c] {
                Client(load, reports[size_t(c)]).run();
                if (++finished == Clients)
                    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            });
        // The event loop also takes the server's log lines off its pipe meanwhile.
        QTimer::singleShot(OverallTimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        const bool inTime = finished == Clients;
        load.stop = true;
        for (std::thread &t : threads)
            t.join();
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        QVERIFY2(
            inTime,
            qPrintable(QStringLiteral("the load did not end within %1 ms").arg(OverallTimeoutMs)));

        std::vector<qint64> latencies;
        QStringList failures;
        int failureCount = 0;
        int connections = 0;
        QList<int> closedAfter;
        for (const ClientReport &r : reports) {
            latencies.insert(latencies.end(), r.latencyNs.begin(), r.latencyNs.end());
            failures += r.failureTexts;
            failureCount += r.failures;
            connections += r.connections;
            closedAfter += r.requestsOnClosedConnections;
        }
        std::sort(latencies.begin(), latencies.end());
        if (!latencies.empty())
            qInfo("%d calls by %d clients over %d connections in %.2f s: %.0f calls/s; latency "
                  "p50 %.2f ms, p99 %.2f ms, max %.2f ms",
                  int(latencies.size()), Clients, connections, seconds,
                  double(latencies.size()) / seconds, percentileMs(latencies, 0.50),
                  percentileMs(latencies, 0.99), percentileMs(latencies, 1.0));

        QVERIFY2(failureCount == 0,
                 qPrintable(QStringLiteral("%1 of %2 calls failed, among them:\n%3")
                                .arg(failureCount)
                                .arg(Requests)
                                .arg(failures.mid(0, FailuresShown).join(QLatin1Char('\n')))));
        QCOMPARE(int(latencies.size()), Requests);
        // Kept-alive connections end only where the protocol says.
        for (const int n : std::as_const(closedAfter))
            QCOMPARE(n, RequestsPerConnection);

        QVERIFY(m_server->running());
        QVERIFY(answersHandshake(m_server->port()));
        QCOMPARE(loneResults(), m_expected);
    }

    void crowdConnectingAtOnceIsQueuedNotDropped()
    {
        settle();
        // Stopped, the server accepts no connection itself: the system's queue of its
        // listening socket must hold the whole crowd. A handshake that does not fit is
        // dropped, and its client waits a second or more for the network to send it again.
        const pid_t pid = pid_t(m_server->processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < Clients; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(QHostAddress::LocalHost, m_server->port());
        }
        QDeadlineTimer deadline(3000);
        int connected = 0;
        for (const auto &socket : crowd)
            if (socket->waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
                ++connected;
        resume.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        QCOMPARE(connected, Clients);

        // And every one of them is served once the server goes on.
        for (const auto &socket : crowd) {
            socket->write(requestFor(m_mix.first(), 1));
            socket->flush();
        }
        for (const auto &socket : crowd) {
            QByteArray buffer;
            const Answer answer = readAnswer(*socket, buffer);
            QVERIFY2(answer.head.startsWith("HTTP/1.1 200 "), answer.head.constData());
            QCOMPARE(QJsonDocument::fromJson(answer.body)
                         .object()
                         .value(QLatin1String("result"))
                         .toObject(),
                     m_expected.first());
        }
    }
};

QTEST_GUILESS_MAIN(tst_AppServerLoad)
#include "tst_appserverload.moc"
