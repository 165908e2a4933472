/*
 * Lays query rows out into pages of texts, lines and shades and hands each finished page to a
 * PageSpool. begin must come first, since it makes the columns, the totals and the first page that
 * row works on; end closes the open groups and the last page. In between, row measures its cells,
 * lets makeRoom decide what moves to the next page, and then draws. Drawing happens at m_y, which
 * grows downwards, and Mark values remember places on the current page so that carryToNewPage can
 * cut there.
 */
#include "platform/report/reportlayout.h"

#include "platform/core/sysutils.h"
#include "platform/report/chartdrawing.h"
#include "platform/report/valueformat.h"

#include <QTextLayout>

namespace {

constexpr double kMeasureDpi = 1200.0;
constexpr double kMargin = 28.35; // 10 mm
// fit tries these in order; a text still too wide at 0.7 is cut at that size.
const float kShrinkSteps[] = {0.9f, 0.8f, 0.7f};

} // namespace

QSizeF reportPageSize(const ReportDefinition &definition)
{
    // A4 in points of 1/72 inch. Landscape swaps the sides: 841.89 wide and 595.28 high.
    const QSizeF a4(595.28, 841.89);
    return definition.landscape ? a4.transposed() : a4;
}

QString reportFontFamily()
{
    return QStringLiteral("DejaVu Sans");
}

ReportLayout::ReportLayout(const ReportDefinition &definition, ReportHeading heading,
                           ReportCriteria criteria, PageSpool &spool)
    : m_definition(definition), m_heading(std::move(heading)), m_criteria(std::move(criteria)),
      m_spool(spool), m_device(16, 16, QImage::Format_RGB32), m_glyphs(spool, 1.0),
      m_page(spool.pageSize())
{
    // QImage counts dots per metre: 1200 / 0.0254 rounds to 47244. The 16 by 16 image serves to
    // give the metrics and text layouts this resolution; its size has no effect on them.
    m_device.setDotsPerMeterX(qRound(kMeasureDpi / 0.0254));
    m_device.setDotsPerMeterY(qRound(kMeasureDpi / 0.0254));
    m_left = kMargin;
    m_right = m_page.width() - kMargin;
    m_top = kMargin;
    m_bottom = m_page.height() - kMargin;
}

ReportLayout::~ReportLayout() = default;

const QFontMetricsF &ReportLayout::metrics(PageFont font, float scale)
{
    // Made on first use and kept for each pair of font and scale. The slot holds a pointer, so a
    // reference handed out earlier stays good when other slots are added; drawCriteria relies on
    // that.
    auto &slot = m_metrics[{int(font), scale}];
    if (!slot) {
        QFont f = m_spool.font(font);
        if (scale != 1.0f)
            f.setPointSizeF(f.pointSizeF() * scale);
        slot = std::make_unique<QFontMetricsF>(f, &m_device);
    }
    return *slot;
}

// Everything below is in points; the metrics are in pixels of the measuring device.
namespace {
// One pixel is 72 / 1200 = 0.06 points. Pixels times kPx give points and points divided by kPx
// give pixels. elidedText and setLineWidth need pixels, so their callers divide.
constexpr double kPx = 72.0 / kMeasureDpi;
}

double ReportLayout::lineHeight(PageFont font)
{
    // A font 200 pixels high gives 200 * 0.06 * 1.2 = 14.4 points, the last factor being space
    // around the text.
    return metrics(font).height() * kPx * 1.2;
}

int ReportLayout::columnOf(const QString &field) const
{
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].field == field)
            return c;
    return -1;
}

qint64 ReportLayout::rows() const
{
    return m_totals ? m_totals->rows() : 0;
}

double ReportLayout::headerHeight()
{
    // Must equal what drawGroupHeader adds to m_y, because row and makeRoom reserve space with it
    // before the heading is drawn.
    return 2 + lineHeight(PageFont::BodyBold) + 1;
}

double ReportLayout::totalsHeight()
{
    // Must equal what drawTotals adds to m_y; closeGroups reserves the room for all footers with
    // it.
    return 1 + lineHeight(PageFont::BodyBold) + 3;
}

ReportLayout::Mark ReportLayout::mark() const
{
    // Items are appended in drawing order, so whatever was drawn after a mark is the tail of each
    // list from these counts on.
    return {m_current->texts.size(), m_current->lines.size(), m_current->shades.size(), m_y};
}

void ReportLayout::begin(const QStringList &fields)
{
    m_fields = fields;
    m_columns = m_definition.columnsFor(fields);
    m_definition.checkFields(fields);
    double shares = 0;
    for (const ReportColumn &c : std::as_const(m_columns)) {
        // The place of the column's field in the query's rows. A field that is not there gives -1,
        // for which values.value() returns an empty value.
        m_columnField.append(int(fields.indexOf(c.field)));
        shares += c.width;
    }
    double x = m_left;
    const double width = m_right - m_left;
    for (const ReportColumn &c : std::as_const(m_columns)) {
        // Widths are shares of the room between the margins, not points. In portrait that room is
        // 538.58, so widths 1, 1 and 2 become 134.645, 134.645 and 269.29.
        const double w = shares > 0 ? width * c.width / shares : 0;
        m_x.append(x);
        m_w.append(w);
        x += w;
    }
    m_columnScale = QList<float>(m_columns.size(), 1.0f);
    m_totals = std::make_unique<GroupTotals>(m_definition, fields, m_columns);
    if (!m_definition.charts.isEmpty())
        m_charts = std::make_unique<ChartData>(m_definition, fields, m_columns, *m_totals);
    m_open = QList<OpenGroup>(m_definition.groups.size());
    m_cellLines.resize(m_columns.size());
    m_cellScale.resize(m_columns.size());
    startPage();
    // The figures are known only after the last row, so for now these charts are drawn as pending
    // on an overlay of page 0. fillChartsBefore later sets the finished ones at the same places.
    if (!m_chartsBefore.isEmpty()) {
        LaidOutPage pending;
        const QList<QRectF> places = chartPlaces(true, m_chartsBefore);
        for (int c = 0, i = 0; c < m_definition.charts.size(); ++c)
            if (m_definition.charts[c].beforeTable)
                ChartDrawing::drawPending(m_definition.charts[c], places[i++], m_glyphs, pending);
        m_spool.setOverlay(0, pending);
    }
    // startPage left the captions out of page 0 in this case. The table begins on the second page,
    // which gets them.
    if (m_chartsAlone) {
        finishPage();
        startPage();
    }
}

// Stacks the charts of one side of the table from the top of the area, 6 points apart. Heights 300
// and 200 in an area 256 high give a factor of (256 - 6) / 500 = 0.5, so 150 and 100 points, with
// the second starting 156 below the top. Callers pass a height of 1e9 to learn the unshrunk sizes.
QList<QRectF> ReportLayout::chartPlaces(bool before, const QRectF &area) const
{
    constexpr double gap = 6;
    double height = 0;
    int count = 0;
    for (const ReportChart &c : m_definition.charts)
        if (c.beforeTable == before) {
            height += c.height;
            ++count;
        }
    QList<QRectF> places;
    if (count == 0)
        return places;
    // Charts taller than the room shrink alike.
    const double k = std::min(1.0, (area.height() - gap * (count - 1)) / height);
    double y = area.top();
    for (const ReportChart &c : m_definition.charts)
        if (c.beforeTable == before) {
            places.append(QRectF(area.left(), y, area.width(), c.height * k));
            y += c.height * k + gap;
        }
    return places;
}

void ReportLayout::fillChartsBefore()
{
    if (m_chartsBefore.isEmpty())
        return;
    LaidOutPage charts;
    const QList<QRectF> places = chartPlaces(true, m_chartsBefore);
    // i counts just the charts before the table, in the order chartPlaces listed them, while c
    // also passes over the others.
    for (int c = 0, i = 0; c < m_definition.charts.size(); ++c)
        if (m_definition.charts[c].beforeTable)
            ChartDrawing::draw(m_definition.charts[c], m_charts->figures(c), places[i++], m_glyphs,
                               charts);
    m_spool.setOverlay(0, charts);
}

void ReportLayout::drawChartsAfter()
{
    if (!m_charts)
        return;
    const QList<QRectF> places = chartPlaces(false, QRectF(m_left, 0, m_right - m_left, 1e9));
    for (int c = 0, i = 0; c < m_definition.charts.size(); ++c) {
        if (m_definition.charts[c].beforeTable)
            continue;
        // Capped at the room of a fresh page, so after one page change the chart fits. Without the
        // cap a tall chart would run over the bottom margin.
        const double height = std::min(places[i++].height(), m_bottom - m_laterTop);
        m_y += 6;
        if (m_y + height > m_bottom) {
            finishPage();
            startPage(false);
        }
        ChartDrawing::draw(m_definition.charts[c], m_charts->figures(c),
                           QRectF(m_left, m_y, m_right - m_left, height), m_glyphs, *m_current);
        m_y += height;
    }
}

void ReportLayout::addText(const QRectF &rect, PageFont font, int flags, const QString &text,
                           float scale, int column)
{
    if (!text.isEmpty())
        m_current->texts.append({rect, font, scale, flags, text, qint16(column)});
}

void ReportLayout::addLine(double x1, double y1, double x2, double y2, float width)
{
    m_current->lines.append({QLineF(x1, y1, x2, y2), width});
}

// Opens a page and draws what repeats on it. The criteria and the charts before the table belong
// to page 0 alone, and captions is false for pages that hold charts after the table.
void ReportLayout::startPage(bool captions)
{
    m_current = std::make_unique<LaidOutPage>();
    m_y = m_top;
    drawHeading();
    const double heading = m_y - m_top;
    if (m_pageIndex == 0)
        drawCriteria();
    if (m_pageIndex == 0 && m_charts) {
        // The charts before the table under the criteria, with the captions and a few rows
        // below them, else alone on the page.
        const QList<QRectF> wanted = chartPlaces(true, QRectF(m_left, m_y, m_right - m_left, 1e9));
        if (!wanted.isEmpty()) {
            const double height = wanted.last().bottom() - m_y;
            const double table =
                2 * lineHeight(PageFont::BodyBold) + 4 * lineHeight(PageFont::Body);
            // Room for two bold and four body lines is asked for under the charts. When it is
            // missing, the charts keep the page to themselves.
            m_chartsAlone = m_y + height + 8 + table > m_bottom;
            m_chartsBefore =
                QRectF(m_left, m_y, m_right - m_left, std::min(height, m_bottom - m_y - 4));
            m_y += m_chartsBefore.height() + 8;
        }
    }
    const double captionsAt = m_y;
    if (captions && !m_columns.isEmpty() && !(m_pageIndex == 0 && m_chartsAlone))
        drawColumnCaptions();
    // Where content starts on a later page: the heading and captions count, the criteria and
    // charts do not. With a heading of 40, criteria of 60 and captions of 16, the first page's
    // content starts at 144.35 but m_laterTop is 84.35.
    m_laterTop = m_top + heading + (m_y - captionsAt);
    // Anything above this mark is fixed to the page. makeRoom compares with it to see whether the
    // page holds content yet.
    m_contentTop = mark();
}

// Outline entries get their page number here, because until now carryToNewPage could still move
// them on. Afterwards m_current is null, so startPage must run before anything else is drawn.
void ReportLayout::finishPage()
{
    for (OutlineEntry &e : m_pageOutline) {
        e.page = m_pageIndex;
        m_spool.addOutline(e);
    }
    m_pageOutline.clear();
    m_spool.append(*m_current);
    m_current.reset();
    ++m_pageIndex;
}

// Makes sure a block of this height fits under m_y, changing the page if needed. closing is true
// for footers, which take the last row along so that they do not stand alone on the new page. On a
// page without content it does nothing, as a new page would offer no more room.
void ReportLayout::makeRoom(double height, bool closing)
{
    if (m_y + height <= m_bottom || m_y <= m_contentTop.y)
        return;
    Mark from = closing ? m_lastRow : mark();
    // A group kept together moves whole when it fits on the next page.
    for (int l = 0; l < m_openCount; ++l) {
        const OpenGroup &g = m_open[l];
        if (!m_definition.groups[l].keepTogether || g.continued || g.start.y >= from.y ||
            g.start.y <= m_contentTop.y)
            continue;
        // The room on the next page under the repeated headings of the l outer groups. A group
        // that starts at 500, with m_y at 790 and a block of 40, needs 330 points and moves whole
        // if room is at least that. The loop runs from the outside in, so the outermost group that
        // fits wins.
        const double room = m_bottom - m_laterTop - l * headerHeight();
        if (m_y - g.start.y + height <= room) {
            from = g.start;
            break;
        }
    }
    // A heading stays with what comes under it.
    for (int l = m_openCount - 1; l >= 0 && m_open[l].end.y >= from.y; --l)
        from = m_open[l].start;
    if (from.y <= m_contentTop.y) {
        // Nothing would stay: the block is taller than a page. A row stays where it is; a
        // footer goes on under the repeated headings.
        if (!closing)
            return;
        from = mark();
    }
    carryToNewPage(from);
}

// Ends the page at the mark and moves everything drawn after it to a new page, below the repeated
// headings of the groups that stay open. Positions change, so each mark and outline entry that
// refers to moved items is shifted too. With the mark at the current place nothing moves and this
// is a plain page change.
void ReportLayout::carryToNewPage(const Mark &from)
{
    LaidOutPage carried;
    carried.texts = m_current->texts.mid(from.texts);
    carried.lines = m_current->lines.mid(from.lines);
    carried.shades = m_current->shades.mid(from.shades);
    m_current->texts.resize(from.texts);
    m_current->lines.resize(from.lines);
    m_current->shades.resize(from.shades);
    const double carriedHeight = m_y - from.y;
    int first = m_openCount; // the outermost group whose heading goes along
    for (int l = 0; l < m_openCount; ++l)
        if (m_open[l].start.y >= from.y) {
            first = l;
            break;
        }
    // Decided before the page changes, while both marks still refer to the same page.
    const bool rowGoes = m_lastRow.y >= from.y;
    // Entries of moved headings are taken out before finishPage, which would stamp them with the
    // old page's number.
    QList<OutlineEntry> outline;
    for (qsizetype i = m_pageOutline.size(); i > 0 && m_pageOutline[i - 1].y >= from.y; --i)
        outline.prepend(m_pageOutline.takeLast());

    finishPage();
    startPage();
    // drawGroupHeader sets m_openCount to the level it draws plus one, so the real count is saved
    // and put back after the outer headings are repeated.
    const int open = m_openCount;
    for (int l = 0; l < first; ++l)
        drawGroupHeader(l, true);
    m_openCount = open;
    const Mark base = mark();
    // With the cut at 700, m_y at 740 and the new page free from 100, dy is -600 and m_y ends at
    // 140.
    const double dy = base.y - from.y;
    for (LaidOutPage::Text &t : carried.texts) {
        t.rect.translate(0, dy);
        m_current->texts.append(std::move(t));
    }
    for (LaidOutPage::Line &l : carried.lines) {
        l.line.translate(0, dy);
        m_current->lines.append(l);
    }
    for (QRectF &r : carried.shades)
        m_current->shades.append(r.translated(0, dy));
    // Counts shift like positions: a mark at 43 texts, cut at 40, on a new page that already has
    // 9, becomes 12.
    const auto moved = [&](const Mark &m) {
        return Mark{base.texts + m.texts - from.texts, base.lines + m.lines - from.lines,
                    base.shades + m.shades - from.shades, m.y + dy};
    };
    for (int l = first; l < m_openCount; ++l) {
        m_open[l].start = moved(m_open[l].start);
        m_open[l].end = moved(m_open[l].end);
    }
    if (rowGoes)
        m_lastRow = moved(m_lastRow);
    for (OutlineEntry &e : outline) {
        e.y += dy;
        m_pageOutline.append(e);
    }
    m_y = base.y + carriedHeight;
}

void ReportLayout::drawHeading()
{
    const double width = m_right - m_left;
    const double small = lineHeight(PageFont::Small);
    const double bold = lineHeight(PageFont::BodyBold);
    // The same on every page: made on the first.
    if (m_headingTexts.isEmpty()) {
        QStringList codes;
        if (!m_heading.reportCode.isEmpty())
            codes << QStringLiteral("Relatório %1").arg(m_heading.reportCode);
        if (!m_heading.screenCode.isEmpty())
            codes << QStringLiteral("Tela %1").arg(m_heading.screenCode);
        QString emitted = QStringLiteral("Emitido em %1 às %2")
                              .arg(m_heading.emittedAt.toString(QStringLiteral("dd/MM/yyyy")),
                                   m_heading.emittedAt.toString(QStringLiteral("HH:mm")));
        if (!m_heading.user.isEmpty())
            emitted += QStringLiteral(" por %1").arg(m_heading.user);
        // The order is fixed, since the texts are read by index below: company, codes, title, time
        // of output. Company and title are cut here to the width they are drawn in.
        m_headingTexts = {
            metrics(PageFont::BodyBold)
                .elidedText(m_heading.company, Qt::ElideRight, width * 0.65 / kPx),
            codes.join(QStringLiteral(" · ")),
            metrics(PageFont::Title).elidedText(m_heading.title, Qt::ElideRight, width / kPx),
            emitted};
    }
    addText(QRectF(m_left, m_y, width * 0.65, bold), PageFont::BodyBold,
            Qt::AlignLeft | Qt::AlignVCenter, m_headingTexts[0]);
    addText(QRectF(m_left + width * 0.65, m_y, width * 0.35, bold), PageFont::Small,
            Qt::AlignRight | Qt::AlignVCenter, m_headingTexts[1]);
    m_y += bold;
    const double title = lineHeight(PageFont::Title);
    addText(QRectF(m_left, m_y, width, title), PageFont::Title, Qt::AlignLeft | Qt::AlignVCenter,
            m_headingTexts[2]);
    m_y += title;
    addText(QRectF(m_left, m_y, width * 0.7, small), PageFont::Small,
            Qt::AlignLeft | Qt::AlignVCenter, m_headingTexts[3]);
    // Just the place is recorded; no number is drawn at this point.
    m_current->pageNumberRect = QRectF(m_left + width * 0.7, m_y, width * 0.3, small);
    m_y += small + 2;
    addLine(m_left, m_y, m_right, m_y, 1.0f);
    m_y += 4;
}

void ReportLayout::drawCriteria()
{
    if (m_criteria.isEmpty())
        return;
    const double width = m_right - m_left;
    const QFontMetricsF &labelMetrics = metrics(PageFont::SmallBold);
    const double line = lineHeight(PageFont::Small);
    addText(QRectF(m_left, m_y, width, lineHeight(PageFont::BodyBold)), PageFont::BodyBold,
            Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Critérios"));
    m_y += lineHeight(PageFont::BodyBold);
    double labelWidth = 0;
    for (const auto &c : std::as_const(m_criteria))
        labelWidth =
            qMax(labelWidth, labelMetrics.horizontalAdvance(c.first + QStringLiteral(":")) * kPx);
    // The widest label sets the column, plus 6 points of space, but at most 35% of the width, so
    // that a long label cannot squeeze the values out. Longer labels are cut.
    labelWidth = qMin(labelWidth + 6, width * 0.35);
    const double valueWidth = width - labelWidth;
    for (const auto &c : std::as_const(m_criteria)) {
        // A long list of names breaks into lines under its value.
        QStringList lines;
        QTextLayout layout(c.second, m_spool.font(PageFont::Small), &m_device);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(valueWidth / kPx);
            lines << c.second.mid(l.textStart(), l.textLength()).trimmed();
        }
        layout.endLayout();
        // A value that yields no line still takes one, so that the next criterion does not land on
        // this label.
        if (lines.isEmpty())
            lines << QString();
        addText(QRectF(m_left, m_y, labelWidth, line), PageFont::SmallBold,
                Qt::AlignLeft | Qt::AlignVCenter,
                labelMetrics.elidedText(c.first + QStringLiteral(":"), Qt::ElideRight,
                                        labelWidth / kPx));
        for (const QString &l : std::as_const(lines)) {
            addText(QRectF(m_left + labelWidth, m_y, valueWidth, line), PageFont::Small,
                    Qt::AlignLeft | Qt::AlignVCenter, l);
            m_y += line;
        }
    }
    m_y += 3;
    addLine(m_left, m_y, m_right, m_y, 0.5f);
    m_y += 5;
}

namespace {

int alignmentOf(const ReportColumn &c)
{
    switch (c.align) {
    case ReportAlign::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case ReportAlign::Right: return Qt::AlignRight | Qt::AlignVCenter;
    case ReportAlign::Left: break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

} // namespace

void ReportLayout::drawColumnCaptions()
{
    // A caption wider than its column takes a second line; what still does not fit is cut.
    // The same on every page: broken into lines on the first.
    const QFontMetricsF &fm = metrics(PageFont::BodyBold);
    const double line = lineHeight(PageFont::BodyBold);
    const double spacing = fm.lineSpacing() * kPx;
    QList<QStringList> &captions = m_captionLines;
    int tallest = 1;
    for (const QStringList &lines : std::as_const(captions))
        tallest = qMax(tallest, int(lines.size()));
    // Starts behind the captions already broken, so on later pages the loop has nothing to do and
    // tallest comes from the stored lines.
    for (int c = int(captions.size()); c < m_columns.size(); ++c) {
        const double w = (m_w[c] - 2 * m_pad) / kPx;
        QStringList lines;
        if (fm.horizontalAdvance(m_columns[c].caption) <= w) {
            lines << m_columns[c].caption;
        } else {
            QTextLayout layout(m_columns[c].caption, m_spool.font(PageFont::BodyBold), &m_device);
            layout.beginLayout();
            for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
                l.setLineWidth(w);
                lines << m_columns[c].caption.mid(l.textStart(), l.textLength()).trimmed();
            }
            layout.endLayout();
            // Everything after the first line is joined into the second, which is then cut to the
            // width if it is too long.
            if (lines.size() > 2)
                lines = {lines[0], QStringList(lines.mid(1)).join(QLatin1Char(' '))};
            for (QString &l : lines)
                l = fm.elidedText(l, Qt::ElideRight, w);
        }
        tallest = qMax(tallest, int(lines.size()));
        captions.append(lines);
    }
    // The first line takes its full height and each further one just the line spacing. All
    // captions share this height, so the shade is one band across the table.
    const double height = line + (tallest - 1) * spacing;
    m_current->shades.append(QRectF(m_left, m_y, m_right - m_left, height));
    for (int c = 0; c < m_columns.size(); ++c) {
        // Captions of one line stand on the last line, over their values.
        const double top = m_y + (tallest - captions[c].size()) * spacing;
        for (int l = 0; l < captions[c].size(); ++l)
            addText(QRectF(m_x[c] + m_pad, top + l * spacing, m_w[c] - 2 * m_pad, line),
                    PageFont::BodyBold, alignmentOf(m_columns[c]), captions[c][l]);
    }
    m_y += height;
    addLine(m_left, m_y, m_right, m_y, 0.5f);
    m_y += 2;
}

void ReportLayout::wrap(const QString &text, double width, QStringList &lines)
{
    // Word by word with the widths the page is drawn with, so a line breaks only where the
    // next word would not fit; a word wider than the column breaks where it must.
    QString line;
    // Runs of spaces shrink to one, and a text of spaces alone ends as a single empty line.
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (m_glyphs.width(PageFont::Body, 1.0f, longer) <= width) {
            line = longer;
            continue;
        }
        if (!line.isEmpty())
            lines << line;
        line.clear();
        // In a column six letters wide, "ab cdefghij" gives "ab", "cdefgh" and "ij". The rest of a
        // broken word stays in line, so the next word may join it. A line takes at least one
        // letter, even in a column too narrow for it.
        for (const QChar ch : word) {
            if (!line.isEmpty() && m_glyphs.width(PageFont::Body, 1.0f, line + ch) > width) {
                lines << line;
                line.clear();
            }
            line += ch;
        }
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
}

// Turns a cell's text into the lines and scale it is drawn with. At least one line comes back,
// even for empty text. Only Shrink changes the scale, and only Wrap can give more than one line.
void ReportLayout::fit(const QString &text, const ReportColumn &column, double width,
                       QStringList &lines, float &scale)
{
    scale = 1.0f;
    lines.clear();
    const double px = width / kPx;
    if (text.isEmpty() || m_glyphs.width(PageFont::Body, 1.0f, text) <= width) {
        lines << text;
        return;
    }
    switch (column.overflow) {
    case ReportOverflow::Wrap: wrap(text, width, lines); return;
    case ReportOverflow::Shrink:
        // A text 120 points wide in a column of 100 takes about 108 at 0.9 and 96 at 0.8, so it
        // stays at 0.8. If no step fits, scale is left at 0.7 for the cut below.
        for (const float s : kShrinkSteps) {
            scale = s;
            if (m_glyphs.width(PageFont::Body, s, text) <= width) {
                lines << text;
                return;
            }
        }
        lines << metrics(PageFont::Body, scale).elidedText(text, Qt::ElideRight, px);
        return;
    case ReportOverflow::Elide: break;
    }
    lines << metrics(PageFont::Body).elidedText(text, Qt::ElideRight, px);
}

QString ReportLayout::cut(PageFont font, const QString &text, double width)
{
    // Most fit: measured with the glyphs' cached widths, a text is laid out only to be cut.
    if (m_glyphs.width(font, 1.0f, text) <= width)
        return text;
    return metrics(font).elidedText(text, Qt::ElideRight, width / kPx);
}

void ReportLayout::drawGroupHeader(int level, bool continued)
{
    OpenGroup &g = m_open[level];
    // Marked before the space above the text, so that a heading that moves takes its space along.
    g.start = mark();
    g.continued = continued;
    const double line = lineHeight(PageFont::BodyBold);
    const double indent = level * 8.0;
    const double width = m_right - m_left - indent;
    const QString text = continued ? g.header + QStringLiteral(" (continuação)") : g.header;
    // A repeated heading adds no outline entry; the group is listed once, where it began. The page
    // is filled in by finishPage.
    if (!continued && m_definition.outline)
        m_pageOutline.append({level, g.header, 0, g.start.y});
    m_y += 2;
    addText(QRectF(m_left + indent, m_y, width, line), PageFont::BodyBold,
            Qt::AlignLeft | Qt::AlignVCenter, cut(PageFont::BodyBold, text, width));
    m_y += line;
    addLine(m_left + indent, m_y, m_right, m_y, 0.3f);
    m_y += 1;
    g.end = mark();
    // Headings must be drawn from the outside in, because this counts the level and all outside it
    // as open.
    m_openCount = level + 1;
}

// Draws one line of totals, a group's footer or, with a negative level, the grand total. totals
// and sums.sums run in parallel, so index t means the same total in both.
void ReportLayout::drawTotals(const QString &label, const QList<ReportTotal> &totals,
                              const GroupTotals::Sums &sums, int level)
{
    const bool grand = level < 0;
    const double line = lineHeight(PageFont::BodyBold);
    m_y += 1;
    QString text = label;
    // The count is put in here and not when the footer text was filled, because the group's rows
    // were not yet counted then.
    text.replace(QLatin1String("{count}"), ValueFormat::scaledText(sums.count, 0));
    int firstColumn = int(m_columns.size());
    QList<QPair<int, QString>> cells;
    for (int t = 0; t < totals.size(); ++t) {
        const int c = columnOf(totals[t].field);
        QString value;
        if (totals[t].function == ReportFunction::Count)
            value = ValueFormat::scaledText(sums.count, 0);
        else
            value = ValueFormat::scaledText(sums.sums[t], m_totals->decimals(level, t));
        // A total without a column of its own goes into the label: "Total" with the value 12 reads
        // "Total (12)". A label that asks for {count} gets no such addition.
        if (c < 0) {
            if (!label.contains(QLatin1String("{count}")))
                text += QStringLiteral(" (%1)").arg(value);
            continue;
        }
        firstColumn = qMin(firstColumn, c);
        cells.append({c, value});
    }
    if (grand)
        addLine(m_left, m_y, m_right, m_y, 0.8f);
    // The label may run up to the leftmost column that holds a total, or across the page when
    // there is none.
    const double labelRight = firstColumn < m_columns.size() ? m_x[firstColumn] : m_right;
    for (const auto &cell : std::as_const(cells)) {
        const int c = cell.first;
        if (!grand)
            addLine(m_x[c] + m_pad, m_y, m_x[c] + m_w[c] - m_pad, m_y, 0.3f);
        const double w = m_w[c] - 2 * m_pad;
        QStringList lines;
        float scale = 1;
        // A total shrinks whatever its column's own rule is, because wrapping would need a second
        // line and the footer has room for one.
        ReportColumn shrinking = m_columns[c];
        shrinking.overflow = ReportOverflow::Shrink;
        fit(cell.second, shrinking, w, lines, scale);
        addText(QRectF(m_x[c] + m_pad, m_y + 1, w, line), PageFont::BodyBold,
                alignmentOf(m_columns[c]), lines.value(0), scale);
    }
    const double labelWidth = labelRight - m_left - m_pad;
    addText(QRectF(m_left + m_pad, m_y + 1, labelWidth, line), PageFont::BodyBold,
            Qt::AlignLeft | Qt::AlignVCenter, cut(PageFont::BodyBold, text, labelWidth));
    m_y += line + 3;
}

// Draws the footers of the groups from level inwards, and the grand total if asked. Their heights
// are added up first and room is made once, so the footers stay together with the last row. Groups
// without totals and footer text draw nothing and take no height.
void ReportLayout::closeGroups(int level, bool grand)
{
    auto draws = [this](int l) {
        const ReportGroup &g = m_definition.groups[l];
        return !g.totals.isEmpty() || !g.footer.isEmpty();
    };
    double height = 0;
    for (int l = level; l < m_openCount; ++l)
        if (draws(l))
            height += totalsHeight();
    if (grand && !m_definition.totals.isEmpty())
        height += totalsHeight();
    if (height > 0)
        makeRoom(height, true);
    // The innermost group closes first, so each footer stands under those of the groups it
    // contains.
    for (int l = m_openCount - 1; l >= level; --l)
        if (draws(l))
            drawTotals(m_open[l].footer, m_definition.groups[l].totals, m_totals->group(l), l);
    m_openCount = std::min(m_openCount, level);
    if (grand && !m_definition.totals.isEmpty())
        drawTotals(m_definition.totalsLabel, m_definition.totals, m_totals->grand(), -1);
}

void ReportLayout::row(const QVariantList &values)
{
    const int levels = m_totals->levels();
    // The outermost level whose group changes with this row. A result equal to levels means the
    // row continues the open groups.
    const int changed = m_totals->changedLevel(values);
    // The old footers go out before the new groups are opened below, since opening overwrites the
    // stored footer texts. Before the first row there is nothing to close.
    if (m_totals->rows() > 0 && changed < levels)
        closeGroups(changed, false);

    // The cells, and the height of the row: its tallest wrapped cell.
    const QFontMetricsF &fm = metrics(PageFont::Body);
    const double lineSpacing = fm.lineSpacing() * kPx;
    const double line = lineHeight(PageFont::Body);
    int tallest = 1;
    for (int c = 0; c < m_columns.size(); ++c) {
        const QString text = ValueFormat::display(values.value(m_columnField[c]), m_columns[c]);
        fit(text, m_columns[c], m_w[c] - 2 * m_pad, m_cellLines[c], m_cellScale[c]);
        tallest = qMax(tallest, int(m_cellLines[c].size()));
        // The scale only goes down. If one value needs 0.8 and a later one 0.7, the column ends at
        // 0.7; a later value that fits at 0.9 changes nothing.
        if (m_cellScale[c] < m_columnScale[c]) {
            // One column, one size: every value of it is drawn as small as this one.
            m_columnScale[c] = m_cellScale[c];
            m_spool.setColumnScale(c, m_cellScale[c]);
        }
    }
    const double height = line + (tallest - 1) * lineSpacing;

    if (changed < levels) {
        bool breaks = false;
        // Every group that opens now is asked, so a break wanted by an inner level also applies
        // when an outer one changes.
        for (int g = changed; g < levels; ++g)
            breaks = breaks || m_definition.groups[g].pageBreak;
        // The last test avoids an empty page when the footers have just moved to a new one and
        // nothing stands there yet.
        if (breaks && m_totals->rows() > 0 && m_y > m_contentTop.y)
            carryToNewPage(mark());
        // A heading never ends a page: it goes with the row under it.
        makeRoom((levels - changed) * headerHeight() + height, false);
        // Header and footer are both filled from the group's first row. The footer text waits in
        // m_open until closeGroups draws it.
        for (int g = changed; g < levels; ++g) {
            m_totals->open(g, values);
            m_open[g].header = m_totals->fill(m_definition.groups[g].header, values);
            m_open[g].footer = m_totals->fill(m_definition.groups[g].footer, values);
            drawGroupHeader(g, false);
        }
    } else {
        makeRoom(height, false);
    }
    // Taken after makeRoom and the headings, so it is the row's true start. closeGroups, through
    // makeRoom, moves the row from here along with its footers.
    m_lastRow = mark();
    for (int c = 0; c < m_columns.size(); ++c) {
        const QStringList &lines = m_cellLines[c];
        // Texts of a shrinking column carry its index, which links them to the scale given to
        // setColumnScale, so a row drawn earlier can follow a later, smaller value. Other texts
        // carry -1.
        const bool sized = m_columns[c].overflow == ReportOverflow::Shrink;
        for (int l = 0; l < lines.size(); ++l)
            addText(QRectF(m_x[c] + m_pad, m_y + l * lineSpacing, m_w[c] - 2 * m_pad, line),
                    PageFont::Body, alignmentOf(m_columns[c]), lines[l], m_cellScale[c],
                    sized ? c : -1);
    }
    m_y += height;
    // Counted after drawing: the tests on rows() above mean the rows before this one.
    m_totals->add(values);
    if (m_charts)
        m_charts->add(values, changed);
}

void ReportLayout::drawEmpty()
{
    const double line = lineHeight(PageFont::Body);
    m_y += line / 2;
    addText(QRectF(m_left, m_y, m_right - m_left, line), PageFont::Body,
            Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Nenhum registro encontrado para os critérios informados."));
    m_y += line;
}

// The order matters. Footers come before the charts under the table, finishPage hands over the
// last page, and the charts on page 0 get their figures now that every row is in. The spool is
// told last that no more pages come.
void ReportLayout::end()
{
    if (m_totals->rows() == 0)
        drawEmpty();
    else
        closeGroups(0, true);
    drawChartsAfter();
    finishPage();
    fillChartsBefore();
    m_spool.finish();
}
