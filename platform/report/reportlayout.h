#pragma once

#include "platform/report/chartdata.h"
#include "platform/report/grouptotals.h"
#include "platform/report/pagespool.h"
#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/rowstream.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QImage>
#include <map>
#include <memory>

// What every page's header tells besides the title.
struct SUITE_REPORT_EXPORT ReportHeading
{
    QString title;
    QString company;
    QString reportCode;
    QString screenCode;
    QString user;
    QDateTime emittedAt;
};

// The page size of a definition, in points: A4, portrait or landscape.
SUITE_REPORT_EXPORT QSizeF reportPageSize(const ReportDefinition &definition);
SUITE_REPORT_EXPORT QString reportFontFamily();

// The layout engine: takes the rows as they arrive and lays them out on pages, which it
// hands to the spool one by one as each fills: header on every page, the criteria on the
// first, the columns as the definition lays them out, group headers, subtotals and grand
// totals. Text is measured once per font on a device of the PDF's resolution.
//
// A page reads as a whole: a group's footer never opens a page (its last row goes along to
// the next), nor does the grand total stand alone; a heading never ends one; a group that
// goes on over a page break shows its heading again, marked "(continuação)"; a group asked
// to keep together moves whole to the next page when it fits on one.
//
// Where each group starts (its heading, page and height on it) goes into the spool's outline.
// Charts need every row: those before the table take a place reserved on the first page,
// under the criteria, filled once the last row is in (the spool's overlay of that page);
// those after it follow the grand totals.
class SUITE_REPORT_EXPORT ReportLayout final : public ReportRowSink
{
public:
    ReportLayout(const ReportDefinition &definition, ReportHeading heading, ReportCriteria criteria,
                 PageSpool &spool);
    ~ReportLayout() override;

    void begin(const QStringList &fields) override;
    void row(const QVariantList &values) override;
    void end() override;

    qint64 rows() const;

private:
    // A place on the current page: the drawing commands before it and its height.
    struct Mark
    {
        qsizetype texts = 0, lines = 0, shades = 0;
        double y = 0;
    };
    // An open group's heading on the current page.
    struct OpenGroup
    {
        Mark start, end;
        QString header; // as its first row filled it
        QString footer;
        bool continued = false; // a repeated heading
    };

    const QFontMetricsF &metrics(PageFont font, float scale = 1.0f);
    double lineHeight(PageFont font);
    double headerHeight();
    double totalsHeight();
    Mark mark() const;
    // captions: the columns' captions under the heading (not on a page of charts alone).
    void startPage(bool captions = true);
    void finishPage();
    // Makes room for a block of height: a new page when it does not fit, onto which go what
    // must not stay behind (headings with nothing under them yet; with closing, the last row;
    // a group kept together).
    void makeRoom(double height, bool closing);
    void carryToNewPage(const Mark &from);
    void drawHeading();
    void drawCriteria();
    void drawColumnCaptions();
    void drawEmpty();
    void drawGroupHeader(int level, bool continued);
    // Closes the open groups from level on (their footers), and with grand the report.
    void closeGroups(int level, bool grand);
    void drawTotals(const QString &label, const QList<ReportTotal> &totals,
                    const GroupTotals::Sums &sums, int level);
    // The places of the charts before (or after) the table, from the top of area.
    QList<QRectF> chartPlaces(bool before, const QRectF &area) const;
    void drawChartsAfter();
    void fillChartsBefore();
    void addText(const QRectF &rect, PageFont font, int flags, const QString &text,
                 float scale = 1.0f, int column = -1);
    void addLine(double x1, double y1, double x2, double y2, float width = 0.5f);
    int columnOf(const QString &field) const;
    // The text to draw in a cell and the lines it takes.
    void fit(const QString &text, const ReportColumn &column, double width, QStringList &lines,
             float &scale);
    void wrap(const QString &text, double width, QStringList &lines);
    // The text, or as much of it as fits in width (points) with "…".
    QString cut(PageFont font, const QString &text, double width);

    const ReportDefinition &m_definition;
    ReportHeading m_heading;
    ReportCriteria m_criteria;
    PageSpool &m_spool;

    QImage m_device;     // the measuring device
    PageGlyphs m_glyphs; // widths in points
    std::map<std::pair<int, float>, std::unique_ptr<QFontMetricsF>> m_metrics;
    QSizeF m_page;
    double m_left = 0, m_right = 0, m_top = 0, m_bottom = 0;
    double m_pad = 2;

    QStringList m_fields;
    QList<ReportColumn> m_columns;
    QList<int> m_columnField; // the query field of each column
    QList<double> m_x, m_w;
    QList<float> m_columnScale; // of each column, as small as its widest value needs
    std::unique_ptr<GroupTotals> m_totals;
    std::unique_ptr<ChartData> m_charts;
    QRectF m_chartsBefore;             // reserved on the first page
    bool m_chartsAlone = false;        // the first page holds the charts without the table
    QList<OutlineEntry> m_pageOutline; // the current page's groups, their page yet to come
    QList<OpenGroup> m_open;           // per level; the first m_openCount are open
    int m_openCount = 0;
    // What every page shows alike, made for the first: the heading's texts, the captions'
    // lines.
    QStringList m_headingTexts;
    QList<QStringList> m_captionLines;
    // A row's cells as laid out, kept from row to row.
    QList<QStringList> m_cellLines;
    QList<float> m_cellScale;

    std::unique_ptr<LaidOutPage> m_current;
    double m_y = 0;
    Mark m_contentTop;     // below the captions of the current page
    double m_laterTop = 0; // the same on a page after the first
    Mark m_lastRow;        // where the last row starts, on the current page
    int m_pageIndex = 0;
};
