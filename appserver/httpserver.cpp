#include "httpserver.h"

#include "serverlog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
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

QString httpFailureText(int status)
{
    switch (status) {
    case 400: return QStringLiteral("The request is not valid HTTP, or it did not arrive in time.");
    case 413: return QStringLiteral("The request is too large.");
    case 414: return QStringLiteral("The request line is too long.");
    default: return QStringLiteral("The request was refused (HTTP status %1).").arg(status);
    }
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

class Session;

} // namespace

class HttpServer::Impl
{
public:
    Impl(const ServerSettings &settings, const Dispatcher &dispatcher)
        : settings(settings), dispatcher(dispatcher), acceptor(io)
    {
        for (int i = 0; i < std::max(1, settings.workers); ++i) {
            loops.push_back(std::make_unique<asio::io_context>(1));
            keepRunning.emplace_back(asio::make_work_guard(*loops.back()));
        }
        loopLoad = std::make_unique<std::atomic<int>[]>(loops.size());
    }

    void accept();
    void answerBusy(tcp::socket socket);
    void add(const std::shared_ptr<Session> &session);
    // Ends the event loop once every connection is closed, or at the deadline.
    void stopWhenClosed(Clock::time_point deadline);

    // Declared in the order that lets the members be destroyed safely: the loop after the
    // sessions it serves.
    const ServerSettings settings;
    const Dispatcher &dispatcher;
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    std::mutex sessionsMutex;
    std::set<std::weak_ptr<Session>, std::owner_less<std::weak_ptr<Session>>> sessions;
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

// One client connection, served on its strand: at most one request of it is read, run or
// answered at a time.
class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, HttpServer::Impl &server, std::size_t loop)
        : m_stream(std::move(socket)), m_server(server),
          m_buffer(std::size_t(server.settings.maxHeaderBytes)), m_loop(loop)
    {
        m_server.open++;
        m_server.loopLoad[m_loop]++;
    }
    ~Session()
    {
        m_server.loopLoad[m_loop]--;
        m_server.open--;
    }

    void start()
    {
        asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            // An answer leaves in one write, but the client's next request should not wait
            // for the acknowledgement of the previous one either.
            self->m_stream.socket().set_option(tcp::no_delay(true), ignored);
            self->readHeader();
        });
    }

    // Ends the connection at its next step: at once when it waits for a client, after the
    // answer when a request is being run or written.
    void stop()
    {
        asio::post(m_stream.get_executor(), [self = shared_from_this()] {
            if (!self->m_busy)
                self->close();
        });
    }

private:
    struct Exchange
    {
        Clock::time_point start = Clock::now();
        QString method;
        QString outcome;
        QString detail;
    };

    // Between two requests a kept connection may be idle for keepAliveMs; once a byte of the
    // next one is in, the header time runs.
    void waitForNextRequest()
    {
        if (m_buffer.size() > 0)
            return readHeader();
        m_stream.expires_after(std::chrono::milliseconds(m_server.settings.keepAliveMs));
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec || self->m_server.stopping)
                                         return self->close();
                                     self->m_buffer.commit(n);
                                     self->readHeader();
                                 });
    }

    void readHeader()
    {
        m_exchange = Exchange();
        m_parser.emplace();
        m_parser->header_limit(std::uint32_t(m_server.settings.maxHeaderBytes));
        m_parser->body_limit(std::uint64_t(m_server.settings.maxBodyBytes));
        m_stream.expires_after(std::chrono::milliseconds(m_server.settings.headerTimeoutMs));
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        if (m_server.stopping)
            return close();
        if (ec)
            return headerFailed(ec);
        const auto &request = m_parser->get();
        const auto refuse = [this](int status, int code, const QString &message,
                                   const char *extra = nullptr) {
            m_exchange.outcome = QStringLiteral("refused: ") + message;
            respond(status, Dispatcher::errorBody(code, message), true, extra);
        };
        if (request.target().size() > MaxLineBytes)
            return refuse(414, RpcError::BadHttpRequest, httpFailureText(414));
        for (const auto &field : request)
            if (field.name_string().size() + field.value().size() + 2 > MaxLineBytes)
                return refuse(400, RpcError::BadHttpRequest, httpFailureText(400));
        const std::string_view target(request.target().data(), request.target().size());
        if (target.substr(0, target.find('?')) != "/rpc")
            return refuse(404, RpcError::BadHttpRequest,
                          QStringLiteral("The application server answers POST /rpc only."));
        if (request.method() != http::verb::post)
            return refuse(405, RpcError::BadHttpRequest,
                          QStringLiteral("The application server answers POST /rpc only."),
                          "Allow: POST\r\n");
        if (request.count(http::field::transfer_encoding) > 0)
            return refuse(411, RpcError::BadHttpRequest,
                          QStringLiteral("Send the request with a Content-Length, not in chunks."));
        if (request.count(http::field::content_encoding) > 0 &&
            !beast::iequals(request[http::field::content_encoding], "identity"))
            return refuse(415, RpcError::BadHttpRequest,
                          QStringLiteral("The request body must not be compressed."));
        if (request.count(http::field::content_length) != 1 || !m_parser->content_length())
            return refuse(411, RpcError::BadHttpRequest,
                          QStringLiteral("The request must give its Content-Length."));
        if (*m_parser->content_length() > std::uint64_t(m_server.settings.maxBodyBytes))
            return refuse(413, RpcError::RequestTooLarge,
                          QStringLiteral("The request is larger than %1 bytes.")
                              .arg(m_server.settings.maxBodyBytes));
        m_keepAlive = request.keep_alive();
        if (beast::iequals(request[http::field::expect], "100-continue")) {
            static const char proceed[] = "HTTP/1.1 100 Continue\r\n\r\n";
            m_stream.expires_after(std::chrono::milliseconds(m_server.settings.writeTimeoutMs));
            asio::async_write(m_stream, asio::buffer(proceed, sizeof proceed - 1),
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
        // A connection that ends or idles out before sending anything is simply closed.
        if (head.empty() && (ec == http::error::end_of_stream || ec == beast::error::timeout ||
                             ec == asio::error::eof || ec == asio::error::connection_reset))
            return close();
        if (ec == asio::error::eof || ec == asio::error::connection_reset ||
            ec == http::error::partial_message || ec == http::error::end_of_stream)
            return close();
        int status = 400;
        int code = RpcError::BadHttpRequest;
        QString message = httpFailureText(400);
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
            if (head.find('\n') == std::string_view::npos)
                status = 414, message = httpFailureText(414);
        } else if (ec == http::error::body_limit) {
            status = 413, code = RpcError::RequestTooLarge;
            message = QStringLiteral("The request is larger than %1 bytes.")
                          .arg(m_server.settings.maxBodyBytes);
        } else if (ec == http::error::bad_transfer_encoding ||
                   m_parser->get().count(http::field::transfer_encoding) > 0) {
            status = 411;
            message = QStringLiteral("Send the request with a Content-Length, not in chunks.");
        } else if (ec == http::error::bad_content_length) {
            // The fields before the faulty one are in: a Content-Length among them makes
            // this one a second.
            if (m_parser->get().count(http::field::content_length) > 0) {
                status = 411;
                message = QStringLiteral("The request must give its Content-Length.");
            } else {
                message = QStringLiteral("The request's Content-Length is not a number.");
            }
        }
        m_exchange.outcome = QStringLiteral("refused: ") + message;
        respond(status, Dispatcher::errorBody(code, message), true);
    }

    void readBody()
    {
        m_stream.expires_after(std::chrono::milliseconds(m_server.settings.bodyTimeoutMs));
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(beast::error_code ec)
    {
        if (m_server.stopping)
            return close();
        if (ec == beast::error::timeout) {
            m_exchange.outcome = QStringLiteral("refused: ") + httpFailureText(400);
            return respond(
                400, Dispatcher::errorBody(RpcError::BadHttpRequest, httpFailureText(400)), true);
        }
        if (ec)
            return close();
        // The method runs right here, on the worker thread that read the request's end: no
        // hand-over to another thread and back costs the call two wake-ups. Only a whole
        // request gets this far, so a slow client never holds a worker.
        const std::string body = beast::buffers_to_string(m_parser->get().body().data());
        m_parser.reset();
        Dispatcher::Answer answer = m_server.dispatcher.handle(body);
        m_exchange.method = answer.method;
        m_exchange.outcome = answer.outcome;
        m_exchange.detail = answer.detail;
        if (answer.body.isEmpty())
            respond(204, QByteArray(), false);
        else
            respond(200, std::move(answer.body), false);
    }

    void respond(int status, QByteArray body, bool refusal, const char *extraHeaders = nullptr)
    {
        ++m_served;
        const bool last = refusal || !m_keepAlive || m_server.stopping ||
                          m_served >= m_server.settings.maxRequestsPerConnection;
        m_head = QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(status) + ' ' +
                 reason(status) + "\r\n";
        if (status != 204)
            m_head += QByteArrayLiteral("Content-Type: application/json; charset=utf-8\r\n"
                                        "Content-Length: ") +
                      QByteArray::number(body.size()) + "\r\n";
        if (extraHeaders)
            m_head += extraHeaders;
        if (last)
            m_head += "Connection: close\r\n";
        m_head += "\r\n";
        m_body = std::move(body);
        logExchange(status);
        m_busy = true;

        const std::array<asio::const_buffer, 2> buffers{
            asio::buffer(m_head.constData(), std::size_t(m_head.size())),
            asio::buffer(m_body.constData(), std::size_t(m_body.size()))};
        m_stream.expires_after(std::chrono::milliseconds(m_server.settings.writeTimeoutMs));
        asio::async_write(
            m_stream, buffers,
            [self = shared_from_this(), last, refusal](beast::error_code ec, std::size_t) {
                self->m_busy = false;
                if (ec)
                    return self->close();
                if (refusal)
                    return self->lingeringClose();
                if (last || self->m_server.stopping)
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
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(std::chrono::seconds(1));
        drain();
    }

    void drain()
    {
        m_stream.async_read_some(asio::buffer(m_sink),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                     if (ec || self->m_server.stopping)
                                         return self->close();
                                     self->drain();
                                 });
    }

    void close()
    {
        boost::system::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.close();
    }

    beast::tcp_stream m_stream;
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
    int m_served = 0;
    bool m_keepAlive = true;
    bool m_busy = false; // a request is being run or its answer written
};

} // namespace

void HttpServer::Impl::accept()
{
    std::size_t least = 0;
    for (std::size_t i = 1; i < loops.size(); ++i)
        if (loopLoad[i] < loopLoad[least])
            least = i;
    acceptor.async_accept(*loops[least], [this, least](beast::error_code ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: try again in a moment rather than spin.
            acceptPause.emplace(io, std::chrono::milliseconds(50));
            acceptPause->async_wait([this](beast::error_code) { accept(); });
            return;
        }
        if (open >= settings.maxConnections) {
            answerBusy(std::move(socket));
        } else {
            auto session = std::make_shared<Session>(std::move(socket), *this, least);
            add(session);
            session->start();
        }
        accept();
    });
}

// Told without reading the request and without waiting: a crowd of clients costs neither.
void HttpServer::Impl::answerBusy(tcp::socket socket)
{
    const int fd = socket.native_handle();
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    const QByteArray body = Dispatcher::errorBody(
        RpcError::Busy, QStringLiteral("The application server is busy; try again in a moment."));
    const QByteArray all = QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\n"
                                             "Content-Type: application/json; charset=utf-8\r\n"
                                             "Connection: close\r\nRetry-After: 1\r\n"
                                             "Content-Length: ") +
                           QByteArray::number(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, all.constData(), size_t(all.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
    logLine(QStringLiteral("- status=503 0ms busy"));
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
    asio::post(impl.io, [&impl] {
        impl.stopping = true;
        boost::system::error_code ignored;
        impl.acceptor.close(ignored);
        {
            std::lock_guard<std::mutex> lock(impl.sessionsMutex);
            for (const auto &weak : impl.sessions)
                if (const auto session = weak.lock())
                    session->stop();
        }
        // Answers under way are written within the write time; then the loop ends.
        impl.stopWhenClosed(Clock::now() + std::chrono::milliseconds(impl.settings.writeTimeoutMs));
    });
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
