#pragma once

#include "platform/platform_global.h"
#include "platform/report/reportdefinition.h"

class QPrinter;

// Lays a report's rows out on pages, and writes them as CSV.
namespace ReportRenderer {
// Both return the number of pages drawn.
SUITE_PLATFORM_EXPORT int paint(QPrinter &printer, const ReportDefinition &definition,
                                 const ReportData &data);
// Writes the rows with a header row of column names; throws Exception on a write failure.
SUITE_PLATFORM_EXPORT void writeCsv(const QString &file, const ReportData &data);
SUITE_PLATFORM_EXPORT int writePdf(const QString &file, const ReportDefinition &definition,
                                    const ReportData &data);
SUITE_PLATFORM_EXPORT QString displayText(const QVariant &value);
} // namespace ReportRenderer
