#pragma once

#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportorigin.h"
#include "platform/report/rowstream.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

enum class ReportOutput { Pdf, Csv, Xlsx };

// One kind of file the report machinery writes: its extension, how Save-as offers it and,
// for a kind that takes the rows as they come, its writer. Whatever lists the kinds (Save-as,
// the unattended runs' --out, the choice of writer) reads them from OutputFormats::all(), so
// a new kind is one entry there and its writer.
struct SUITE_REPORT_EXPORT OutputFormat
{
    // The definition, the file, and what the file is to carry to be made again.
    using RowWriter = std::function<std::unique_ptr<ReportRowSink>(
        const ReportDefinition &, const QString &, const ReportOrigin &)>;

    ReportOutput output;
    QString extension; // without the dot, lower case
    QString filter;    // the Save-as type
    // Writes the rows into the file; empty for a kind whose pages are laid out first (PDF).
    RowWriter rowWriter;
    // Whether the file carries the report's origin (its criteria): a run for a kind that does
    // not need not gather them, which costs a text of every code of a long list.
    bool carriesOrigin = true;
};

namespace OutputFormats {
// Every kind, PDF (the default) first.
SUITE_REPORT_EXPORT const QList<OutputFormat> &all();
SUITE_REPORT_EXPORT const OutputFormat &get(ReportOutput output);
// The kind with that extension (any letter case); nullptr when none has it.
SUITE_REPORT_EXPORT const OutputFormat *byExtension(const QString &extension);
// The kind of a file name: that of its extension, else PDF.
SUITE_REPORT_EXPORT const OutputFormat &of(const QString &file);
SUITE_REPORT_EXPORT QStringList saveFilters();
SUITE_REPORT_EXPORT QStringList extensions();
} // namespace OutputFormats
