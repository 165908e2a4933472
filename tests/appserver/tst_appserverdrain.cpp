// A stop that loses nothing: 32 clients send large calls, each body in several pieces, while
// the server is sent SIGTERM again and again and started anew on the same port. Every call
// whose first byte was sent gets its whole answer; a client finds the port closed at most,
// and a kept connection closed between two calls is used again no more, as HTTP allows.
#include "appserverfixture.h"

#include "common/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace appserverfixture;

namespace {

// Runs client threads that repeat one large call on their own sockets while the test's thread
// stops and restarts a server process on a fixed port. Each pass through a client's call ends in
// one counter of a shared tally, which sorts harmless endings from lost or wrong answers. The
// counters and the flag that ends the clients are atomic, since threads share them without a lock.
// The clients must be joined before the totals are checked and before the last stop, so that their
// final calls still find a server.
constexpr int Clients = 32;
constexpr int Stops = 8;

// A region list of 20,000 codes, already in its normalized form: about 140 KB of body, and
// the reply names it unchanged (null). The grouping's branches in regions 001 and 002: three.
QByteArray largeCall(int id)
{
    QString regions = QStringLiteral("_001_002_");
    // Zero-padding keeps each code at seven characters, so i = 7 gives "Z00007_" and the list
    // comes to 9 + 20000 * 7 = 140,009 characters.
    for (int i = 0; i < 20000; ++i)
        regions += QStringLiteral("Z%1_").arg(i, 5, 10, QLatin1Char('0'));
    const QJsonObject request{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"byref", "changed"},
                              {"method", method("GetFiliAgrupFili")},
                              {"params", QJsonArray{"0000000001", regions}}};
    return rpcRequest(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

enum class Outcome { Answered, NotStarted, KeptClosed, Lost };

// One pass of callOnce raises exactly one of these. Only lost and wrong must end at zero;
// notStarted and keptClosed are reported but allowed.
struct Tally
{
    std::atomic<int> answered{0};
    std::atomic<int> notStarted{0};
    std::atomic<int> keptClosed{0};
    std::atomic<int> lost{0};
    std::atomic<int> wrong{0};
};

// One client: calls over a kept connection, a new one whenever the server closes it.
class Client
{
public:
    // The request and the tally are held by reference, so both must outlive the client.
    Client(quint16 port, const QByteArray &request, Tally &tally)
        : m_port(port), m_request(request), m_tally(tally)
    {
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void callOnce()
    {
        // Has to be read before connectNow sets m_fd; afterwards a new connection would look like
        // a kept one, and a lost call would pass as keptClosed.
        bool reused = m_fd >= 0;
        if (m_fd < 0 && !connectNow()) {
            ++m_tally.notStarted;
            // Keeps the client from spinning on a refused port while the server is down between a
            // stop and the next start.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        qsizetype sent = 0;
        // Four pieces, a moment apart: bodies are on their way when the stop comes.
        const qsizetype piece = m_request.size() / 4 + 1;
        while (sent < m_request.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test process. A send may take less than the piece, so
            // the loop goes on from what was really accepted.
            const ssize_t n =
                ::send(m_fd, m_request.constData() + sent,
                       size_t(std::min(piece, m_request.size() - sent)), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QByteArray answer;
        // After a broken send nothing is read and the answer stays empty, which the sorting below
        // relies on.
        const bool whole = sent == m_request.size() && readAnswer(answer);
        if (whole && answer.startsWith("HTTP/1.1 200 ")) {
            const qsizetype end = answer.indexOf("\r\n\r\n");
            const QJsonObject json = QJsonDocument::fromJson(answer.mid(end + 4)).object();
            // A 200 alone is not enough: the rows must be the expected three and the by-reference
            // value a single null, otherwise the call counts as wrong.
            if (answerRows(json).size() == 3 &&
                json.value("result").toObject().value("byref").toArray() ==
                    QJsonArray{QJsonValue()})
                ++m_tally.answered;
            else
                ++m_tally.wrong;
            // Only the header is searched, so text in the body cannot match. Dropping here makes
            // the next call open a new connection instead of writing to one the server has said it
            // will close.
            if (answer.left(end).contains("Connection: close"))
                drop();
            return;
        }
        drop();
        // Order matters here: no byte accepted means the call never began, even on a kept
        // connection.
        if (sent == 0)
            ++m_tally.notStarted;
        else if (reused && answer.isEmpty())
            ++m_tally.keptClosed; // HTTP's race of a kept connection: the call goes again
        else {
            // Reached by a new connection that broke after its first bytes, by an answer cut
            // short, and by a whole answer with a status other than 200.
            ++m_tally.lost;
            qWarning("call lost after %lld of %lld bytes; answer: %s", qlonglong(sent),
                     qlonglong(m_request.size()), answer.left(200).constData());
        }
    }

private:
    bool connectNow()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Fifteen seconds bound each blocking send and receive, so a silent server ends in a
        // counted failure, not a hang. That is longer than the drain time of 8000 ms set below, so
        // a slow drain is not mistaken for a loss.
        const timeval wait{15, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(m_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return true;
        drop();
        return false;
    }

    void drop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // -1 stands for "no connection" in callOnce and the destructor. A stale number could be
        // closed twice, and by then it may belong to another client's socket.
        m_fd = -1;
    }

    // Appends until the header and the announced body are in. On end of stream, error or timeout
    // it returns false but leaves the partial bytes in answer, from which callOnce tells a lost
    // call from a closed kept connection.
    bool readAnswer(QByteArray &answer)
    {
        char buffer[16384];
        qsizetype need = -1;
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            answer.append(buffer, n);
            const qsizetype end = answer.indexOf("\r\n\r\n");
            if (need < 0 && end >= 0) {
                static const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"));
                const auto m = length.match(QString::fromLatin1(answer.left(end)));
                // With the blank line at 120 and a Content-Length of 300, need is 120 + 4 + 300 =
                // 424. Without that header the answer is taken to end at the blank line. It is
                // worked out once, as need is no longer negative afterwards.
                need = end + 4 + (m.hasMatch() ? m.captured(1).toLongLong() : 0);
            }
            if (need >= 0 && answer.size() >= need)
                return true;
        }
    }

    quint16 m_port;
    const QByteArray &m_request;
    Tally &m_tally;
    int m_fd = -1;
};

} // namespace

class tst_AppServerDrain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyStartedCallIsAnsweredAcrossStops()
    {
        testsupport::SuiteFixture suite(
            {{QStringLiteral("appserver/drain_ms"), 8000},
             {QStringLiteral("test/database"), QStringLiteral("none")}});
        QString why;
        const QMap<QString, QVariant> db =
            fixtureDatabase(QStringLiteral("QSQLITE"), suite.folder(), &why);
        for (auto it = db.begin(); it != db.end(); ++it)
            suite.set(it.key(), it.value());
        // Chosen once and passed to every start, because the running clients keep connecting to
        // this number.
        const quint16 port = testsupport::freePort();
        const QStringList listen{QStringLiteral("--listen"),
                                 QStringLiteral("127.0.0.1:%1").arg(port)};
        AppServerProcess server(suite.iniPath());
        QString failure = server.start(listen);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QByteArray request = largeCall(9);
        Tally tally;
        std::atomic<bool> done{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < Clients; ++i)
            clients.emplace_back([&] {
                // Each thread owns its client, so a socket is never shared between threads.
                Client client(port, request, tally);
                while (!done)
                    client.callOnce();
            });
        int answeredWhileDraining = 0;
        for (int stop = 0; stop < Stops; ++stop) {
            QThread::msleep(400);
            const int before = tally.answered;
            // The wait of 12000 exceeds the drain time of 8000, leaving the server room to use its
            // whole drain and still exit with 0.
            QCOMPARE(server.stop(SIGTERM, 12000), 0);
            const QString log = server.log();
            QVERIFY2(log.contains(QLatin1String("stopped")), qPrintable(log.right(2000)));
            // The calls answered between the signal and the end: the drain had work to do.
            const qsizetype from = log.indexOf(QLatin1String("stopping (SIGTERM)"));
            answeredWhileDraining +=
                int(log.mid(from).count(QLatin1String("GetFiliAgrupFili status=200")));
            // Checked at each stop, whereas the calls counted from the log are only summed, since
            // a single stop may happen to catch none.
            QVERIFY2(tally.answered > before, "no call was answered between two stops");
            failure = server.start(listen);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        QThread::msleep(200);
        // The flag is read only between calls, so each client finishes the call it is in; the
        // server started last is still up to answer it.
        done = true;
        for (std::thread &t : clients)
            t.join();
        qInfo("%d answered (%d of them while the server drained), %d found the port closed, %d "
              "kept connections closed between calls, %d lost, %d wrong",
              tally.answered.load(), answeredWhileDraining, tally.notStarted.load(),
              tally.keptClosed.load(), tally.lost.load(), tally.wrong.load());
        QCOMPARE(tally.lost.load(), 0);
        QCOMPARE(tally.wrong.load(), 0);
        QVERIFY(answeredWhileDraining > 0);
        QCOMPARE(server.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_AppServerDrain)
#include "tst_appserverdrain.moc"
