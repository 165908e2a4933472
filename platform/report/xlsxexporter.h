#pragma once

#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportorigin.h"
#include "platform/report/rowstream.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// Writes the rows as an XLSX workbook through libxlsxwriter, row by row in its constant
// memory mode: numbers as numbers, dates as dates, codes as their texts; the header row
// frozen, column widths from the layout and an autofilter. The library works in memory (its
// workbook in a memory file, its parts in /dev/shm where there is one), so that no failure of
// a disk happens inside it, which would print the library's own lines on stderr; the workbook
// then goes into a TargetFile, which takes the file's name only at end(). With an origin,
// a sheet "Critérios" tells the choices in words and holds the criteria file, and the
// custom document properties name the screen, the report and the definition.
class SUITE_REPORT_EXPORT XlsxExporter final : public ReportRowSink
{
public:
    XlsxExporter(const ReportDefinition &definition, const QString &file,
                 const ReportOrigin &origin = {});
    ~XlsxExporter() override;

    void begin(const QStringList &fields) override;
    void row(const QVariantList &values) override;
    void end() override;

private:
    void writeOrigin();

    const ReportDefinition &m_definition;
    QString m_file;
    ReportOrigin m_origin;
    int m_memory = -1; // the memory file the library writes the workbook into
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    QList<ReportColumn> m_columns;
    QList<int> m_field;
    QList<lxw_format *> m_formats;
    quint32 m_row = 0;
};
