#include "platform/report/valueformat.h"

#include <QLocale>

#include <cmath>

namespace ValueFormat {

namespace {

const QLocale &brazil()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

qint64 power10(int decimals)
{
    qint64 p = 1;
    for (int i = 0; i < decimals; ++i)
        p *= 10;
    return p;
}

QString formatted(const QVariant &value, const ReportColumn &column, bool grouped)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (column.format) {
    case ReportFormat::Number:
    case ReportFormat::Integer:
        if (const auto units = scaled(value, column.decimals))
            return scaledText(*units, column.decimals, grouped);
        return raw(value);
    case ReportFormat::Date:
        if (const auto dt = dateTime(value))
            return dt->date().toString(QStringLiteral("dd/MM/yyyy"));
        return raw(value);
    case ReportFormat::DateTime:
        if (const auto dt = dateTime(value))
            return dt->toString(QStringLiteral("dd/MM/yyyy HH:mm"));
        return raw(value);
    case ReportFormat::Map: {
        const QString code = raw(value);
        return column.map.value(code, code);
    }
    case ReportFormat::Text: break;
    }
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    return value.toString().trimmed();
}

} // namespace

QString raw(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString().trimmed();
}

std::optional<double> number(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    double d = 0;
    switch (value.metaType().id()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
        // Drivers give NUMERIC columns as text in the C locale.
        d = value.toString().trimmed().toDouble(&ok);
        break;
    default: d = value.toDouble(&ok);
    }
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<qint64> scaled(const QVariant &value, int decimals)
{
    const auto d = number(value);
    if (!d)
        return std::nullopt;
    return qint64(std::llround(*d * double(power10(decimals))));
}

QString scaledText(qint64 units, int decimals, bool grouped)
{
    const qint64 p = power10(decimals);
    const bool negative = units < 0;
    const quint64 magnitude = negative ? quint64(-units) : quint64(units);
    QString whole = QString::number(magnitude / quint64(p));
    if (grouped)
        for (int i = int(whole.size()) - 3; i > 0; i -= 3)
            whole.insert(i, brazil().groupSeparator());
    QString text = negative ? QStringLiteral("-") + whole : whole;
    if (decimals > 0)
        text += brazil().decimalPoint() +
                QStringLiteral("%1").arg(magnitude % quint64(p), decimals, 10, QLatin1Char('0'));
    return text;
}

std::optional<QDateTime> dateTime(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::QDate: return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QDateTime: return value.toDateTime();
    default: break;
    }
    const QString text = value.toString().trimmed();
    QDateTime dt = QDateTime::fromString(text.left(19).replace(QLatin1Char(' '), QLatin1Char('T')),
                                         Qt::ISODate);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(text.left(10), Qt::ISODate);
        if (!d.isValid())
            return std::nullopt;
        dt = QDateTime(d, QTime(0, 0));
    }
    return dt;
}

QString display(const QVariant &value, const ReportColumn &column)
{
    return formatted(value, column, true);
}

QString plain(const QVariant &value, const ReportColumn &column)
{
    return formatted(value, column, false);
}

} // namespace ValueFormat
