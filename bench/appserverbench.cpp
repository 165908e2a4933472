// Calls each method of Qpa31400.rdmRelacFornAF through a running qpa-appserver with
// TNetConnection, the screen's own client, and compares the time with running the method's
// statements directly through Qt SQL on the same database: what the server, the wire and
// the JSON cost on top of the queries. Prints ratios (call / direct).
#include "appserver/codelist.h"
#include "appserver/rdmrelacfornaf_sql.h"
#include "benchsupport.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/db/codelisttables.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/net/netconnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Used both to open the TNetConnection and as the prefix of the method name in the hand-built
// requests, as in Qpa31400.rdmRelacFornAF.GetParaSupri. The handshake request in run spells the
// same name out inside a body of fixed length, so a change here has to be made there too, along
// with its Content-Length.
const QString ServerName = QStringLiteral("Qpa31400.rdmRelacFornAF");

// Keeps the reads of the timed loops from being optimised away.
volatile qint64 g_sink = 0;

using bench::medianMs;

// A statement prepared for each call (the server keeps its own prepared between calls) and
// run for each set of values: binds, steps through every row and reads every column as text.
class Statement
{
public:
    // Prepares at once and throws on failure, so a constructed Statement can be run. Forward-only
    // is set before prepare, because the driver takes it into account when it sets the query up,
    // and the rows are read once, front to back.
    Statement(const QSqlDatabase &db, const char *sql) : m_query(db)
    {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(QString::fromLatin1(sql)))
            throw Exception(QStringLiteral("prepare: %1").arg(m_query.lastError().text()));
    }

    // Returns the number of rows. The values go to the placeholders by position from 0, so their
    // order must be that of the question marks in the SQL. Reading each column as text makes the
    // driver really fetch and convert it, and the summed length ends up in g_sink so that this
    // work has a visible result.
    int run(const QVariantList &values)
    {
        for (qsizetype i = 0; i < values.size(); ++i)
            m_query.bindValue(int(i), values.at(i));
        if (!m_query.exec())
            throw Exception(QStringLiteral("exec: %1").arg(m_query.lastError().text()));
        const int columns = m_query.record().count();
        qint64 chars = 0;
        int rows = 0;
        while (m_query.next()) {
            for (int c = 0; c < columns; ++c)
                chars += m_query.value(c).toString().size();
            ++rows;
        }
        // next() gives false both at the end of the rows and when a fetch fails. Without this
        // check a broken read would pass as a short result and its time would count as a good one.
        if (m_query.lastError().isValid())
            throw Exception(QStringLiteral("fetch: %1").arg(m_query.lastError().text()));
        // Releases the result but keeps the statement prepared, so the same Statement can be run
        // again with other values.
        m_query.finish();
        g_sink = g_sink + chars;
        return rows;
    }

private:
    QSqlQuery m_query;
};

// The statements each method runs for its arguments, a code list through its table as the
// server does.
int directParaSupri(const QSqlDatabase &db, const QStringList &args)
{
    return Statement(db, rdmsql::ParaSupri).run({args.at(0)});
}

// Takes the arguments only to fit the signature of Case::direct; the statement has no
// placeholders.
int directAgrupFilial(const QSqlDatabase &db, const QStringList &)
{
    return Statement(db, rdmsql::AgrupFilial).run({});
}

// The codes of a list in its code-list table for one statement, as the server fills it.
int withList(const QSqlDatabase &db, const char *table, const QStringList &codes,
             const std::function<int()> &statement)
{
    // A copy of a QSqlDatabase refers to the same connection. It is needed because the parameter
    // is const, while opening a transaction and filling the table are not.
    QSqlDatabase conn = db;
    // False when the driver has no transactions or could not begin one. The flag then keeps both
    // paths below from rolling back something that was not opened here.
    const bool open = conn.transaction();
    try {
        // The order matters: the fill and the statement share one transaction, and the rollback
        // comes after the rows are counted. The Statement made inside the callback is gone by
        // then, so no query is still active on the connection when the transaction ends. Rolling
        // back rather than committing drops the codes, so the next round starts without them.
        CodeListTables::fill(conn, QString::fromLatin1(table), codes);
        const int rows = statement();
        if (open)
            conn.rollback();
        return rows;
    } catch (...) {
        if (open)
            conn.rollback();
        throw;
    }
}

// Three ways, by the region list: all regions runs the statement without a list, an empty list
// gives 0 rows without touching the database, and anything else fills the region table first. The
// row count must match what the server returns for the same arguments, since run compares the two
// and stops on a difference.
int directFiliAgrupFili(const QSqlDatabase &db, const QStringList &args)
{
    const QString grouping = Consiste::Ajusta(args.at(0), 10).toUpper();
    const CodeList regions = CodeList::parse(args.at(1));
    if (regions.isAll())
        return Statement(db, rdmsql::FiliAgrupFili).run({grouping});
    if (regions.isEmpty())
        return 0;
    return withList(db, rdmsql::RegionTable, regions.codes(),
                    [&] { return Statement(db, rdmsql::FiliAgrupFiliRegiao).run({grouping}); });
}

// Uses the first two arguments only, the buyer list and the branch. The situation names that
// follow them in the cases go to the server but have no part in the SQL here. As with the regions,
// "all" skips the list table and an empty list skips the database.
int directApuracao(const QSqlDatabase &db, const QStringList &args)
{
    const CodeList buyers = CodeList::parse(args.at(0));
    if (buyers.isAll())
        return Statement(db, rdmsql::Apuracao).run({args.at(1)});
    if (buyers.isEmpty())
        return 0;
    return withList(db, rdmsql::BuyerTable, buyers.codes(),
                    [&] { return Statement(db, rdmsql::ApuracaoComprador).run({args.at(1)}); });
}

// One line of the first table: a method, its arguments for the server, and the function that does
// the same reading directly. The load section picks some of these by their position in the list.
struct Case
{
    QString method;
    QString shown; // the arguments as the table shows them
    QStringList args;
    // runCall passes the argument at this index with TArg::ByRef and the others with TArg::ByVal.
    // With -1 no index matches and all go by value.
    int byRef; // index of the by-reference argument, or -1
    std::function<int(const QSqlDatabase &, const QStringList &)> direct;
};

// Returns nanoseconds and puts the row count in rows. The clock starts once the arguments are
// built and stops when the packet is unwrapped, so the client library's decoding is part of the
// figure, while counting the rows is not.
qint64 runCall(TNetConnection &net, const Case &c, int *rows)
{
    // Works on a copy, because the call may write to the by-reference argument. Writing into the
    // Case itself would make later rounds send a different text from the first. The copy is
    // declared before args and so outlives the references held there.
    QStringList values = c.args; // a by-reference argument comes back normalized
    QList<TArg> args;
    for (qsizetype i = 0; i < values.size(); ++i)
        args.append(i == c.byRef ? TArg::ByRef(values[i]) : TArg::ByVal(values.at(i)));
    QElapsedTimer t;
    t.start();
    // Up to the packet a client dataset loads, as the screen unwraps it.
    const TDataPacket packet =
        Consiste::CheckResultServ(net.AppServer().Call(c.method, args), true, 0);
    const qint64 elapsed = t.nsecsElapsed();
    *rows = packet.rowCount();
    return elapsed;
}

// A plain HTTP/1.1 client on one kept-alive connection: the part of a call that is the
// server's and the wire's, without the client library.
class PlainClient
{
public:
    explicit PlainClient(int port) : m_port(quint16(port)) {}

    // Returns the nanoseconds from writing the request to holding the whole answer. Connecting and
    // building the JSON come before the clock, and parsing the answer after it, so neither is
    // counted. Any failure throws, which ends the benchmark instead of leaving a gap in the
    // samples.
    qint64 call(const QString &method, const QStringList &args, int *rows)
    {
        // True on the first call, and again after the server closed the connection. abort() first
        // drops whatever the old connection left in the socket, so its bytes cannot be taken for
        // the start of the next answer.
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            m_socket.abort();
            m_socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (!m_socket.waitForConnected(5000))
                throw Exception(QStringLiteral("plain client: %1").arg(m_socket.errorString()));
            // Turns off Nagle's algorithm, which could hold back a small request while earlier
            // data is unacknowledged and so add a delay to the measured time.
            m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        const QByteArray body =
            QJsonDocument(
                QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("id"), ++m_id},
                            {QStringLiteral("method"), ServerName + QLatin1Char('.') + method},
                            {QStringLiteral("params"), QJsonArray::fromStringList(args)}})
                .toJson(QJsonDocument::Compact);
        const QByteArray request =
            QByteArrayLiteral("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: application/json\r\nContent-Length: ") +
            QByteArray::number(body.size()) + "\r\n\r\n" + body;

        QElapsedTimer t;
        t.start();
        m_socket.write(request);
        QByteArray data;
        qsizetype headEnd = -1;
        qsizetype length = 0;
        // Reads until one whole answer is there. The head is examined once, when its blank line
        // first shows up, and the total is then known: a head ending at byte 120 with a
        // Content-Length of 500 needs 120 + 4 + 500 = 624 bytes. No event loop runs here, so
        // waitForReadyRead is also what pushes the buffered request out. Its 5 seconds apply to
        // each wait, not to the whole answer.
        for (;;) {
            data += m_socket.readAll();
            if (headEnd < 0 && (headEnd = data.indexOf("\r\n\r\n")) >= 0) {
                // Lower-cased because header names may come in any case; the search for the
                // Connection header below does the same.
                const QByteArray head = data.left(headEnd).toLower();
                length = bench::contentLength(head);
                if (length < 0)
                    throw Exception(QStringLiteral("plain client: no Content-Length"));
            }
            if (headEnd >= 0 && data.size() >= headEnd + 4 + length)
                break;
            if (m_socket.state() != QAbstractSocket::ConnectedState ||
                !m_socket.waitForReadyRead(5000))
                throw Exception(QStringLiteral("plain client: no full answer"));
        }
        const qint64 elapsed = t.nsecsElapsed();
        if (data.left(headEnd).toLower().contains("\r\nconnection: close"))
            m_socket.abort(); // the server's last answer on this connection
        // Only the body is parsed, cut to the announced length. The rows are counted so that run
        // can compare them with the direct statement's and the client library's.
        const QJsonObject result = QJsonDocument::fromJson(data.mid(headEnd + 4, length))
                                       .object()
                                       .value(QLatin1String("result"))
                                       .toObject();
        const QJsonObject packet =
            Consiste::CheckResultServ(result.value(QLatin1String("reply")), true, 0);
        *rows = int(packet.value(QLatin1String("rows")).toArray().size());
        return elapsed;
    }

private:
    quint16 m_port;
    QTcpSocket m_socket;
    qint64 m_id = 0;
};

// A load client on a plain blocking socket, one kept-alive connection: what many desktops
// calling at once cost the server, without any client library in the way.
class LoadClient
{
public:
    // Takes the complete request bytes, built once by the caller, so that no JSON work falls into
    // the measured time. The socket is opened by the first call, not here.
    LoadClient(int port, QByteArray request) : m_port(port), m_request(std::move(request)) {}
    ~LoadClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // One call; its latency in ns, or -1 when it failed.
    qint64 call()
    {
        // The clock runs from before the connection is made, so a call that has to connect is
        // dearer than the ones after it. That is why load makes one call before it starts to
        // record.
        QElapsedTimer t;
        t.start();
        if (m_fd < 0 && !connectSocket())
            return -1;
        // A kept-alive connection that the peer has closed may show itself only when sending. The
        // call then connects afresh and sends the whole request once more; a second failure gives
        // -1. A failure while receiving is not retried, but it closes the socket, so the next call
        // connects again.
        if (!sendAll()) {
            reset();
            if (!connectSocket() || !sendAll())
                return -1;
        }
        if (!readAnswer())
            return -1;
        return t.nsecsElapsed();
    }
    // The whole last answer, head and body.
    QByteArray answer() const { return m_answer; }

private:
    bool connectSocket()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(quint16(m_port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure the descriptor is closed and set back to -1, which is how call knows that it
        // must connect.
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            reset();
            return false;
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return true;
    }
    // Also forgets the bytes received so far: they belong to the old connection and would
    // otherwise be read as the start of the first answer on the new one.
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_data.clear();
    }
    // send may take only part of the bytes, so it goes on from where it stopped. MSG_NOSIGNAL
    // turns a closed peer into an error return; without it SIGPIPE would end the whole process.
    bool sendAll()
    {
        qsizetype sent = 0;
        while (sent < m_request.size()) {
            const ssize_t n = ::send(m_fd, m_request.constData() + sent,
                                     size_t(m_request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }
    bool readAnswer()
    {
        qsizetype headEnd = -1;
        qsizetype length = 0;
        char chunk[65536];
        for (;;) {
            if (headEnd < 0 && (headEnd = m_data.indexOf("\r\n\r\n")) >= 0) {
                const QByteArray head = m_data.left(headEnd).toLower();
                if (!head.startsWith("http/1.1 200"))
                    return false;
                // A negative length, which stands for a head without Content-Length, is taken as
                // 0, so the answer then ends at its blank line. PlainClient throws in the same
                // case.
                length = std::max<qsizetype>(0, bench::contentLength(head));
                m_close = head.contains("\r\nconnection: close");
            }
            if (headEnd >= 0 && m_data.size() >= headEnd + 4 + length) {
                // Takes exactly one answer out of the buffer and leaves any bytes beyond it for
                // the next call. The copy in m_answer is made before reset, which clears the
                // buffer when the server announced that it closes.
                m_answer = m_data.left(headEnd + 4 + length);
                m_data.remove(0, headEnd + 4 + length);
                if (m_close)
                    reset();
                return true;
            }
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                reset();
                return false;
            }
            m_data.append(chunk, n);
        }
    }

    int m_port;
    QByteArray m_request;
    int m_fd = -1;
    // Bytes received and not yet consumed; it keeps its content from one call to the next on the
    // same connection.
    QByteArray m_data;
    QByteArray m_answer;
    bool m_close = false;
};

// The same request that PlainClient sends, but with a fixed id of 1, since the load sends
// identical bytes over and over and the answers are not matched by id.
QByteArray httpRequest(const QString &method, const QStringList &args)
{
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), 1},
                        {QStringLiteral("method"), ServerName + QLatin1Char('.') + method},
                        {QStringLiteral("params"), QJsonArray::fromStringList(args)}})
            .toJson(QJsonDocument::Compact);
    return QByteArrayLiteral("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: ") +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Stays at zero, apart from failures, when no call succeeded. The callers check for 0 before they
// divide by these figures.
struct LoadResult
{
    double callsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int failures = 0;
};

// clients threads, each calling in a row on its own connection for the given time (and
// at most a million calls), then stopping.
LoadResult load(int port, const QByteArray &request, int clients, int milliseconds)
{
    // The end of the run in wall-clock milliseconds. It is set before this thread arrives at the
    // latch, so every client that gets past the latch reads the final value.
    std::atomic<qint64> stop{0};
    std::vector<std::vector<qint64>> latencies;
    // Sized before the threads start, with one vector for each client. Each thread appends only to
    // its own, so no lock is needed and none distorts the latencies.
    latencies.resize(size_t(clients));
    std::atomic<int> failures{0};
    // One place for each client and one for this thread, so the clients begin together once all of
    // them have made their first call. A client that never arrived would leave everyone waiting.
    std::latch ready(clients + 1);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            LoadClient client(port, request);
            // Neither the latency nor a failure of this call is recorded.
            client.call(); // connected and warm before the clock starts
            ready.arrive_and_wait();
            const qint64 end = stop.load();
            for (int i = 0; i < 1000000 && QDateTime::currentMSecsSinceEpoch() < end; ++i) {
                const qint64 ns = client.call();
                if (ns < 0)
                    ++failures;
                else
                    latencies[size_t(c)].push_back(ns);
            }
        });
    stop = QDateTime::currentMSecsSinceEpoch() + milliseconds;
    ready.arrive_and_wait();
    QElapsedTimer t;
    t.start();
    for (std::thread &thread : threads)
        thread.join();
    // Measured up to the last join rather than taken from the requested time, because a call begun
    // just before the end still finishes and is counted. 10000 calls in 1.02 s give about 9804
    // calls per second, not 10000.
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    std::vector<qint64> all;
    for (const auto &l : latencies)
        all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    LoadResult r;
    r.failures = failures;
    if (all.empty())
        return r;
    // Only successful calls count, here and in the percentiles. With 200 sorted latencies p50 is
    // the one at index 100 and p99 the one at 200 * 99 / 100 = 198; with a single one both are
    // index 0.
    r.callsPerSecond = double(all.size()) / seconds;
    r.p50Ms = double(all[all.size() / 2]) / 1e6;
    r.p99Ms = double(all[std::min(all.size() - 1, all.size() * 99 / 100)]) / 1e6;
    return r;
}

// A socket listening on a free loopback port; the port goes into addr.
int loopbackListener(int backlog, sockaddr_in &addr)
{
    // The caller owns the returned descriptor and must close it. The zeroed address asks for port
    // 0, for which the kernel picks a free port; getsockname then writes the chosen one back into
    // addr, in network byte order.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, backlog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        throw Exception(QStringLiteral("cannot open a loopback socket"));
    return listener;
}

// A loopback connection to an echo thread of this process: the bare cost of a call's trip
// to the server and back.
class EchoPeer
{
public:
    // One thread can do both ends: the kernel completes the connection in the listener's backlog,
    // so connect returns before accept is called. The listener is closed right after, as no second
    // connection is wanted. Both ends get TCP_NODELAY, so that neither direction waits on an
    // acknowledgement.
    EchoPeer()
    {
        sockaddr_in addr;
        const int listener = loopbackListener(1, addr);
        m_fd[0] = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(m_fd[0], reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            throw Exception(QStringLiteral("cannot connect on loopback"));
        m_fd[1] = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        const int one = 1;
        for (const int fd : m_fd)
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Takes the descriptor by value and touches no member, so it depends only on the socket
        // staying open. It ends when the peer shuts down or when an echo cannot be sent whole.
        m_echo = std::thread([fd = m_fd[1]] {
            char b[256];
            for (;;) {
                const ssize_t n = ::recv(fd, b, sizeof b, 0);
                if (n <= 0 || ::send(fd, b, size_t(n), MSG_NOSIGNAL) != n)
                    return;
            }
        });
    }
    ~EchoPeer()
    {
        ::shutdown(m_fd[0], SHUT_RDWR);
        // The shutdown above makes the thread's recv return 0 and so ends it; without that the
        // join would wait for ever. The descriptors are closed only after the join, so the thread
        // cannot be left using a number that has been given to another file.
        m_echo.join();
        ::close(m_fd[0]);
        ::close(m_fd[1]);
    }

    // One round trip of 200 bytes: ns.
    qint64 trip()
    {
        char b[256] = "ping";
        QElapsedTimer t;
        t.start();
        if (::send(m_fd[0], b, 200, MSG_NOSIGNAL) != 200)
            throw Exception(QStringLiteral("loopback send failed"));
        // The echo may come back in pieces, so it reads until all 200 bytes are in. Stopping at
        // the first piece would time a shorter trip and leave the rest for the next one to read.
        for (ssize_t got = 0; got < 200;) {
            const ssize_t n = ::recv(m_fd[0], b + got, size_t(200 - got), 0);
            if (n <= 0)
                throw Exception(QStringLiteral("loopback receive failed"));
            got += n;
        }
        return t.nsecsElapsed();
    }

    // Trips back to back, the echo thread never falling asleep: median ns.
    qint64 hotTrip(int count = 2000)
    {
        // The median rather than the mean, so that a few trips interrupted by the scheduler do not
        // move the result. For 200 trips it is the one at index 100 after sorting. count must be
        // at least 1, since that element is read without a check.
        std::vector<qint64> trips;
        for (int i = 0; i < count; ++i)
            trips.push_back(trip());
        std::sort(trips.begin(), trips.end());
        return trips[trips.size() / 2];
    }

private:
    int m_fd[2] = {-1, -1};
    std::thread m_echo;
};

// An HTTP peer that does nothing but answer every request with the same bytes, one thread per
// connection: what the machine's loopback and scheduler give a load of calls by themselves,
// the reference for the server's spread.
class BareHttpServer
{
public:
    // Opens the listener and learns its port before the acceptor thread starts, so port() is valid
    // as soon as the object exists. The thread notes each connection together with the thread that
    // serves it, which the destructor needs to stop and join them.
    explicit BareHttpServer(QByteArray answer) : m_answer(std::move(answer))
    {
        sockaddr_in addr;
        m_listener = loopbackListener(128, addr);
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] {
            for (;;) {
                const int fd = ::accept(m_listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                // Keeps the two lists consistent with the destructor, which goes through
                // m_connections under the same mutex.
                std::lock_guard lock(m_mutex);
                m_connections.push_back(fd);
                m_threads.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~BareHttpServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        // The order of the shutdown matters. First the acceptor is woken and joined, so no
        // connection can be added any more. Then the open connections are shut down, which ends
        // the recv their threads wait in, and those threads are joined. The descriptors are closed
        // last, when no thread uses them.
        m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (const int fd : m_connections)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : m_threads)
            t.join();
        for (const int fd : m_connections)
            ::close(fd);
        ::close(m_listener);
    }
    int port() const { return m_port; }

private:
    // Answers as soon as messageSize reports a message at the front of the buffer, and does not
    // look at what it asks for. After an answer it tries the buffer again before receiving, so a
    // second request that arrived with the first is answered without waiting for more bytes.
    // m_answer is not changed after construction, so the threads read it without a lock.
    void serve(int fd)
    {
        QByteArray data;
        char chunk[65536];
        for (;;) {
            const qsizetype size = bench::messageSize(data);
            if (size > 0) {
                data.remove(0, size);
                for (qsizetype sent = 0; sent < m_answer.size();) {
                    const ssize_t n = ::send(fd, m_answer.constData() + sent,
                                             size_t(m_answer.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    sent += n;
                }
                continue;
            }
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            data.append(chunk, n);
        }
    }

    QByteArray m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_threads;
};

// The time covers all that the direct function does: preparing the statement, reading its rows
// and, for a list, filling the table and rolling back.
qint64 runDirect(const QSqlDatabase &db, const Case &c, int *rows)
{
    QElapsedTimer t;
    t.start();
    *rows = c.direct(db, c.args);
    return t.nsecsElapsed();
}

// Codes read from the benchmark database, so that the lists name rows that exist.
QStringList codes(const QSqlDatabase &db, const char *sql, const QVariantList &values = {})
{
    // Returns the first column of every row as text, in the order of the SQL.
    QSqlQuery q(db);
    if (!q.prepare(QString::fromLatin1(sql)))
        throw Exception(QStringLiteral("prepare: %1").arg(q.lastError().text()));
    for (qsizetype i = 0; i < values.size(); ++i)
        q.bindValue(int(i), values.at(i));
    if (!q.exec())
        throw Exception(QStringLiteral("exec: %1").arg(q.lastError().text()));
    QStringList list;
    while (q.next())
        list.append(q.value(0).toString());
    return list;
}

// Puts an underscore before, between and after the codes: 01 and 02 become _01_02_. Without any
// codes the result is two underscores.
QString codeList(const QStringList &codes)
{
    return QLatin1Char('_') + codes.join(QLatin1Char('_')) + QLatin1Char('_');
}

// Reads the affinity of the calling thread, not the number of cores in the machine, so it respects
// an outer limit and also the narrowing that run does later. If the call fails the list is empty.
std::vector<int> usableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
    return cpus;
}

int run(const QCommandLineParser &args)
{
    // Made absolute because the same path is also handed to the server process. Both sides then
    // read one configuration and so work on the same database, without which the comparison would
    // mean nothing.
    const QString config = QFileInfo(args.value(QStringLiteral("config"))).absoluteFilePath();
    SuiteConfig::instance().load(config);
    // Text that is not a number converts to 0 and is raised to 1, so each case has at least one
    // sample for its medians.
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());

    TdtmDBGeral module;
    module.Open();
    const QSqlDatabase db = module.database();

    // --server-cores N: the server on the first N cores this process may use, the clients on
    // the others, so that calls per server core can be read off.
    std::vector<int> serverCpus;
    const int serverCores = args.value(QStringLiteral("server-cores")).toInt();
    std::vector<int> cpus = usableCpus();
    if (serverCores > 0) {
        // Equality is refused too, as the clients need a core: of 8 usable cores, --server-cores 7
        // leaves one and 8 is an error. Without the option the value is 0 and nothing is pinned.
        if (std::size_t(serverCores) >= cpus.size())
            throw Exception(QStringLiteral("--server-cores %1 leaves no core for the clients")
                                .arg(serverCores));
        serverCpus.assign(cpus.begin(), cpus.begin() + serverCores);
    }
    bench::AppServerProcess server(QStringLiteral("appserver.log"));
    const int port = server.start(config, serverCpus);
    // Narrows this thread to the remaining cores. Threads started later inherit the setting, so
    // this has to come before the echo, load and peer threads are made. With 8 cores and
    // --server-cores 2, the server gets the first 2 and all of those share the other 6.
    if (!serverCpus.empty()) {
        cpu_set_t rest;
        CPU_ZERO(&rest);
        for (std::size_t i = serverCpus.size(); i < cpus.size(); ++i)
            CPU_SET(cpus[i], &rest);
        ::sched_setaffinity(0, sizeof rest, &rest);
    }
    TNetConnection net;
    net.SetServerName(ServerName);
    net.SetHost(QStringLiteral("127.0.0.1"));
    net.SetPort(port);
    net.SetThrowException(true);
    net.Connect();
    PlainClient plain(port);

    constexpr char CentralBuyers[] =
        "SELECT DISTINCT CDOPERADOR FROM APURPREC WHERE CDFILIAL = ? ORDER BY CDOPERADOR";
    constexpr char AllBuyers[] = "SELECT CDOPERADOR FROM COMPRADOR ORDER BY CDOPERADOR";
    constexpr char AllRegions[] = "SELECT CDREGIAO FROM REGIAO ORDER BY CDREGIAO";
    const QString central = QStringLiteral("0001");
    // At most 12; a database with fewer gives fewer, which is why the table shows the real number
    // and not a fixed one.
    const QStringList twelveBuyers = codes(db, CentralBuyers, {central}).mid(0, 12);
    const QStringList allBuyers = codes(db, AllBuyers);
    const QStringList allRegions = codes(db, AllRegions);
    const QStringList names = bench::situationNames();
    // Builds the arguments in the order that directApuracao relies on: buyers at 0, branch at 1,
    // and then the names.
    const auto apuracao = [&names](const QString &buyers, const QString &branch) {
        return QStringList{buyers, branch} + names;
    };

    // The position in this list matters: the load section below takes entries 0, 2, 3, 6 and 7 by
    // number. A case put in anywhere but at the end changes which ones are loaded.
    const QList<Case> cases = {
        {QStringLiteral("GetParaSupri"),
         QStringLiteral("0001"),
         {QStringLiteral("0001")},
         -1,
         directParaSupri},
        {QStringLiteral("GetParaSupri"),
         QStringLiteral("0009 (none)"),
         {QStringLiteral("0009")},
         -1,
         directParaSupri},
        {QStringLiteral("GetAgrupFilial"), QStringLiteral("-"), {}, -1, directAgrupFilial},
        {QStringLiteral("GetFiliAgrupFili"),
         QStringLiteral("1, T"),
         {QStringLiteral("1"), QStringLiteral("T")},
         1,
         directFiliAgrupFili},
        {QStringLiteral("GetFiliAgrupFili"),
         QStringLiteral("6, T"),
         {QStringLiteral("6"), QStringLiteral("T")},
         1,
         directFiliAgrupFili},
        {QStringLiteral("GetFiliAgrupFili"),
         QStringLiteral("6, %1 regions").arg(allRegions.size()),
         {QStringLiteral("6"), codeList(allRegions)},
         1,
         directFiliAgrupFili},
        {QStringLiteral("GetApuracao"), QStringLiteral("T, %1").arg(central),
         apuracao(QStringLiteral("T"), central), 0, directApuracao},
        {QStringLiteral("GetApuracao"),
         QStringLiteral("%1 buyers, %2").arg(twelveBuyers.size()).arg(central),
         apuracao(codeList(twelveBuyers), central), 0, directApuracao},
        {QStringLiteral("GetApuracao"),
         QStringLiteral("%1 buyers, %2").arg(allBuyers.size()).arg(central),
         apuracao(codeList(allBuyers), central), 0, directApuracao},
    };

    QTextStream out(stdout);
    out << "database: " << SuiteConfig::instance().pathValue(QStringLiteral("database/name"))
        << " (" << TdtmDBGeral::configuredDriver() << "), server at 127.0.0.1:" << port
        << ", client TNetConnection; median of " << rounds << " rounds\n";
    EchoPeer echo;
    const double hotTripMs = double(echo.hotTrip()) / 1e6;
    out << "call: TNetConnection -> qpa-appserver -> the packet a client dataset loads; direct: "
           "the method's statements "
           "through Qt SQL in this process;\nhttp: the same call by a plain HTTP client on a "
           "kept-alive socket; bare: direct + two loopback round trips to an echo thread,\n"
           "the trips timed back to back in the same round as the call (the median of 200; "
           "before the rounds: "
        << QString::number(hotTripMs, 'f', 3)
        << " ms);\nmedian of the rounds, a ratio the median of the rounds' ratios with the "
           "least and the most; goal: one call alone <= 1.5x bare\n\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
               .arg(QStringLiteral("method"), -17)
               .arg(QStringLiteral("arguments"), -20)
               .arg(QStringLiteral("rows"), 6)
               .arg(QStringLiteral("call ms"), 9)
               .arg(QStringLiteral("http ms"), 9)
               .arg(QStringLiteral("direct ms"), 10)
               .arg(QStringLiteral("trip ms"), 8)
               .arg(QStringLiteral("bare ms"), 9)
               .arg(QStringLiteral("call/bare"), 18)
               .arg(QStringLiteral("http/bare"), 18);
    out.flush();
    for (const Case &c : cases) {
        // Parallel samples, one entry for each round, so that index r refers to the same moment in
        // all of them and the ratios can be formed round by round. The three calls before the
        // rounds are not recorded.
        std::vector<qint64> calls, directs, plains, trips, bares;
        int rowsCall = 0, rowsDirect = 0, rowsPlain = 0;
        runCall(net, c, &rowsCall); // warm the worker's connection, the plan and the cache
        runDirect(db, c, &rowsDirect);
        plain.call(c.method, c.args, &rowsPlain);
        for (int r = 0; r < rounds; ++r) {
            calls.push_back(runCall(net, c, &rowsCall));
            directs.push_back(runDirect(db, c, &rowsDirect));
            trips.push_back(echo.hotTrip(200));
            // Uses the direct time and the trip of this very round, so a moment when the machine
            // is slow weighs on both sides of the ratio. With 400 µs direct and trips of 20 µs,
            // bare is 440 µs, and a call of 528 µs then has a ratio of 1.2.
            bares.push_back(directs.back() + 2 * trips.back());
            plains.push_back(plain.call(c.method, c.args, &rowsPlain));
        }
        // Times are comparable only if all three ways read the same data. The counts are those of
        // the last round; a difference stops the benchmark before this case's line is printed.
        if (rowsCall != rowsDirect || rowsPlain != rowsDirect)
            throw Exception(
                QStringLiteral("%1 (%2): %3 rows through the server, %4 directly, %5 over HTTP")
                    .arg(c.method, c.shown)
                    .arg(rowsCall)
                    .arg(rowsDirect)
                    .arg(rowsPlain));
        const double a = medianMs(calls), b = medianMs(directs), h = medianMs(plains);
        const double tripMs = medianMs(trips);
        // Made from the medians for the table's column only. The ratio columns use the samples of
        // each round in bares, so they need not equal the quotient of the printed columns.
        const double bare = b + 2 * tripMs;
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
                   .arg(c.method, -17)
                   .arg(c.shown, -20)
                   .arg(rowsCall, 6)
                   .arg(a, 9, 'f', 3)
                   .arg(h, 9, 'f', 3)
                   .arg(b, 10, 'f', 3)
                   .arg(tripMs, 8, 'f', 3)
                   .arg(bare, 9, 'f', 3)
                   .arg(bench::shown(bench::ratioSpread(calls, bares)), 18)
                   .arg(bench::shown(bench::ratioSpread(plains, bares)), 18);
        out.flush();
    }
    net.Disconnect();

    // Many desktops at once: the same call from 1 and from 32 clients, each on its own
    // kept-alive connection, beside a peer that answers the same bytes at once, in the same
    // rounds: the peer's tail is the machine's, and ours is set against it.
    const int loadRounds = std::max(1, args.value(QStringLiteral("load-rounds")).toInt());
    // --load-port: the loads go there instead, to nginx in front of servers, say.
    const int loadPort = args.isSet(QStringLiteral("load-port"))
                             ? args.value(QStringLiteral("load-port")).toInt()
                             : port;
    if (loadPort != port)
        out << "\nloads through 127.0.0.1:" << loadPort << ", not the server started here";
    // Keeps a single load at 100 ms or more, also when the option is not a number.
    const int loadMs = std::max(100, args.value(QStringLiteral("load-ms")).toInt());
    out << "\nload: plain HTTP clients on kept-alive connections, each calling in a row for "
        << loadMs << " ms, 1 then 32 of them, ours then the peer's, in each of " << loadRounds
        << " rounds;\n"
        << usableCpus().size() << " cores for the clients"
        << (serverCpus.empty()
                ? QStringLiteral(" and the server (other programs on this machine "
                                 "disturb these figures)")
                : QStringLiteral(", %1 of its own for the server").arg(serverCpus.size()))
        << ";\npeer: answers the same bytes at once, one thread per connection; medians of the "
           "rounds, [lowest - highest]\n"
           "goals: tail (p99/p50 at 32 clients) <= 1.5x the peer's; 32 clients >= 10x the "
           "calls/s of 1\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
               .arg(QStringLiteral("method"), -17)
               .arg(QStringLiteral("arguments"), -20)
               .arg(QStringLiteral("calls/s 32"), 11)
               .arg(QStringLiteral("p50 ms"), 7)
               .arg(QStringLiteral("p99/p50"), 8)
               .arg(QStringLiteral("peer p99/p50"), 13)
               .arg(QStringLiteral("tail/peer (goal <=1.5)"), 28)
               .arg(QStringLiteral("32/1 calls/s (goal >=10)"), 28);
    out.flush();
    // Takes the vector by value, so sorting leaves the order of the rounds alone for the caller.
    // For an even number it gives the upper of the two middle values: index 2 of 4.
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    // Reads the lowest and the highest without a check, so the vector must not be empty;
    // loadRounds being at least 1 ensures that.
    const auto withSpread = [&median](const std::vector<double> &v) {
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        return QStringLiteral("%1 [%2 - %3]")
            .arg(median(v), 0, 'f', 2)
            .arg(*low, 0, 'f', 2)
            .arg(*high, 0, 'f', 2);
    };
    // The handshake runs no SQL: what the wire and the server scale to by themselves.
    const Case handshake{QStringLiteral("rpc.handshake"), QStringLiteral("(no SQL)"), {}, -1, {}};
    // The -1 stands for the handshake and the others are positions in cases. They cover each
    // method once, and GetApuracao both for all buyers and with a list.
    for (const int index : {-1, 0, 2, 3, 6, 7}) {
        const Case &c = index < 0 ? handshake : cases.at(index);
        // The handshake is written by hand, because httpRequest would put the server name before
        // the method. Its Content-Length is a literal and must match the body: 49 bytes in the
        // first piece and 37 in the second make 86. Changing either piece means counting again.
        const QByteArray request =
            index < 0 ? QByteArrayLiteral("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                          "Content-Length: 86\r\n\r\n"
                                          R"({"jsonrpc":"2.0","id":1,"method":"rpc.handshake",)"
                                          R"("params":["Qpa31400.rdmRelacFornAF"]})")
                      : httpRequest(c.method, c.args);
        // This single call serves two ends: it stops the benchmark early if the method gets no
        // answer, and it provides the bytes that the peer repeats, so both sides move answers of
        // the same size.
        LoadClient probe(loadPort, request);
        if (probe.call() < 0)
            throw Exception(QStringLiteral("%1: no answer from the server").arg(c.method));
        BareHttpServer bare(probe.answer());
        std::vector<double> manyCalls, p50s, tails, peerTails, tailRatios, scales;
        int failures = 0;
        // How far the slow calls lie from the usual one: a p50 of 2 ms with a p99 of 5 ms gives
        // 2.5. A load without a successful call has a p50 of 0 and gives 0 instead of a division
        // by zero.
        const auto spread = [](const LoadResult &r) { return r.p50Ms > 0 ? r.p99Ms / r.p50Ms : 0; };
        for (int round = 0; round < loadRounds; ++round) {
            // The three loads run one after the other, not together, so they do not compete for
            // the cores. Keeping them within one round means that a disturbance lasting longer
            // than a round affects both the server's figures and those they are set against.
            const LoadResult one = load(loadPort, request, 1, loadMs);
            const LoadResult many = load(loadPort, request, 32, loadMs);
            const LoadResult peerMany = load(bare.port(), request, 32, loadMs);
            failures += one.failures + many.failures;
            manyCalls.push_back(many.callsPerSecond);
            p50s.push_back(many.p50Ms);
            tails.push_back(spread(many));
            peerTails.push_back(spread(peerMany));
            // With a spread of 2.5 here and 2.0 at the peer this gives 1.25, within the goal of
            // 1.5. The scale below works alike: 1000 calls/s from one client and 12000 from 32
            // give 12. Where the divisor is 0 both record 0, which then shows up as the lowest
            // value of the spread.
            tailRatios.push_back(spread(peerMany) > 0 ? spread(many) / spread(peerMany) : 0);
            scales.push_back(one.callsPerSecond > 0 ? many.callsPerSecond / one.callsPerSecond : 0);
        }
        out << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9\n")
                   .arg(c.method, -17)
                   .arg(c.shown, -20)
                   .arg(median(manyCalls), 11, 'f', 0)
                   .arg(median(p50s), 7, 'f', 3)
                   .arg(median(tails), 8, 'f', 2)
                   .arg(median(peerTails), 13, 'f', 2)
                   .arg(withSpread(tailRatios), 28)
                   .arg(withSpread(scales), 28)
                   .arg(failures ? QStringLiteral("  %1 FAILED").arg(failures) : QString());
        // Printed only when the server has cores of its own, as otherwise it shares them with the
        // clients and the quotient would say little. A median of 24000 calls/s on 2 cores is shown
        // as 12000.
        if (!serverCpus.empty())
            out << QStringLiteral("%1 %2 calls/s per server core: %3\n")
                       .arg(QString(), -17)
                       .arg(QString(), -20)
                       .arg(median(manyCalls) / double(serverCpus.size()), 0, 'f', 0);
        out.flush();
    }
    return 0;
}

} // namespace

// Declares the options of the load section and of the core split, then leaves the rest to
// runOverConfig. The callback holds args by reference, so run sees the parser as it stands when it
// is called. load-port and server-cores have no default: run asks isSet for the first and reads an
// absent second as 0.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addOption({QStringLiteral("load-rounds"),
                    QStringLiteral("Rounds of the loads of 1 and 32 clients (5)."),
                    QStringLiteral("n"), QStringLiteral("5")});
    args.addOption({QStringLiteral("load-ms"), QStringLiteral("Time of one load (1000 ms)."),
                    QStringLiteral("ms"), QStringLiteral("1000")});
    args.addOption({QStringLiteral("load-port"),
                    QStringLiteral("Send the loads to this loopback port (nginx in front of "
                                   "servers) instead."),
                    QStringLiteral("port")});
    args.addOption({QStringLiteral("server-cores"),
                    QStringLiteral("Cores of the server's own, the clients on the rest (none)."),
                    QStringLiteral("n")});
    return bench::runOverConfig("qpa-bench-appserver", args, 51, [&] { return run(args); });
}
