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

QDateTime readTimestamp(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().startOfDay();
    QString text = value.toString().trimmed();
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid())
            t = d.startOfDay();
    }
    return t;
}

} // namespace

QString dateText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    QDate d;
    if (value.metaType().id() == QMetaType::QDate)
        d = value.toDate();
    else
        d = readTimestamp(value).date();
    // A value no reading makes sense of is shown as it is rather than lost.
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : value.toString().trimmed();
}

QString timestampText(const QVariant &value)
{
    if (value.isNull())
        return QStringLiteral("");
    const QDateTime t = readTimestamp(value);
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                       : value.toString().trimmed();
}
