/*
 * Turns a cell's QVariant into Brazilian text, or into a number or wall clock that other code can
 * calculate with or store. display() and plain() both go through formatted(), which picks the
 * conversion by the column's format and falls back to the trimmed raw text when the value does not
 * fit it. Numbers pass through number(), scaled() and scaledText() as integer units, dates through
 * wallClock() and wallClockText(). Apart from constants made on first use, no state is kept
 * between calls.
 */
#include "platform/report/valueformat.h"

#include <QLocale>

#include <algorithm>
#include <iterator>

#include <cmath>

namespace ValueFormat {

namespace {

const QLocale &brazil()
{
    static const QLocale locale(QLocale::Portuguese, QLocale::Brazil);
    return locale;
}

// Ten to the power of decimals, 1 for zero decimals; 18 is the highest that still fits a qint64.
qint64 power10(int decimals)
{
    qint64 p = 1;
    for (int i = 0; i < decimals; ++i)
        p *= 10;
    return p;
}

// Digits written straight: a date cell per row must not parse a format pattern each time.
char16_t *putDigits(char16_t *at, int value, int width)
{
    // Fills from the right, so short values get leading zeros (7 in width 2 gives "07") and digits
    // beyond width are dropped.
    for (int i = width - 1; i >= 0; --i, value /= 10)
        at[i] = char16_t(u'0' + value % 10);
    return at + width;
}

// "dd/MM/yyyy", and " HH:mm" after it with a time.
QString wallClockText(const QDate &date, const QTime *time)
{
    // The buffer below has room for exactly four year digits, so other years go through Qt's
    // pattern. An invalid date has year 0 and also ends here, giving an empty day.
    if (date.year() < 1 || date.year() > 9999) {
        const QString day = date.toString(QStringLiteral("dd/MM/yyyy"));
        return time ? day + time->toString(QStringLiteral(" HH:mm")) : day;
    }
    // Ten characters of date and six of " HH:mm" fill it exactly; a longer form needs a larger
    // buffer.
    char16_t text[16];
    char16_t *at = putDigits(text, date.day(), 2);
    *at++ = u'/';
    at = putDigits(at, date.month(), 2);
    *at++ = u'/';
    at = putDigits(at, date.year(), 4);
    if (time) {
        *at++ = u' ';
        at = putDigits(at, time->hour(), 2);
        *at++ = u':';
        at = putDigits(at, time->minute(), 2);
    }
    return QString(reinterpret_cast<const QChar *>(text), at - text);
}

QString dateText(const QDate &date)
{
    return wallClockText(date, nullptr);
}

QString dateTimeText(const WallClock &wall)
{
    return wallClockText(wall.date, &wall.time);
}

// The value of the count digits at text[from]; -1 unless all of them are digits.
int digitsAt(QStringView text, qsizetype from, int count)
{
    // Text that is too short gives -1 too, so callers can probe a position without checking the
    // length first.
    if (from + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[from + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

QString formatted(const QVariant &value, const ReportColumn &column, bool grouped)
{
    if (!value.isValid() || value.isNull())
        return QString();
    switch (column.format) {
    case ReportFormat::Number:
    case ReportFormat::Integer:
        // Going through integer units rounds to the column's decimals before any text is made.
        if (const auto units = scaled(value, column.decimals))
            return scaledText(*units, column.decimals, grouped);
        return raw(value);
    case ReportFormat::Date:
        if (const auto wall = wallClock(value))
            return dateText(wall->date);
        return raw(value);
    case ReportFormat::DateTime:
        if (const auto wall = wallClock(value))
            return dateTimeText(*wall);
        return raw(value);
    case ReportFormat::Map: {
        const QString code = raw(value);
        // A code missing from the map is shown as it is.
        return column.map.value(code, code);
    }
    case ReportFormat::Text: break;
    }
    // A text column still shows real date types in the Brazilian form.
    if (value.metaType().id() == QMetaType::QDate)
        return dateText(value.toDate());
    // Dereferenced without a test: wallClock() gives nothing for this type only when the value is
    // invalid or null, and both returned above.
    if (value.metaType().id() == QMetaType::QDateTime)
        return dateTimeText(*wallClock(value));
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
    // Rounds halves away from zero: 1234.56 with 2 decimals gives 123456, and 0.125 gives 13.
    return qint64(std::llround(*d * double(power10(decimals))));
}

// Builds the text backwards from integer units: -123456 with 2 decimals gives "-1.234,56", or
// "-1234,56" when not grouped.
QString scaledText(qint64 units, int decimals, bool grouped)
{
    // Asked of the locale once: each asking makes a text of its own.
    static const QString group = brazil().groupSeparator();
    static const QString point = brazil().decimalPoint();
    const quint64 p = quint64(power10(decimals));
    const bool negative = units < 0;
    // Negated as unsigned, because the lowest qint64 has no positive counterpart.
    const quint64 magnitude = negative ? 0 - quint64(units) : quint64(units);
    quint64 whole = magnitude / p, fraction = magnitude % p;
    // From the last digit back: 20 digits, their separators, the decimals and the sign fit.
    char16_t buffer[96];
    qsizetype at = std::size(buffer);
    const auto prepend = [&](const QString &text) {
        for (qsizetype i = text.size() - 1; i >= 0; --i)
            buffer[--at] = text.at(i).unicode();
    };
    if (decimals > 0) {
        for (int i = 0; i < decimals; ++i, fraction /= 10)
            buffer[--at] = char16_t(u'0' + fraction % 10);
        prepend(point);
    }
    // Runs at least once, so 5 units with 2 decimals give "0,05". The separator goes in before the
    // fourth, seventh and later digits, so none is left in front.
    for (int digits = 0;; ++digits, whole /= 10) {
        if (grouped && digits > 0 && digits % 3 == 0)
            prepend(group);
        buffer[--at] = char16_t(u'0' + whole % 10);
        if (whole < 10)
            break;
    }
    if (negative)
        buffer[--at] = u'-';
    return QString(reinterpret_cast<const QChar *>(buffer + at), std::size(buffer) - at);
}

std::optional<WallClock> wallClock(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.metaType().id()) {
    case QMetaType::QDate: return WallClock{value.toDate(), QTime(0, 0)};
    case QMetaType::QDateTime: {
        // A driver's date-time keeps the wall clock it was read with, in whatever zone.
        const QDateTime dt = value.toDateTime();
        return WallClock{dt.date(), dt.time()};
    }
    default: break;
    }
    const QString text = value.toString().trimmed();
    // yyyy-MM-dd, then a time of day after a blank or a "T": HH:mm, HH:mm:ss, more ignored.
    const int year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    // Three successful digit reads prove at least ten characters, which makes at(4) and at(7)
    // valid; keep those tests first.
    if (year < 0 || month < 0 || day < 0 || text.at(4) != QLatin1Char('-') ||
        text.at(7) != QLatin1Char('-') ||
        (text.size() > 10 && !text.at(10).isSpace() && text.at(10) != QLatin1Char('T')))
        return std::nullopt;
    // Digits alone are not enough: "2024-02-30" is refused here.
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2);
    // A missing or malformed time leaves midnight instead of refusing the date. The minute test
    // comes before at(13), as it proves the text reaches that far.
    if (hour >= 0 && minute >= 0 && text.at(13) == QLatin1Char(':')) {
        int second = 0;
        // Malformed seconds give -1 and count as 0, keeping the hour and minute.
        if (text.size() > 16 && text.at(16) == QLatin1Char(':'))
            second = std::max(0, digitsAt(text, 17, 2));
        if (QTime::isValid(hour, minute, second))
            time = QTime(hour, minute, second);
    }
    return WallClock{date, time};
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
