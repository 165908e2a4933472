#include "httpserver.h"

#include "serverlog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PollSliceMs = 100;
constexpr char JsonType[] = "application/json; charset=utf-8";

// What the log line of the request being served will say.
struct Exchange
{
    Clock::time_point start = Clock::now();
    QString method;
    QString outcome;
    QString detail;
    bool closeConnection = false;
};
thread_local Exchange t_exchange;
thread_local bool t_overflowWorker = false;
// Gives back the connection slot of the job this worker runs; only the first call counts.
thread_local std::function<void()> t_releaseSlot;

int msUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

// Waits until fd is ready for events, the time is up or the server stops.
bool waitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool> &stopping)
{
    for (;;) {
        if (stopping)
            return false;
        const int left = msUntil(deadline);
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, std::min(left, PollSliceMs));
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

void ipAndPort(const sockaddr_storage &addr, std::string &ip, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto *a = reinterpret_cast<const sockaddr_in *>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

// A connection read through a buffer, with a deadline and a byte budget for the part of the
// request being read. Running out of either makes reads fail, which ends the request.
class DeadlineStream : public httplib::Stream
{
public:
    DeadlineStream(socket_t sock, int writeTimeoutMs, const std::atomic<bool> &stopping)
        : m_sock(sock), m_writeTimeoutMs(writeTimeoutMs), m_stopping(stopping)
    {
    }

    void limitReading(int timeoutMs, qsizetype budget)
    {
        m_deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        m_budget = budget;
    }
    bool cut() const { return m_cut; }

    // Waits for the next request of a kept-alive connection.
    bool waitForRequest(int timeoutMs)
    {
        if (m_offset < m_length)
            return true;
        return waitFor(m_sock, POLLIN, Clock::now() + std::chrono::milliseconds(timeoutMs),
                       m_stopping);
    }

    bool is_readable() const override
    {
        return m_offset < m_length || waitFor(m_sock, POLLIN, m_deadline, m_stopping);
    }
    // An answer under way is still written while the server stops; the write time bounds it.
    bool is_writable() const override
    {
        static const std::atomic<bool> never{false};
        return waitFor(m_sock, POLLOUT, Clock::now() + std::chrono::milliseconds(m_writeTimeoutMs),
                       never);
    }

    ssize_t read(char *ptr, size_t size) override
    {
        if (m_budget <= 0) {
            m_cut = true;
            return -1;
        }
        if (m_offset >= m_length) {
            if (!waitFor(m_sock, POLLIN, m_deadline, m_stopping)) {
                m_cut = true;
                return -1;
            }
            const ssize_t n = ::recv(m_sock, m_buffer, sizeof m_buffer, 0);
            if (n <= 0)
                return n;
            m_offset = 0;
            m_length = size_t(n);
        }
        const size_t n = std::min({size, m_length - m_offset, size_t(m_budget)});
        std::memcpy(ptr, m_buffer + m_offset, n);
        m_offset += n;
        m_budget -= qsizetype(n);
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        return ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        port = 0;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            ipAndPort(addr, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        port = 0;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            ipAndPort(addr, ip, port);
    }
    socket_t socket() const override { return m_sock; }

private:
    socket_t m_sock;
    int m_writeTimeoutMs;
    const std::atomic<bool> &m_stopping;
    Clock::time_point m_deadline = Clock::now();
    qsizetype m_budget = 0;
    bool m_cut = false;
    char m_buffer[4096];
    size_t m_offset = 0;
    size_t m_length = 0;
};

// A fixed pool of workers, one connection each. A connection that finds every worker busy
// goes to a single overflow thread that only tells it so, without reading it, so that a
// crowd of clients costs neither threads nor waiting.
class ConnectionQueue : public httplib::TaskQueue
{
public:
    explicit ConnectionQueue(int workers) : m_capacity(workers)
    {
        for (int i = 0; i < workers; ++i)
            m_threads.emplace_back([this] { work(m_jobs, false); });
        m_threads.emplace_back([this] { work(m_overflow, true); });
    }

    void enqueue(std::function<void()> fn) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_inFlight < m_capacity) {
                ++m_inFlight;
                m_jobs.push_back([this, fn = std::move(fn)] {
                    bool released = false;
                    t_releaseSlot = [this, &released] {
                        if (std::exchange(released, true))
                            return;
                        std::lock_guard<std::mutex> l(m_mutex);
                        --m_inFlight;
                    };
                    fn();
                    t_releaseSlot();
                    t_releaseSlot = nullptr;
                });
            } else {
                m_overflow.push_back(std::move(fn));
            }
        }
        m_wake.notify_all();
    }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shutdown = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    void work(std::deque<std::function<void()>> &queue, bool overflow)
    {
        t_overflowWorker = overflow;
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_shutdown || !queue.empty(); });
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job();
        }
    }

    const int m_capacity;
    int m_inFlight = 0;
    bool m_shutdown = false;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::deque<std::function<void()>> m_overflow;
    std::vector<std::thread> m_threads;
};

// Closes after an answer the client may still be sending a body to: half-closing first and
// reading what is left keeps the kernel from resetting the connection before the client
// has read the answer.
void lingeringClose(socket_t sock, const std::atomic<bool> &stopping)
{
    ::shutdown(sock, SHUT_WR);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    char sink[4096];
    while (waitFor(sock, POLLIN, until, stopping))
        if (::recv(sock, sink, sizeof sink, 0) <= 0)
            break;
    ::close(sock);
}

void answerBusy(socket_t sock)
{
    char sink[4096];
    while (::recv(sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    const QByteArray body = Dispatcher::errorBody(
        RpcError::Busy, QStringLiteral("The application server is busy; try again in a moment."));
    const QByteArray head = QByteArrayLiteral("HTTP/1.1 503 Service Unavailable\r\n"
                                              "Content-Type: application/json; charset=utf-8\r\n"
                                              "Connection: close\r\nRetry-After: 1\r\n"
                                              "Content-Length: ") +
                            QByteArray::number(body.size()) + "\r\n\r\n";
    const QByteArray all = head + body;
    (void)::send(sock, all.constData(), size_t(all.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_WR);
    ::close(sock);
    logLine(QStringLiteral("- status=503 0ms busy"));
}

QString httpFailureText(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("The request is not valid HTTP, or it did not arrive in time.");
    case 413:
        return QStringLiteral("The request is too large.");
    case 414:
        return QStringLiteral("The request line is too long.");
    default:
        return QStringLiteral("The request was refused (HTTP status %1).").arg(status);
    }
}

} // namespace

HttpServer::HttpServer(const ServerSettings &settings, const Dispatcher &dispatcher)
    : m_settings(settings), m_dispatcher(dispatcher)
{
    const int workers = m_settings.maxConnections;
    new_task_queue = [workers] { return new ConnectionQueue(workers); };
    set_keep_alive_timeout(std::max(1, m_settings.keepAliveMs / 1000));
    set_keep_alive_max_count(size_t(m_settings.maxRequestsPerConnection));
    set_payload_max_length(size_t(m_settings.maxBodyBytes));
    set_socket_options([this](socket_t sock) {
        httplib::default_socket_options(sock);
        m_listenSocket = sock;
    });
    routes();
}

void HttpServer::routes()
{
    using Handled = httplib::Server::HandlerResponse;
    const qsizetype maxBody = m_settings.maxBodyBytes;

    // Everything but a plain POST /rpc of bounded length is answered before its body is read.
    set_pre_routing_handler([maxBody](const httplib::Request &req, httplib::Response &res) {
        const auto refuse = [&res](int status, int code, const QString &message) {
            res.status = status;
            const QByteArray body = Dispatcher::errorBody(code, message);
            res.set_content(body.constData(), size_t(body.size()), JsonType);
            res.set_header("Connection", "close");
            t_exchange.closeConnection = true;
            t_exchange.outcome = QStringLiteral("refused: ") + message;
            return Handled::Handled;
        };
        if (req.path != "/rpc")
            return refuse(404, RpcError::BadHttpRequest,
                          QStringLiteral("The application server answers POST /rpc only."));
        if (req.method != "POST") {
            res.set_header("Allow", "POST");
            return refuse(405, RpcError::BadHttpRequest,
                          QStringLiteral("The application server answers POST /rpc only."));
        }
        if (req.has_header("Transfer-Encoding"))
            return refuse(411, RpcError::BadHttpRequest,
                          QStringLiteral("Send the request with a Content-Length, not in chunks."));
        if (req.has_header("Content-Encoding") &&
            req.get_header_value("Content-Encoding") != "identity")
            return refuse(415, RpcError::BadHttpRequest,
                          QStringLiteral("The request body must not be compressed."));
        if (req.get_header_value_count("Content-Length") != 1)
            return refuse(411, RpcError::BadHttpRequest,
                          QStringLiteral("The request must give its Content-Length."));
        const std::string length = req.get_header_value("Content-Length");
        bool digits = !length.empty() && length.size() <= 18;
        for (const char c : length)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return refuse(400, RpcError::BadHttpRequest,
                          QStringLiteral("The request's Content-Length is not a number."));
        if (std::stoll(length) > maxBody)
            return refuse(413, RpcError::RequestTooLarge,
                          QStringLiteral("The request is larger than %1 bytes.").arg(maxBody));
        return Handled::Unhandled;
    });

    Post("/rpc", [this](const httplib::Request &req, httplib::Response &res) {
        const Dispatcher::Answer answer = m_dispatcher.handle(
            QByteArray::fromRawData(req.body.data(), qsizetype(req.body.size())));
        t_exchange.method = answer.method;
        t_exchange.outcome = answer.outcome;
        t_exchange.detail = answer.detail;
        if (answer.body.isEmpty())
            res.status = 204;
        else
            res.set_content(answer.body.constData(), size_t(answer.body.size()), JsonType);
    });

    set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request &, httplib::Response &res) {
            t_exchange.closeConnection = true;
            if (!res.body.empty())
                return Handled::Unhandled;
            const QString message = httpFailureText(res.status);
            if (t_exchange.outcome.isEmpty())
                t_exchange.outcome = QStringLiteral("refused: ") + message;
            const QByteArray body = Dispatcher::errorBody(
                res.status == 413 ? RpcError::RequestTooLarge : RpcError::BadHttpRequest, message);
            res.set_content(body.constData(), size_t(body.size()), JsonType);
            res.set_header("Connection", "close");
            return Handled::Handled;
        }));

    set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        res.status = 500;
        t_exchange.outcome = QStringLiteral("error internal");
        const QByteArray body = Dispatcher::errorBody(
            RpcError::InternalError, QStringLiteral("The application server failed to answer."));
        res.set_content(body.constData(), size_t(body.size()), JsonType);
    });

    set_logger([](const httplib::Request &, const httplib::Response &res) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_exchange.start);
        // One pass: a method name holding "%2" must not take the place of a number.
        QString line = QStringLiteral("%1 status=%2 %3ms %4")
                           .arg(t_exchange.method.isEmpty() ? QStringLiteral("-")
                                                            : loggable(t_exchange.method),
                                QString::number(res.status), QString::number(ms.count()),
                                t_exchange.outcome.isEmpty() ? QStringLiteral("-")
                                                             : t_exchange.outcome);
        if (!t_exchange.detail.isEmpty())
            line += QStringLiteral(" (%1)").arg(loggable(t_exchange.detail));
        logLine(line);
    });
}

int HttpServer::bind()
{
    const std::string host = m_settings.host.toStdString();
    const int port = m_settings.port == 0
                         ? std::max(0, bind_to_any_port(host))
                         : (bind_to_port(host, m_settings.port) ? m_settings.port : 0);
    // The library listens with a queue of five: a crowd of clients connecting at once would
    // lose its handshakes and wait for the network to send them again.
    if (port > 0)
        ::listen(m_listenSocket, SOMAXCONN);
    return port;
}

bool HttpServer::serve()
{
    return listen_after_bind();
}

void HttpServer::shutdown()
{
    m_stopping = true;
    stop();
}

bool HttpServer::process_and_close_socket(socket_t sock)
{
    if (t_overflowWorker) {
        answerBusy(sock);
        return true;
    }
    serveConnection(sock);
    return true;
}

void HttpServer::serveConnection(socket_t sock)
{
    // An answer leaves in two writes, head and body: without this the body waits for the
    // client's delayed acknowledgement of the head, some 40 ms on every kept-alive call.
    const int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    DeadlineStream stream(sock, m_settings.writeTimeoutMs, m_stopping);
    bool lingering = false;
    for (int served = 0; served < m_settings.maxRequestsPerConnection; ++served) {
        // A new connection gets the header time to start its request, a kept one the idle time.
        if (!stream.waitForRequest(served == 0 ? m_settings.headerTimeoutMs
                                               : m_settings.keepAliveMs))
            break;
        t_exchange = Exchange();
        stream.limitReading(m_settings.headerTimeoutMs, m_settings.maxHeaderBytes);
        const bool last = served + 1 >= m_settings.maxRequestsPerConnection || m_stopping;
        // The last answer tells the client to connect anew, which it may do at once: its
        // slot must be free by then, not only once this worker has closed the socket.
        if (last && t_releaseSlot)
            t_releaseSlot();
        bool closed = false;
        const int bodyTimeout = m_settings.bodyTimeoutMs;
        const qsizetype bodyBudget = m_settings.maxBodyBytes;
        const bool ok = process_request(stream, last, closed,
                                        [&stream, bodyTimeout, bodyBudget](httplib::Request &) {
                                            stream.limitReading(bodyTimeout, bodyBudget);
                                        });
        if (!ok || closed || last || t_exchange.closeConnection || stream.cut()) {
            lingering = ok && (t_exchange.closeConnection || stream.cut());
            break;
        }
    }
    if (lingering)
        lingeringClose(sock, m_stopping);
    else
        ::close(sock);
}
