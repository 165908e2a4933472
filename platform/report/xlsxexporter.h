#pragma once

#include "platform/report/chartdata.h"
#include "platform/report/grouptotals.h"
#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportorigin.h"
#include "platform/report/rowstream.h"

#include <QMap>
#include <memory>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

// Writes the rows as an XLSX workbook through libxlsxwriter, row by row in its constant
// memory mode: numbers as numbers, dates as dates, codes as text (zeros kept) and mapped
// codes as their texts, a group's export columns leading each row; the header row frozen,
// column widths from the layout and an autofilter. The subtotals and grand totals go to a
// sheet "Totais" of their own. The library works in memory (its workbook in a memory file,
// its parts in /dev/shm where there is one), so that no failure of a disk happens inside it,
// which would print the library's own lines on stderr; the workbook then goes into a
// TargetFile, which takes the file's name only at end(). With an origin, a sheet "Critérios"
// tells the choices in words and holds the criteria file, and the custom document properties
// name the screen, the report and the definition. The definition's charts go to a sheet
// "Gráficos": each chart's figures as cells and beside them a native chart over those cells.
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
    struct TotalsColumn
    {
        ReportColumn column;
        int field = -1; // of the query; -1 for the count and the sums
        int level = -1; // the group whose export column it is
        lxw_format *format = nullptr;
    };
    lxw_format *formatOf(const ReportColumn &column);
    void writeCell(lxw_worksheet *sheet, quint32 row, int column, const ReportColumn &col,
                   const QVariant &value, lxw_format *format);
    void beginTotals(const QStringList &fields);
    int sumColumn(const QString &field) const;
    // A group's totals row, its footer's text first (level -1: the grand totals).
    void writeTotals(int level, const QString &label);
    void writeOrigin();
    void writeCharts();

    const ReportDefinition &m_definition;
    QString m_file;
    ReportOrigin m_origin;
    int m_memory = -1; // the memory file the library writes the workbook into
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    QList<ReportColumn> m_columns;
    QList<int> m_field;
    QList<lxw_format *> m_formats;
    QList<double> m_widths; // in characters
    QMap<QByteArray, lxw_format *> m_numberFormats;
    lxw_format *m_bold = nullptr;
    quint32 m_row = 0;

    std::unique_ptr<GroupTotals> m_totals;
    lxw_worksheet *m_totalsSheet = nullptr;
    QList<TotalsColumn> m_totalsColumns;
    int m_countColumn = 0;
    QList<QVariantList> m_groupValues; // the first row of each open group
    QStringList m_groupFooters;
    quint32 m_totalsRow = 0;

    std::unique_ptr<ChartData> m_charts;
    lxw_worksheet *m_chartSheet = nullptr;
};
