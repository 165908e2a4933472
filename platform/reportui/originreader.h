#pragma once

#include "platform/report/reportorigin.h"
#include "platform/reportui/reportui_global.h"

#include <QString>

// Reads back what a PDF or XLSX report file carries about how it was made (the criteria file
// and the codes beside it), whichever program wrote the file last. Throws Exception, in words
// that name the file, when the file cannot be read, is neither PDF nor XLSX, is cut short or
// carries no criteria.
SUITE_REPORTUI_EXPORT ReportOrigin readReportOrigin(const QString &file);

// The file types a report may be run again from, for an open dialog.
SUITE_REPORTUI_EXPORT QStringList reportOriginFilters();
