#pragma once

#include "platform/report/report_global.h"

#include <QStringList>
#include <QVariant>

// What a report query's rows flow into, one at a time: the layout engine or an exporter.
// None of them holds the rows.
class SUITE_REPORT_EXPORT ReportRowSink
{
public:
    virtual ~ReportRowSink();
    // The query's field names, before the first row. May throw Exception (a layout that
    // names a field the query lacks).
    virtual void begin(const QStringList &fields) = 0;
    // One row, its values in the order of the fields; the list is reused for the next row.
    virtual void row(const QVariantList &values) = 0;
    // After the last row; not called when the run fails or is cancelled.
    virtual void end() = 0;
};
