#include "packet.h"

#include "jsonwriter.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>

void Packet::sortBy(int field)
{
    std::stable_sort(
        m_rows.begin(), m_rows.end(),
        [field](const QStringList &a, const QStringList &b) { return a.at(field) < b.at(field); });
}

QByteArray Packet::toJson() const
{
    QByteArray out;
    appendJson(out);
    return out;
}

void Packet::appendJson(QByteArray &out) const
{
    qsizetype guess = out.size() + 64 * m_fields.size() + 32;
    for (const QStringList &row : m_rows)
        for (const QString &cell : row)
            guess += cell.size() + 4;
    out.reserve(guess);
    JsonWriter json(out);
    json.raw("{\"fields\":[");
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        json.raw(i > 0 ? ",{\"name\":" : "{\"name\":")
            .latin1(m_fields.at(i).name)
            .raw(",\"type\":\"string\",\"size\":")
            .number(m_fields.at(i).size)
            .raw("}");
    }
    json.raw("],\"rows\":[");
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        if (r > 0)
            json.raw(",");
        json.strings(m_rows.at(r));
    }
    json.raw("]}");
}

QByteArray okReply(const Packet &packet)
{
    QByteArray out = QByteArrayLiteral("{\"ok\":true,\"packet\":");
    packet.appendJson(out);
    out.append('}');
    return out;
}

QString plainText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    return value.toString();
}

QString fixedText(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString fixedText(const QVariant &value)
{
    return fixedText(plainText(value));
}

namespace {

// A stored date and time as the database holds it: a wall-clock value, never read through
// the server's time zone, in which a time inside a daylight-saving gap does not exist.
// The date is kept as its parts: each conversion to and from a QDate is a calendar
// computation, and this runs for every date of every row.
struct WallTime
{
    int year = 0, month = 0, day = 0; // month 0: no date
    QTime time;
    bool hasDate() const { return month > 0; }
    QDate date() const { return QDate(year, month, day); }
};

WallTime wallTime(QDate date, QTime time)
{
    WallTime t;
    if (date.isValid())
        date.getDate(&t.year, &t.month, &t.day);
    t.time = time;
    return t;
}

// Digits at text[at], count of them; -1 when any is not a digit.
int digits(QStringView text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text.at(at + i).unicode();
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// SQLite hands dates over as text: yyyy-MM-dd, then a blank or a T and hh:mm[:ss[.fff]].
// Read by hand: this runs for every date of every row.
WallTime readIsoText(QStringView text)
{
    const int y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
    if (y < 0 || m < 0 || d < 0 || text.at(4) != u'-' || text.at(7) != u'-' ||
        !QDate::isValid(y, m, d))
        return {};
    if (text.size() == 10)
        return {y, m, d, QTime(0, 0)};
    if (text.at(10) != u' ' && text.at(10) != u'T')
        return {};
    const int h = digits(text, 11, 2), min = digits(text, 14, 2);
    if (h < 0 || min < 0 || text.at(13) != u':')
        return {};
    int sec = 0, ms = 0;
    qsizetype at = 16;
    if (at < text.size()) {
        sec = digits(text, 17, 2);
        if (text.at(16) != u':' || sec < 0)
            return {};
        at = 19;
        if (at < text.size()) {
            if (text.at(at) != u'.' && text.at(at) != u',')
                return {};
            int scale = 100;
            for (++at; at < text.size(); ++at, scale /= 10) {
                const int digit = digits(text, at, 1);
                if (digit < 0)
                    return {};
                ms += digit * scale;
            }
        }
    }
    if (!QTime::isValid(h, min, sec, ms))
        return {};
    return {y, m, d, QTime(h, min, sec, ms)};
}

WallTime readWallTime(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        return wallTime(t.date(), t.time());
    }
    if (value.metaType().id() == QMetaType::QDate)
        return wallTime(value.toDate(), QTime(0, 0));
    const QString text = value.toString().trimmed();
    return readIsoText(text);
}

void putDigits(QChar *&p, int n, int count)
{
    for (int i = count - 1; i >= 0; --i, n /= 10)
        p[i] = QChar(u'0' + n % 10);
    p += count;
}

void putDate(QChar *&p, const WallTime &t)
{
    putDigits(p, t.day, 2);
    *p++ = u'/';
    putDigits(p, t.month, 2);
    *p++ = u'/';
    putDigits(p, t.year, 4);
}

// Years before 1 or after 9999 have no dd/MM/yyyy form.
bool fourDigitYear(const WallTime &t)
{
    return t.year >= 1 && t.year <= 9999;
}

} // namespace

namespace {

// A value no reading makes sense of is shown as it is rather than lost: asItIs gives it.
template <typename AsItIs> QString formatDate(const WallTime &t, AsItIs asItIs)
{
    if (!t.hasDate())
        return asItIs();
    if (!fourDigitYear(t))
        return t.date().toString(QStringLiteral("dd/MM/yyyy"));
    QString text(10, Qt::Uninitialized);
    QChar *p = text.data();
    putDate(p, t);
    return text;
}

template <typename AsItIs> QString formatTimestamp(const WallTime &t, AsItIs asItIs)
{
    if (!t.hasDate() || !t.time.isValid())
        return asItIs();
    if (!fourDigitYear(t))
        return t.date().toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(' ') +
               t.time.toString(QStringLiteral("hh:mm:ss"));
    QString text(19, Qt::Uninitialized);
    QChar *p = text.data();
    putDate(p, t);
    *p++ = u' ';
    putDigits(p, t.time.hour(), 2);
    *p++ = u':';
    putDigits(p, t.time.minute(), 2);
    *p++ = u':';
    putDigits(p, t.time.second(), 2);
    return text;
}

} // namespace

QString dateText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    return formatDate(readWallTime(value), [&value] { return value.toString().trimmed(); });
}

QString timestampText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    return formatTimestamp(readWallTime(value), [&value] { return value.toString().trimmed(); });
}

QString storedDateText(const QString &stored)
{
    const QString text = stored.trimmed();
    return formatDate(readIsoText(text), [&text] { return text; });
}

QString storedTimestampText(const QString &stored)
{
    const QString text = stored.trimmed();
    return formatTimestamp(readIsoText(text), [&text] { return text; });
}
