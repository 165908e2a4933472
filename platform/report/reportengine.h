#pragma once

#include "platform/report/outputformat.h"
#include "platform/report/pagespool.h"
#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportlayout.h"
#include "platform/report/reportorigin.h"
#include "platform/report/reportquery.h"

#include <atomic>
#include <functional>

// One report, ready to run anywhere, also without a display and off the screen's thread:
// the definition, its filled parameters, the heading and the criteria summary.
struct SUITE_REPORT_EXPORT ReportRequest
{
    ReportDefinition definition;
    ReportParameters parameters;
    ReportHeading heading;
    ReportCriteria criteria;
    // What the file carries to be made again (PDF and XLSX); empty: nothing.
    ReportOrigin origin;
    // The connection the run copies (its own connection, opened on the running thread);
    // empty: the suite database of the configuration.
    QString sourceConnection;
};

struct ReportProgress
{
    qint64 rows = 0;
    int pages = 0;
};

// The report machinery without a window: every call runs on the calling thread, reports
// progress through the callback (from that thread), stops soon after cancel turns true,
// and throws Exception (a bad definition, a failing query, a file that cannot be written)
// with nothing written under the file's name.
namespace ReportEngine {
using ProgressFn = std::function<void(const ReportProgress &)>;

// The output kind of a file name: that of its extension (OutputFormats), else PDF.
SUITE_REPORT_EXPORT ReportOutput outputOf(const QString &file);

// Writes the report to file. Returns false when cancelled; the file then does not exist.
SUITE_REPORT_EXPORT bool writeFile(const ReportRequest &request, ReportOutput output,
                                   const QString &file, const ProgressFn &progress = {},
                                   const std::atomic_bool *cancel = nullptr);

// Lays the report out into spool (made by makeSpool), page by page as rows arrive; a
// preview may show its pages meanwhile from another thread. Returns false when cancelled.
SUITE_REPORT_EXPORT bool layOut(const ReportRequest &request, PageSpool &spool,
                                const ProgressFn &progress = {},
                                const std::atomic_bool *cancel = nullptr);
SUITE_REPORT_EXPORT std::unique_ptr<PageSpool> makeSpool(const ReportDefinition &definition);

// Writes the laid-out pages as a PDF file, under a temporary name until the last page, with
// the origin's criteria file attached.
SUITE_REPORT_EXPORT bool writePdf(const PageSpool &spool, const QString &title, const QString &file,
                                  const ProgressFn &progress = {},
                                  const std::atomic_bool *cancel = nullptr,
                                  const ReportOrigin &origin = {});
// Sets a printer (or PDF writer) up for the spool's pages: A4, the orientation, no margins.
SUITE_REPORT_EXPORT void setUpDevice(const PageSpool &spool, class QPagedPaintDevice &device);
} // namespace ReportEngine
