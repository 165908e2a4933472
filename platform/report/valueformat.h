#pragma once

#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>
#include <optional>

// The values of a report's columns in the Brazilian form, whatever type the backend gives:
// numbers "1.234,56", dates "dd/MM/yyyy", codes through the column's map.
namespace ValueFormat {
// The text a page shows for value in column.
SUITE_REPORT_EXPORT QString display(const QVariant &value, const ReportColumn &column);
// The same without thousands separators, as spreadsheets read numbers back.
SUITE_REPORT_EXPORT QString plain(const QVariant &value, const ReportColumn &column);
// A number as integer units of 10^-decimals (exact sums of money); nothing for Null or
// for a text that is no number.
SUITE_REPORT_EXPORT std::optional<qint64> scaled(const QVariant &value, int decimals);
SUITE_REPORT_EXPORT QString scaledText(qint64 units, int decimals, bool grouped = true);
SUITE_REPORT_EXPORT std::optional<double> number(const QVariant &value);
// A date and a time of day as the database holds them, in no time zone.
struct WallClock
{
    QDate date;
    QTime time;
};
// The wall clock of a date, a date-time or an ISO text ("2024-01-15", "2024-01-15 10:00:00"),
// read without a time-zone look-up: a time that a zone's clock skips still shows as held.
SUITE_REPORT_EXPORT std::optional<WallClock> wallClock(const QVariant &value);
// The text of value for placeholders and map keys: trimmed, Null as empty.
SUITE_REPORT_EXPORT QString raw(const QVariant &value);
} // namespace ValueFormat
