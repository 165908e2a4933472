#include "packet.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <algorithm>

void Packet::sortBy(int field)
{
    std::stable_sort(
        m_rows.begin(), m_rows.end(),
        [field](const QStringList &a, const QStringList &b) { return a.at(field) < b.at(field); });
}

QJsonObject Packet::toJson() const
{
    QJsonArray fields;
    for (const Field &f : m_fields)
        fields.append(QJsonObject{{QStringLiteral("name"), QString::fromLatin1(f.name)},
                                  {QStringLiteral("type"), QStringLiteral("string")},
                                  {QStringLiteral("size"), f.size}});
    QJsonArray rows;
    for (const QStringList &row : m_rows)
        rows.append(QJsonArray::fromStringList(row));
    return QJsonObject{{QStringLiteral("fields"), fields}, {QStringLiteral("rows"), rows}};
}

QString plainText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    return value.toString();
}

QString fixedText(const QVariant &value)
{
    QString text = plainText(value);
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

namespace {

// A stored date and time as the database holds it: a wall-clock value, never read through
// the server's time zone, in which a time inside a daylight-saving gap does not exist.
struct WallTime
{
    QDate date;
    QTime time;
};

WallTime readWallTime(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime t = value.toDateTime();
        return {t.date(), t.time()};
    }
    if (value.metaType().id() == QMetaType::QDate)
        return {value.toDate(), QTime(0, 0)};
    // Text (SQLite): yyyy-MM-dd, then a blank or a T and the time of day.
    const QString text = value.toString().trimmed();
    const QDate d = QDate::fromString(text.left(10), Qt::ISODate);
    if (d.isValid() && text.size() == 10)
        return {d, QTime(0, 0)};
    if (d.isValid() && (text.at(10) == QLatin1Char(' ') || text.at(10) == QLatin1Char('T'))) {
        const QTime t = QTime::fromString(text.mid(11), Qt::ISODateWithMs);
        if (t.isValid())
            return {d, t};
    }
    return {};
}

} // namespace

QString dateText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    const QDate d = readWallTime(value).date;
    // A value no reading makes sense of is shown as it is rather than lost.
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : value.toString().trimmed();
}

QString timestampText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    const WallTime t = readWallTime(value);
    return t.date.isValid() && t.time.isValid()
               ? t.date.toString(QStringLiteral("dd/MM/yyyy")) + QLatin1Char(' ') +
                     t.time.toString(QStringLiteral("hh:mm:ss"))
               : value.toString().trimmed();
}
