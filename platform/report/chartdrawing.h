#pragma once

#include "platform/report/chartdata.h"
#include "platform/report/pagespool.h"
#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"

#include <QRectF>
#include <QRgb>

// A chart drawn as the page's own commands (texts, coloured polygons and lines), so that the
// PDF gets it as vectors and print and preview draw it as they draw the rest of the page.
// Bars run across, their categories down the left; a line's categories run along the
// bottom; a pie has its legend at its right. Numbers read the Brazilian way.
namespace ChartDrawing {

// The colour of a series (of a slice in a pie), by its index: the same in the pages and
// in the XLSX's charts.
SUITE_REPORT_EXPORT QRgb colour(int index);
// The colour of a pie's "Outros".
SUITE_REPORT_EXPORT QRgb othersColour();

// Draws the chart into area of page; glyphs measures the report's fonts in points.
SUITE_REPORT_EXPORT void draw(const ReportChart &chart, const ChartData::Figures &figures,
                              const QRectF &area, PageGlyphs &glyphs, LaidOutPage &page);
// Only the frame and title, with a word that the figures come at the end of the report: what
// a page shows of a chart while its rows are still being read.
SUITE_REPORT_EXPORT void drawPending(const ReportChart &chart, const QRectF &area,
                                     PageGlyphs &glyphs, LaidOutPage &page);

} // namespace ChartDrawing
