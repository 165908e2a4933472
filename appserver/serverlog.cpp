#include "serverlog.h"

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace {

bool printable(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c < 0xa0))
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return false;
    default: return true;
    }
}

} // namespace

QString logEscaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
        if (c == u'\\')
            out += QLatin1String("\\\\");
        else if (!printable(c))
            out += QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0'));
        else if (c > 0xffff)
            out += QStringView(text.data() + i - 1, 2);
        else
            out += QChar(char16_t(c));
    }
    return out;
}

namespace {

// Lines go to stderr from a thread of their own: a reader of the log that falls behind (a
// full pipe) must not stall the event loop or the workers. Beyond a bound, lines are
// dropped and counted, and the count is logged once there is room again.
class LogWriter
{
public:
    static constexpr std::size_t MaxQueued = 20000;
    static constexpr std::size_t WakeAt = 1000;
    static constexpr std::chrono::milliseconds Interval{10};

    LogWriter() : m_thread([this] { run(); }) {}
    ~LogWriter()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    // The time is taken now; the line is formatted (time zone, escapes) by the writer's
    // thread, which is alone in reading the zone: the threads that answer never queue for
    // the C library's time-zone lock.
    void add(QString text)
    {
        Line line{QDateTime::currentMSecsSinceEpoch(), std::move(text)};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_lines.size() >= MaxQueued) {
                ++m_dropped;
                return;
            }
            const bool wasEmpty = m_lines.empty();
            m_lines.push_back(std::move(line));
            // An idle writer is woken, so that a line goes out just after its answer; a busy
            // one finds the lines added meanwhile without being told each time.
            if (!wasEmpty && m_lines.size() != WakeAt)
                return;
        }
        m_wake.notify_one();
    }

    // Waits until every line added so far is written.
    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.notify_one();
        m_idle.wait(lock, [this] { return m_lines.empty() && !m_writing; });
    }

private:
    struct Line
    {
        qint64 msecs;
        QString text;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait_for(lock, Interval, [this] { return m_stopping || !m_lines.empty(); });
            if (m_lines.empty()) {
                if (m_stopping)
                    return;
                continue;
            }
            std::deque<Line> batch;
            batch.swap(m_lines);
            const quint64 dropped = std::exchange(m_dropped, 0);
            m_writing = true;
            lock.unlock();
            if (dropped > 0) {
                const QByteArray note = stamped(QStringLiteral("warning: %1 log lines dropped: "
                                                               "the log is read too slowly")
                                                    .arg(dropped),
                                                QDateTime::currentMSecsSinceEpoch());
                std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
            }
            for (const Line &line : batch) {
                const QByteArray bytes = stamped(line.text, line.msecs);
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            }
            std::fflush(stderr);
            lock.lock();
            m_writing = false;
            if (m_lines.empty())
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Line> m_lines;
    quint64 m_dropped = 0;
    bool m_writing = false;
    bool m_stopping = false;
    std::thread m_thread;
};

LogWriter &writer()
{
    static LogWriter w;
    return w;
}

} // namespace

QByteArray stamped(const QString &text, qint64 msecsSinceEpoch)
{
    // Reading the time zone costs a look at its file each time: a busy server's lines share
    // a second, and the text of that second.
    thread_local qint64 second = std::numeric_limits<qint64>::min();
    thread_local QByteArray secondText;
    const qint64 s = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    if (s != second) {
        second = s;
        secondText = QDateTime::fromMSecsSinceEpoch(s * 1000).toString(Qt::ISODate).toLatin1();
    }
    const int ms = int(msecsSinceEpoch - s * 1000);
    QByteArray out;
    out.reserve(secondText.size() + text.size() + 32);
    out.append("qpa-appserver: ").append(secondText).append('.');
    out.append(char('0' + ms / 100)).append(char('0' + ms / 10 % 10)).append(char('0' + ms % 10));
    out.append(' ').append(logEscaped(text).toUtf8()).append('\n');
    return out;
}

void logLine(const QString &text)
{
    writer().add(text);
}

void flushLog()
{
    writer().flush();
}

QString loggable(const QString &text)
{
    if (text.size() <= 100)
        return text;
    // Never cut a pair of surrogates in two.
    const qsizetype cut = text.at(99).isHighSurrogate() ? 99 : 100;
    return text.left(cut) + QStringLiteral("...");
}
