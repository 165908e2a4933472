#include "httpserver.h"

#include "jsonwriter.h"
#include "metrics.h"
#include "serverlog.h"
#include "workerdb.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <linux/filter.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A request line (method, target, version) or a header line longer than this is refused.
constexpr std::size_t MaxLineBytes = 8 * 1024;

const char *const JsonType = "application/json; charset=utf-8";

QString httpFailureText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("O pedido não é HTTP válido.");
    case 408: return QStringLiteral("O pedido não chegou inteiro a tempo.");
    case 413: return QStringLiteral("O pedido é grande demais.");
    case 414: return QStringLiteral("A linha de pedido é longa demais.");
    default: return QStringLiteral("O pedido foi recusado (HTTP %1).").arg(status);
    }
}

QString tooLarge(qsizetype limit)
{
    return QStringLiteral("O pedido tem mais de %1 bytes.").arg(limit);
}

QString whatIsServed()
{
    return QStringLiteral("O servidor de aplicação atende POST /rpc, GET /health e GET /metrics.");
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

// One address for a client however it reached an IPv6 socket.
asio::ip::address plainAddress(const asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

class Session;

} // namespace

class HttpServer::Impl
{
public:
    Impl(const ServerSettings &settings, const Dispatcher &dispatcher)
        : settings(settings), dispatcher(dispatcher), metrics(dispatcher.methods()), acceptor(io)
    {
        for (int i = 0; i < std::max(1, settings.workers); ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            keepRunning.emplace_back(asio::make_work_guard(*loops.back()));
        }
        loopLoad = std::make_unique<std::atomic<int>[]>(loops.size());
        for (const QString &proxy : settings.trustedProxies) {
            boost::system::error_code ec;
            const auto address = asio::ip::make_address(proxy.toStdString(), ec);
            if (!ec)
                trusted.push_back(plainAddress(address));
        }
    }

    void accept();
    std::size_t leastLoaded() const;
    // Takes a connection in, or tells it at once why not.
    void admit(tcp::socket socket, std::size_t loop);
    void refuse(tcp::socket socket, const QString &message, const QString &logged);
    void add(const std::shared_ptr<Session> &session);
    void release(const asio::ip::address &address);
    void beginDrain();
    // Ends the event loops once every connection is closed, or at the deadline.
    void stopWhenClosed(Clock::time_point deadline);
    Clock::time_point drainDeadline() const
    {
        return Clock::time_point(Clock::duration(drainAt.load()));
    }

    // Declared in the order that lets the members be destroyed safely: the loop after the
    // sessions it serves.
    const ServerSettings settings;
    const Dispatcher &dispatcher;
    Metrics metrics;
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    std::atomic<Clock::rep> drainAt{0};
    std::mutex sessionsMutex;
    std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> sessions;
    // Connections open per client address, but for the trusted proxies'.
    std::vector<asio::ip::address> trusted;
    std::mutex addressMutex;
    std::map<asio::ip::address, int> perAddress;
    // Each worker thread runs a loop of its own over the connections given to it: a request
    // is read, run and answered on one thread, with no hand-over between threads. Accepting,
    // refusing a crowd and stopping run on a loop of their own, never held up by a query.
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    // Connections open on each loop: a new one goes to the loop with fewest, so that
    // clients that come and go leave no loop with three while another has none.
    std::unique_ptr<std::atomic<int>[]> loopLoad;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::optional<asio::steady_timer> acceptPause;
    std::optional<asio::steady_timer> stopTimer;
};

namespace {

// One client connection, served on the one thread of its loop: at most one request of it is
// read, run or answered at a time. Its deadlines are a timer of its own, so that a request
// that does not arrive in time can still be told so.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, HttpServer::Impl &server, std::size_t loop,
            asio::ip::address address, bool counted)
        : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_server(server),
          m_buffer(std::size_t(server.settings.maxHeaderBytes)), m_loop(loop), m_address(address),
          m_counted(counted)
    {
        m_server.open++;
        m_server.loopLoad[m_loop]++;
    }
    ~Session()
    {
        if (m_counted)
            m_server.release(m_address);
        m_server.loopLoad[m_loop]--;
        m_server.open--;
    }

    void start()
    {
        asio::dispatch(m_socket.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            // An answer leaves in one write, but the client's next request should not wait
            // for the acknowledgement of the previous one either.
            self->m_socket.set_option(tcp::no_delay(true), ignored);
            self->m_draining = self->m_server.stopping;
            self->readHeader();
        });
    }

    // The server stops: a connection between two requests closes now; a request that has
    // started to arrive is read (until the drain deadline at most), run and answered.
    void drain()
    {
        asio::post(m_socket.get_executor(), [self = shared_from_this()] {
            self->m_draining = true;
            switch (self->m_phase) {
            case Phase::Idle: {
                boost::system::error_code ec;
                // Bytes already here are a request that has started to arrive.
                if (self->m_socket.available(ec) == 0 || ec)
                    self->close();
                break;
            }
            case Phase::Header:
            case Phase::Body: self->armUntil(self->m_deadline, true); break;
            default: break;
            }
        });
    }

private:
    enum class Phase { Header, Body, Running, Writing, Idle, Closed };

    struct Exchange
    {
        Clock::time_point start = Clock::now();
        QString method;
        QString outcome;
        QString detail;
    };

    // The deadline of what is under way; while the server drains, reading ends at the
    // drain deadline at the latest. One wait of the timer serves every deadline that comes
    // later than its own: when it fires early it waits again, so that the steps of a request
    // cost the timer nothing.
    void armUntil(Clock::time_point at, bool reading)
    {
        m_cutByDrain = false;
        if (reading && m_draining && at > m_server.drainDeadline()) {
            at = m_server.drainDeadline();
            m_cutByDrain = true;
        }
        m_deadline = at;
        m_timedOut = false;
        if (!m_timerWaiting || at < m_timer.expiry()) {
            m_timer.expires_at(at);
            waitForTimer();
        }
    }
    void arm(int ms, bool reading)
    {
        armUntil(Clock::now() + std::chrono::milliseconds(ms), reading);
    }
    void disarm() { m_deadline = Clock::time_point::max(); }

    void waitForTimer()
    {
        m_timerWaiting = true;
        const unsigned generation = ++m_generation;
        m_timer.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
            if (generation != self->m_generation)
                return; // replaced by a sooner wait
            self->m_timerWaiting = false;
            if (ec || self->m_deadline == Clock::time_point::max())
                return;
            if (Clock::now() < self->m_deadline) {
                self->m_timer.expires_at(self->m_deadline);
                return self->waitForTimer();
            }
            self->m_timedOut = true;
            boost::system::error_code ignored;
            self->m_socket.cancel(ignored);
        });
    }

    // Between two requests a kept connection may be idle for keepAliveMs; once a byte of the
    // next one is in, the header time runs.
    void waitForNextRequest()
    {
        if (m_buffer.size() > 0)
            return readHeader();
        if (m_draining)
            return close();
        m_phase = Phase::Idle;
        arm(m_server.settings.keepAliveMs, false);
        m_socket.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return self->close();
                                     self->m_buffer.commit(n);
                                     self->readHeader();
                                 });
    }

    void readHeader()
    {
        m_phase = Phase::Header;
        m_exchange = Exchange();
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_server.settings.maxHeaderBytes));
        m_parser->body_limit(std::uint64_t(m_server.settings.maxBodyBytes));
        arm(m_server.settings.headerTimeoutMs, true);
        http::async_read_header(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void refuse(int status, int code, const QString &message, const char *extra = nullptr)
    {
        m_exchange.outcome = QStringLiteral("refused: ") + message;
        respond(status, Dispatcher::errorBody(code, message), true, extra);
    }

    // A request that did not arrive in time: 408, or 503 when the drain time ended it.
    void timedOut(bool started)
    {
        if (!started)
            return close();
        if (m_cutByDrain)
            return refuse(503, RpcError::Busy,
                          QStringLiteral("O servidor de aplicação está parando; envie o pedido "
                                         "de novo."),
                          "Retry-After: 1\r\n");
        refuse(408, RpcError::BadHttpRequest, httpFailureText(408));
    }

    void onHeader(beast::error_code ec)
    {
        if (ec == asio::error::operation_aborted && m_timedOut)
            return timedOut(m_buffer.size() > 0);
        if (ec)
            return headerFailed(ec);
        const auto &request = m_parser->get();
        if (request.target().size() > MaxLineBytes)
            return refuse(414, RpcError::BadHttpRequest, httpFailureText(414));
        for (const auto &field : request)
            if (field.name_string().size() + field.value().size() + 2 > MaxLineBytes)
                return refuse(400, RpcError::BadHttpRequest, httpFailureText(400));
        const std::string_view target(request.target().data(), request.target().size());
        const std::string_view path = target.substr(0, target.find('?'));
        m_keepAlive = request.keep_alive();
        if (path == "/health" || path == "/metrics") {
            if (request.method() != http::verb::get && request.method() != http::verb::head)
                return refuse(405, RpcError::BadHttpRequest, whatIsServed(),
                              "Allow: GET, HEAD\r\n");
            // A body here is not read: the connection ends after the answer.
            if (request.count(http::field::transfer_encoding) > 0 ||
                m_parser->content_length().value_or(0) > 0)
                m_keepAlive = false;
            m_headOnly = request.method() == http::verb::head;
            return path == "/health" ? health() : metricsPage();
        }
        if (path != "/rpc")
            return refuse(404, RpcError::BadHttpRequest, whatIsServed());
        if (request.method() != http::verb::post)
            return refuse(405, RpcError::BadHttpRequest, whatIsServed(), "Allow: POST\r\n");
        if (request.count(http::field::transfer_encoding) > 0)
            return refuse(411, RpcError::BadHttpRequest,
                          QStringLiteral("Envie o pedido com Content-Length, não em partes "
                                         "(chunked)."));
        if (request.count(http::field::content_encoding) > 0 &&
            !beast::iequals(request[http::field::content_encoding], "identity"))
            return refuse(415, RpcError::BadHttpRequest,
                          QStringLiteral("O corpo do pedido não pode vir comprimido."));
        if (request.count(http::field::content_length) != 1 || !m_parser->content_length())
            return refuse(411, RpcError::BadHttpRequest,
                          QStringLiteral("O pedido deve informar um Content-Length."));
        if (*m_parser->content_length() > std::uint64_t(m_server.settings.maxBodyBytes))
            return refuse(413, RpcError::RequestTooLarge, tooLarge(m_server.settings.maxBodyBytes));
        if (beast::iequals(request[http::field::expect], "100-continue")) {
            static const char proceed[] = "HTTP/1.1 100 Continue\r\n\r\n";
            m_phase = Phase::Writing;
            arm(m_server.settings.writeTimeoutMs, false);
            asio::async_write(m_socket, asio::buffer(proceed, sizeof proceed - 1),
                              [self = shared_from_this()](beast::error_code e, std::size_t) {
                                  if (e)
                                      return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void headerFailed(beast::error_code ec)
    {
        // On a header over its limit nothing is taken from the buffer yet: it holds the
        // request so far.
        const std::string_view head(static_cast<const char *>(m_buffer.data().data()),
                                    m_buffer.size());
        if (ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == http::error::partial_message || ec == http::error::end_of_stream ||
            ec == asio::error::operation_aborted)
            return close();
        int status = 400;
        int code = RpcError::BadHttpRequest;
        QString message = httpFailureText(400);
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            if (head.find('\n') == std::string_view::npos)
                status = 414, message = httpFailureText(414);
        } else if (ec == http::error::body_limit) {
            status = 413, code = RpcError::RequestTooLarge;
            message = tooLarge(m_server.settings.maxBodyBytes);
        } else if (ec == http::error::bad_transfer_encoding ||
                   m_parser->get().count(http::field::transfer_encoding) > 0) {
            status = 411;
            message = QStringLiteral("Envie o pedido com Content-Length, não em partes (chunked).");
        } else if (ec == http::error::bad_content_length) {
            // The fields before the faulty one are in: a Content-Length among them makes
            // this one a second.
            if (m_parser->get().count(http::field::content_length) > 0) {
                status = 411;
                message = QStringLiteral("O pedido deve informar um Content-Length.");
            } else {
                message = QStringLiteral("O Content-Length do pedido não é um número.");
            }
        }
        refuse(status, code, message);
    }

    void readBody()
    {
        m_phase = Phase::Body;
        arm(m_server.settings.bodyTimeoutMs, true);
        http::async_read(
            m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec)
    {
        if (ec == asio::error::operation_aborted && m_timedOut)
            return timedOut(true);
        if (ec)
            return close();
        // The method runs right here, on the worker thread that read the request's end: no
        // hand-over to another thread and back costs the call two wake-ups. Only a whole
        // request gets this far, so a slow client never holds a worker.
        m_phase = Phase::Running;
        disarm();
        const std::string body = beast::buffers_to_string(m_parser->get().body().data());
        m_parser.reset();
        m_server.metrics.busyWorkers++;
        Dispatcher::Answer answer = m_server.dispatcher.handle(body);
        m_server.metrics.busyWorkers--;
        m_exchange.method = answer.method;
        m_exchange.outcome = answer.outcome;
        m_exchange.detail = answer.detail;
        const bool notification = answer.body.isEmpty();
        m_server.metrics.call(answer.method, answer.code, notification,
                              Clock::now() - m_exchange.start);
        if (notification)
            respond(204, QByteArray(), false);
        else
            respond(200, std::move(answer.body), false);
    }

    // 200 while this worker reaches the suite database, 503 otherwise (and while the server
    // stops): a balancer sends its calls elsewhere.
    void health()
    {
        m_phase = Phase::Running;
        disarm();
        m_exchange.method = QStringLiteral("GET /health");
        QString why;
        m_server.metrics.busyWorkers++;
        const bool reachable = !m_draining && workerDatabaseAnswers(&why, &m_exchange.detail);
        m_server.metrics.busyWorkers--;
        if (m_draining)
            why = QStringLiteral("O servidor de aplicação está parando.");
        QByteArray body;
        JsonWriter writer(body);
        if (reachable) {
            writer.raw("{\"status\":\"ok\"}");
            m_exchange.outcome = QStringLiteral("ok");
        } else {
            writer.raw("{\"status\":\"indisponível\",\"message\":").string(why).raw("}");
            m_exchange.outcome = QStringLiteral("unavailable");
        }
        respond(reachable ? 200 : 503, std::move(body), false);
    }

    void metricsPage()
    {
        m_phase = Phase::Running;
        disarm();
        m_exchange.method = QStringLiteral("GET /metrics");
        m_exchange.outcome = QStringLiteral("ok");
        respond(200,
                m_server.metrics.text(m_server.open, int(m_server.loops.size()), m_server.stopping),
                false, nullptr, "text/plain; version=0.0.4; charset=utf-8");
    }

    void respond(int status, QByteArray body, bool refusal, const char *extraHeaders = nullptr,
                 const char *type = JsonType)
    {
        ++m_served;
        const bool last = refusal || !m_keepAlive || m_draining ||
                          m_served >= m_server.settings.maxRequestsPerConnection;
        m_head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' +
                 reason(status) + "\r\n";
        if (status != 204)
            m_head += QByteArrayLiteral("Content-Type: ") + type +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (extraHeaders)
            m_head += extraHeaders;
        if (last)
            m_head += "Connection: close\r\n";
        m_head += "\r\n";
        if (m_headOnly)
            body.clear();
        m_headOnly = false;
        m_body = std::move(body);
        logExchange(status);
        if (refusal)
            m_server.metrics.httpRefused(status);
        m_phase = Phase::Writing;

        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(m_head.constData(), std::size_t(m_head.size())),
            asio::buffer(m_body.constData(), std::size_t(m_body.size()))};
        arm(m_server.settings.writeTimeoutMs, false);
        asio::async_write(
            m_socket, buffers,
            [self = shared_from_this(), last, refusal](beast::error_code ec, std::size_t) {
                self->disarm();
                if (ec)
                    return self->close();
                if (refusal)
                    return self->lingeringClose();
                if (last)
                    return self->close();
                self->waitForNextRequest();
            });
    }

    void logExchange(int status)
    {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_exchange.start);
        // One pass: a method name holding "%2" must not take the place of a number.
        QString line =
            QStringLiteral("%1 status=%2 %3ms %4")
                .arg(m_exchange.method.isEmpty() ? QStringLiteral("-")
                                                 : loggable(m_exchange.method),
                     QString::number(status), QString::number(ms.count()),
                     m_exchange.outcome.isEmpty() ? QStringLiteral("-") : m_exchange.outcome);
        if (!m_exchange.detail.isEmpty())
            line += QStringLiteral(" (%1)").arg(loggable(m_exchange.detail));
        logLine(line);
    }

    // After a refusal the client may still be sending a body: half-closing first and reading
    // what is left for a moment keeps the kernel from resetting the connection before the
    // client has read the answer. What is read is thrown away.
    void lingeringClose()
    {
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        m_phase = Phase::Closed;
        arm(1000, false);
        discardRest();
    }

    void discardRest()
    {
        m_socket.async_read_some(asio::buffer(m_sink),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec)
                                         return self->close();
                                     self->discardRest();
                                 });
    }

    void close()
    {
        m_phase = Phase::Closed;
        disarm();
        m_timer.cancel();
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    HttpServer::Impl &m_server;
    beast::flat_buffer m_buffer;
    // A body grows with what arrives: a client that announces 1 MiB and sends nothing holds
    // no megabyte.
    std::optional<http::request_parser<http::dynamic_body>> m_parser;
    Exchange m_exchange;
    QByteArray m_head;
    QByteArray m_body;
    std::array<char, 4096> m_sink;
    std::size_t m_loop;
    asio::ip::address m_address;
    Clock::time_point m_deadline;
    unsigned m_generation = 0;
    int m_served = 0;
    Phase m_phase = Phase::Header;
    bool m_counted;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_timedOut = false;
    bool m_timerWaiting = false;
    bool m_cutByDrain = false;
    bool m_draining = false;
};

} // namespace

std::size_t HttpServer::Impl::leastLoaded() const
{
    std::size_t least = 0;
    for (std::size_t i = 1; i < loops.size(); ++i)
        if (loopLoad[i] < loopLoad[least])
            least = i;
    return least;
}

void HttpServer::Impl::accept()
{
    const std::size_t least = leastLoaded();
    acceptor.async_accept(*loops[least], [this, least](beast::error_code ec, tcp::socket socket) {
        // A connection accepted just as the server stops is served all the same.
        if (!ec)
            admit(std::move(socket), least);
        if (stopping || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: try again in a moment rather than spin.
            acceptPause.emplace(io, std::chrono::milliseconds(50));
            acceptPause->async_wait([this](beast::error_code) { accept(); });
            return;
        }
        accept();
    });
}

void HttpServer::Impl::admit(tcp::socket socket, std::size_t loop)
{
    boost::system::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already
    const asio::ip::address address = plainAddress(peer.address());
    if (open >= settings.maxConnections) {
        metrics.refused(Metrics::Refusal::Busy);
        return refuse(
            std::move(socket),
            QStringLiteral("O servidor de aplicação está ocupado; tente de novo em instantes."),
            QStringLiteral("busy"));
    }
    const bool counted = std::find(trusted.begin(), trusted.end(), address) == trusted.end();
    if (counted) {
        std::unique_lock<std::mutex> lock(addressMutex);
        int &held = perAddress[address];
        if (held >= settings.maxConnectionsPerAddress) {
            lock.unlock();
            metrics.refused(Metrics::Refusal::PerAddress);
            const QString message =
                QStringLiteral("Este endereço já tem %1 conexões abertas com o servidor de "
                               "aplicação; tente de novo em instantes.")
                    .arg(settings.maxConnectionsPerAddress);
            return refuse(std::move(socket), message,
                          QStringLiteral("refused: every connection of the address taken"));
        }
        ++held;
    }
    auto session = std::make_shared<Session>(std::move(socket), *this, loop, address, counted);
    add(session);
    session->start();
}

void HttpServer::Impl::release(const asio::ip::address &address)
{
    std::lock_guard<std::mutex> lock(addressMutex);
    const auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0)
        perAddress.erase(it);
}

// Told without reading the request and without waiting: a crowd of clients costs neither.
void HttpServer::Impl::refuse(tcp::socket socket, const QString &message, const QString &logged)
{
    const int fd = socket.native_handle();
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    const QByteArray body = Dispatcher::errorBody(RpcError::Busy, message);
    const QByteArray all = QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\n"
                                             "Content-Type: application/json; charset=utf-8\r\n"
                                             "Connection: close\r\nRetry-After: 1\r\n"
                                             "Content-Length: ") +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, all.constData(), size_t(all.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    logLine(QStringLiteral("- status=503 0ms ") + logged);
}

void HttpServer::Impl::add(const std::shared_ptr<Session> &session)
{
    std::lock_guard<std::mutex> lock(sessionsMutex);
    // Forget the sessions that are gone now and then, not on every close.
    if (sessions.size() > std::size_t(2 * std::max(64, open.load())))
        for (auto it = sessions.begin(); it != sessions.end();)
            it = it->expired() ? sessions.erase(it) : std::next(it);
    sessions.insert(session);
}

// On the accepting loop. The connections that the system has completed but the server not
// yet taken are clients that may have sent their request already: they are taken and served
// before the listening socket closes, and a filter that drops every packet first keeps new
// ones from completing meanwhile (their clients find the port closed when they try again).
void HttpServer::Impl::beginDrain()
{
    drainAt =
        (Clock::now() + std::chrono::milliseconds(settings.drainMs)).time_since_epoch().count();
    stopping = true;
    boost::system::error_code ec;
    if (acceptor.is_open()) {
        sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
        const sock_fprog program{1, dropAll};
        (void)::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &program,
                           sizeof program);
        acceptor.cancel(ec);
        acceptor.non_blocking(true, ec);
        for (;;) {
            const std::size_t loop = leastLoaded();
            tcp::socket socket(*loops[loop]);
            acceptor.accept(socket, ec);
            if (ec)
                break;
            admit(std::move(socket), loop);
        }
        acceptor.close(ec);
    }
    {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        for (const auto &weak : sessions)
            if (const auto session = weak.lock())
                session->drain();
    }
    // Answers still being written at the drain deadline get a moment more.
    stopWhenClosed(drainDeadline() +
                   std::chrono::milliseconds(std::min(1000, settings.writeTimeoutMs)));
}

HttpServer::HttpServer(const ServerSettings &settings, const Dispatcher &dispatcher)
    : m_impl(std::make_unique<Impl>(settings, dispatcher))
{
}

HttpServer::~HttpServer() = default;

int HttpServer::bind()
{
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(m_impl->settings.host.toStdString(), ec);
    if (ec)
        return 0;
    const tcp::endpoint endpoint(address, std::uint16_t(m_impl->settings.port));
    tcp::acceptor &acceptor = m_impl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    // A crowd of clients connecting at once must not lose its handshakes.
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return 0;
    return acceptor.local_endpoint().port();
}

bool HttpServer::serve()
{
    if (!m_impl->acceptor.is_open())
        return false;
    m_impl->accept();
    // With a loop for every core it may use, the server owns those cores: each loop stays on
    // one. A loop that the scheduler moves between cores finds its caches cold and is woken
    // late, which made up most of the slowest calls under load. Fewer workers than cores
    // (several servers on one machine, a database beside it) leave the placement to the
    // system, so that servers do not pile onto the same cores.
    const std::vector<int> cpus = ServerSettings::usableCpus();
    const bool pin = cpus.size() > 1 && cpus.size() == m_impl->loops.size();
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < m_impl->loops.size(); ++i)
        threads.emplace_back([loop = m_impl->loops[i].get(), cpu = pin ? cpus[i] : -1] {
            if (cpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            }
            loop->run();
        });
    m_impl->io.run();
    for (std::thread &t : threads)
        t.join();
    return true;
}

void HttpServer::shutdown()
{
    Impl &impl = *m_impl;
    asio::post(impl.io, [&impl] { impl.beginDrain(); });
}

void HttpServer::Impl::stopWhenClosed(Clock::time_point deadline)
{
    if (open == 0 || Clock::now() >= deadline) {
        for (const auto &loop : loops)
            loop->stop();
        return io.stop();
    }
    stopTimer.emplace(io, std::chrono::milliseconds(20));
    stopTimer->async_wait([this, deadline](beast::error_code) { stopWhenClosed(deadline); });
}
