#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

// What the server counts for GET /metrics, in the Prometheus text format: calls by method
// and result, their durations by method, connections refused and HTTP requests refused.
// Every count is a relaxed atomic: counting costs a call no lock. Method labels are the
// published names alone (anything else counts as "outro"), so a client cannot grow the set.
class Metrics
{
public:
    enum class Refusal { Busy, PerAddress, Count };

    explicit Metrics(const QStringList &methods);

    // code: 0 for an answer, else the JSON-RPC error code; notification: nothing was run.
    void call(const QString &method, int code, bool notification,
              std::chrono::steady_clock::duration took);
    void refused(Refusal reason);
    void httpRefused(int status);

    std::atomic<int> busyWorkers{0};

    // The page, with the gauges read by the caller.
    QByteArray text(int openConnections, int workers, bool draining) const;

private:
    static constexpr int Buckets = 14; // and +Inf
    // ok, notification and the error codes of docs/protocol.md.
    static const std::vector<int> &resultCodes();
    int methodIndex(const QString &method) const;
    int resultIndex(int code, bool notification) const;

    QStringList m_methods; // and "outro" after them
    QHash<QString, int> m_index;
    std::unique_ptr<std::atomic<quint64>[]> m_calls;     // [method][result]
    std::unique_ptr<std::atomic<quint64>[]> m_histogram; // [method][bucket], +Inf last
    std::unique_ptr<std::atomic<quint64>[]> m_sumMicros; // [method]
    std::atomic<quint64> m_refused[int(Refusal::Count)] = {};
    std::unique_ptr<std::atomic<quint64>[]> m_http; // by status, 400 to 599
};
