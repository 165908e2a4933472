#pragma once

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
class SUITE_REPORT_EXPORT ReportLayout final : public ReportRowSink
{
public:
    ReportLayout(const ReportDefinition &definition, ReportHeading heading, ReportCriteria criteria,
                 PageSpool &spool);
    ~ReportLayout() override;

    void begin(const QStringList &fields) override;
    void row(const QVariantList &values) override;
    void end() override;

    qint64 rows() const { return m_rowCount; }

private:
    struct Accumulator
    {
        qint64 count = 0;
        QList<qint64> sums; // per total, in units of the column's decimals
        QString footer;
    };
    // A sum of a total, found once: the query field it adds up and its decimals.
    struct SumSlot
    {
        int total;
        int field;
        int decimals;
    };

    const QFontMetricsF &metrics(PageFont font, float scale = 1.0f);
    double lineHeight(PageFont font);
    void startPage();
    void finishPage();
    void ensure(double height);
    void drawHeading();
    void drawCriteria();
    void drawColumnCaptions();
    void drawEmpty();
    void openGroup(int level, const QVariantList &values);
    void closeGroup(int level);
    void drawTotals(const QString &label, const QList<ReportTotal> &totals, const Accumulator &acc,
                    bool grand);
    QString fill(const QString &text, const QVariantList &values) const;
    void addText(const QRectF &rect, PageFont font, int flags, const QString &text,
                 float scale = 1.0f);
    void addLine(double x1, double y1, double x2, double y2, float width = 0.5f);
    int columnOf(const QString &field) const;
    // The text to draw in a cell and the lines it takes.
    void fit(const QString &text, const ReportColumn &column, double width, QStringList &lines,
             float &scale);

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
    QList<int> m_groupField;
    QList<QString> m_groupKeys;
    QList<Accumulator> m_groupAcc;
    QList<QList<SumSlot>> m_groupSums;
    Accumulator m_grand;
    QList<SumSlot> m_grandSums;
    // What every page shows alike, made for the first: the heading's texts, the captions'
    // lines.
    QStringList m_headingTexts;
    QList<QStringList> m_captionLines;
    // A row's cells as laid out, kept from row to row.
    QList<QStringList> m_cellLines;
    QList<float> m_cellScale;

    std::unique_ptr<LaidOutPage> m_current;
    double m_y = 0;
    int m_pageIndex = 0;
    bool m_rowsOnPage = false;
    qint64 m_rowCount = 0;
};
