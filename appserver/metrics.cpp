/*
 * Counts calls, durations and refusals in flat arrays of atomics and renders them as one
 * Prometheus page. The constructor fixes the set of methods and sizes the arrays by it. call()
 * turns a method, a result and a duration into slots of those arrays, and text() walks them with
 * the same strides, so the slot formulas of the two must change together. Loads are relaxed and
 * independent: a page built while calls are being counted may show one family slightly ahead of
 * another.
 */
#include "metrics.h"

#include "serverobject.h"

#include <algorithm>

namespace {

// Upper bounds of the duration buckets, in seconds.
constexpr double BucketBounds[] = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// Slot 0 of m_http stands for status 400 and slot 199 for 599.
constexpr int FirstStatus = 400;
constexpr int Statuses = 200;

QByteArray label(const QString &text)
{
    // Method names are ours; a backslash or a quote would still be escaped.
    QByteArray out = text.toUtf8();
    // The backslash goes first: done later, it would double the backslashes put before quotes and
    // line breaks, and a quote would then end the label early.
    out.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return out;
}

} // namespace

const std::vector<int> &Metrics::resultCodes()
{
    // The position in this list fixes the column: the code at position i is counted in column i +
    // 2, after ok and notification. InternalError has to stay in it, since resultIndex falls back
    // to it; without it an unknown code would land in the next method's row, or past the array for
    // the last one.
    static const std::vector<int> codes{
        RpcError::ParseError,    RpcError::InvalidRequest,  RpcError::MethodNotFound,
        RpcError::InvalidParams, RpcError::InternalError,   RpcError::DatabaseFailure,
        RpcError::Busy,          RpcError::RequestTooLarge, RpcError::BadHttpRequest};
    return codes;
}

Metrics::Metrics(const QStringList &methods) : m_methods(methods)
{
    static_assert(sizeof BucketBounds / sizeof BucketBounds[0] == Buckets);
    // Indexed before "outro" is appended, so the catch-all has no entry of its own and is reached
    // as the last slot.
    for (qsizetype i = 0; i < m_methods.size(); ++i)
        m_index.insert(m_methods.at(i), int(i));
    m_methods.append(QStringLiteral("outro"));
    const std::size_t n = std::size_t(m_methods.size());
    const std::size_t results = resultCodes().size() + 2;
    // make_unique value-initializes the elements, so the counters start at zero.
    m_calls = std::make_unique<std::atomic<quint64>[]>(n * results);
    m_histogram = std::make_unique<std::atomic<quint64>[]>(n * (Buckets + 1));
    m_sumMicros = std::make_unique<std::atomic<quint64>[]>(n);
    m_http = std::make_unique<std::atomic<quint64>[]>(Statuses);
}

int Metrics::methodIndex(const QString &method) const
{
    // m_index is filled in the constructor and only read afterwards, so threads can look names up
    // here without a lock.
    return m_index.value(method, int(m_methods.size()) - 1);
}

int Metrics::resultIndex(int code, bool notification) const
{
    // Tested before the code, so a notification counts as one whatever code comes with it.
    if (notification)
        return 1;
    if (code == 0)
        return 0;
    const std::vector<int> &codes = resultCodes();
    const auto at = std::find(codes.begin(), codes.end(), code);
    // An unknown code counts as an internal error.
    return 2 + int((at != codes.end()
                        ? at
                        : std::find(codes.begin(), codes.end(), RpcError::InternalError)) -
                   codes.begin());
}

void Metrics::call(const QString &method, int code, bool notification,
                   std::chrono::steady_clock::duration took)
{
    const int m = methodIndex(method);
    const std::size_t results = resultCodes().size() + 2;
    // Rows are methods and columns are results: with 11 results, an ok answer of method 2 goes to
    // slot 2 * 11 + 0 = 22.
    m_calls[std::size_t(m) * results + std::size_t(resultIndex(code, notification))].fetch_add(
        1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    // A call is counted in one bucket, the first whose bound is not below its duration: 3 ms
    // passes 0.0005, 0.001 and 0.0025 and stops at index 3 (0.005). Above 10 s the loop ends at
    // index 14, the +Inf slot.
    int bucket = 0;
    while (bucket < Buckets && seconds > BucketBounds[bucket])
        ++bucket;
    m_histogram[std::size_t(m) * (Buckets + 1) + std::size_t(bucket)].fetch_add(
        1, std::memory_order_relaxed);
    m_sumMicros[std::size_t(m)].fetch_add(
        quint64(std::chrono::duration_cast<std::chrono::microseconds>(took).count()),
        std::memory_order_relaxed);
}

void Metrics::refused(Refusal reason)
{
    // Refusal::Count is the size of m_refused, not a reason; passing it would write past the
    // array.
    m_refused[int(reason)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::httpRefused(int status)
{
    // A status outside 400 to 599 is dropped; 404 goes to slot 4.
    if (status >= FirstStatus && status < FirstStatus + Statuses)
        m_http[status - FirstStatus].fetch_add(1, std::memory_order_relaxed);
}

QByteArray Metrics::text(int openConnections, int workers, bool draining) const
{
    QByteArray out;
    out.reserve(16 * 1024);
    const std::vector<int> &codes = resultCodes();
    const std::size_t results = codes.size() + 2;
    out += "# HELP qpa_appserver_calls_total JSON-RPC calls answered, by method and result "
           "(ok, notification or the error code).\n"
           "# TYPE qpa_appserver_calls_total counter\n";
    for (qsizetype m = 0; m < m_methods.size(); ++m)
        for (std::size_t r = 0; r < results; ++r) {
            const quint64 n = m_calls[std::size_t(m) * results + r].load(std::memory_order_relaxed);
            if (n == 0 && m + 1 == m_methods.size())
                continue; // "outro" only once it happened
            // Takes back the offset of 2 that resultIndex adds.
            const QByteArray result = r == 0   ? QByteArray("ok")
                                      : r == 1 ? QByteArray("notification")
                                               : QByteArray::number(codes[r - 2]);
            out += "qpa_appserver_calls_total{method=\"" + label(m_methods.at(m)) + "\",result=\"" +
                   result + "\"} " + QByteArray::number(n) + '\n';
        }
    out += "# HELP qpa_appserver_call_duration_seconds Time from a request's first byte to its "
           "answer, by method.\n"
           "# TYPE qpa_appserver_call_duration_seconds histogram\n";
    for (qsizetype m = 0; m < m_methods.size(); ++m) {
        // The slots hold separate counts while the format wants running totals: slots 2, 0, 1 are
        // written as 2, 2, 3. The total after +Inf also serves as the count line, so the two agree
        // even while calls come in.
        quint64 cumulative = 0;
        const QByteArray name = label(m_methods.at(m));
        // Held back until the buckets are summed, as only then is it known whether "outro" has any
        // call to show.
        QByteArray lines;
        for (int b = 0; b <= Buckets; ++b) {
            cumulative += m_histogram[std::size_t(m) * (Buckets + 1) + std::size_t(b)].load(
                std::memory_order_relaxed);
            const QByteArray le =
                b < Buckets ? QByteArray::number(BucketBounds[b], 'g', 6) : QByteArray("+Inf");
            lines += "qpa_appserver_call_duration_seconds_bucket{method=\"" + name + "\",le=\"" +
                     le + "\"} " + QByteArray::number(cumulative) + '\n';
        }
        if (cumulative == 0 && m + 1 == m_methods.size())
            continue;
        out += lines;
        out +=
            "qpa_appserver_call_duration_seconds_sum{method=\"" + name + "\"} " +
            QByteArray::number(
                double(m_sumMicros[std::size_t(m)].load(std::memory_order_relaxed)) / 1e6, 'f', 6) +
            '\n';
        out += "qpa_appserver_call_duration_seconds_count{method=\"" + name + "\"} " +
               QByteArray::number(cumulative) + '\n';
    }
    out += "# HELP qpa_appserver_open_connections Client connections open now.\n"
           "# TYPE qpa_appserver_open_connections gauge\n"
           "qpa_appserver_open_connections " +
           QByteArray::number(openConnections) + '\n';
    out += "# HELP qpa_appserver_busy_workers Workers running a method or a health probe now.\n"
           "# TYPE qpa_appserver_busy_workers gauge\n"
           "qpa_appserver_busy_workers " +
           QByteArray::number(busyWorkers.load(std::memory_order_relaxed)) + '\n';
    out += "# HELP qpa_appserver_workers Workers of this server.\n"
           "# TYPE qpa_appserver_workers gauge\n"
           "qpa_appserver_workers " +
           QByteArray::number(workers) + '\n';
    out += "# HELP qpa_appserver_draining 1 while the server stops: it takes no new connection.\n"
           "# TYPE qpa_appserver_draining gauge\n"
           "qpa_appserver_draining " +
           QByteArray(draining ? "1" : "0") + '\n';
    out += "# HELP qpa_appserver_refused_connections_total Connections refused at once: every "
           "slot taken (busy) or every slot of the client's address taken (per_address).\n"
           "# TYPE qpa_appserver_refused_connections_total counter\n";
    out += "qpa_appserver_refused_connections_total{reason=\"busy\"} " +
           QByteArray::number(m_refused[int(Refusal::Busy)].load(std::memory_order_relaxed)) + '\n';
    out += "qpa_appserver_refused_connections_total{reason=\"per_address\"} " +
           QByteArray::number(m_refused[int(Refusal::PerAddress)].load(std::memory_order_relaxed)) +
           '\n';
    out += "# HELP qpa_appserver_http_refusals_total Requests refused at the HTTP level, by "
           "status.\n"
           "# TYPE qpa_appserver_http_refusals_total counter\n";
    // Only statuses that occurred get a line, unlike the two connection refusals above, which are
    // written even at zero.
    for (int s = 0; s < Statuses; ++s)
        if (const quint64 n = m_http[s].load(std::memory_order_relaxed))
            out += "qpa_appserver_http_refusals_total{status=\"" +
                   QByteArray::number(FirstStatus + s) + "\"} " + QByteArray::number(n) + '\n';
    return out;
}
