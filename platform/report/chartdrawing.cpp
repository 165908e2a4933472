/*
 * Lays out a chart as shapes and texts appended to a page. draw() frames the area, takes the title
 * off it and hands the rest to bars(), lines() or pie(), or to note() when there is nothing to
 * show. These cut strips from the inner rectangle for legend, captions and tick texts before
 * placing the plot, so the order of the cuts decides the layout. Bars and lines get their value
 * axis from scaleOf(). Shapes and texts go through Canvas, which also shortens texts that are too
 * wide.
 */
#include "platform/report/chartdrawing.h"

#include "platform/report/valueformat.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ChartDrawing {

namespace {

// Colours that stay apart from each other on screen and on paper, the first the darkest.
constexpr QRgb kPalette[] = {0xFF2E5C8A, 0xFFD9822B, 0xFF3A8F4B, 0xFFB8383B,
                             0xFF7D5BA6, 0xFF8C6239, 0xFFC75B9B, 0xFF2A9BB0,
                             0xFFA8A232, 0xFF1D3B5A, 0xFFE0B020, 0xFF5E5E5E};
// Kept out of the palette, so that the slice for the remainder matches no category's colour.
constexpr QRgb kOthers = 0xFFA0A0A0;
constexpr QRgb kGrid = 0xFFC8C8C8;
constexpr QRgb kFrame = 0xFFB4B4B4;
constexpr QRgb kAxis = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr double kPad = 6;

// The page's commands for one chart, texts measured with the report's fonts.
class Canvas
{
public:
    Canvas(PageGlyphs &glyphs, LaidOutPage &page) : m_glyphs(glyphs), m_page(page) {}

    double line(PageFont font)
    {
        const QRawFont &raw = m_glyphs.font(font, 1.0f);
        // The height of a text row with a fifth to spare; the layout below counts in these rows.
        return (raw.ascent() + raw.descent()) * 1.2;
    }
    double width(PageFont font, const QString &text) { return m_glyphs.width(font, 1.0f, text); }
    QString elided(PageFont font, const QString &text, double room)
    {
        if (width(font, text) <= room)
            return text;
        QString cut = text;
        // Drops one character at a time until the rest fits together with the ellipsis. When
        // nothing fits the result is empty, and text() adds nothing to the page.
        while (!cut.isEmpty() && width(font, cut + QStringLiteral("…")) > room)
            cut.chop(1);
        return cut.isEmpty() ? QString() : cut.trimmed() + QStringLiteral("…");
    }
    void text(const QRectF &rect, PageFont font, int flags, const QString &text)
    {
        // The rectangle's width is the limit, so callers control the shortening through it. They
        // pass the horizontal alignment only; vertical centring is added here.
        const QString shown = elided(font, text, rect.width());
        if (!shown.isEmpty())
            m_page.texts.append({rect, font, 1.0f, flags | int(Qt::AlignVCenter), shown});
    }
    void polygon(const QPolygonF &points, QRgb fill, QRgb stroke = 0, float width = 0)
    {
        m_page.shapes.append({points, fill, stroke, width, true});
    }
    void rect(const QRectF &r, QRgb fill, QRgb stroke = 0, float width = 0)
    {
        polygon(QPolygonF(r), fill, stroke, width);
    }
    void polyline(const QPolygonF &points, QRgb colour, float width)
    {
        m_page.shapes.append({points, 0, colour, width, false});
    }
    void segment(QPointF a, QPointF b, QRgb colour, float width)
    {
        polyline(QPolygonF({a, b}), colour, width);
    }

private:
    // Both are borrowed from the caller and must outlive the canvas.
    PageGlyphs &m_glyphs;
    LaidOutPage &m_page;
};

// A value axis from the lowest to the highest figure (zero always in), in round steps.
struct Scale
{
    double min = 0, max = 1, step = 1;
    int decimals = 0;

    // Gives 0 at min and 1 at max, for callers to stretch over the plot. scaleOf() keeps max above
    // min, so the divisor is not zero.
    double at(double v) const { return (v - min) / (max - min); }
    QList<double> ticks() const
    {
        QList<double> out;
        // Half a step of slack keeps the last tick when repeated addition lands slightly above
        // max. A tiny remainder where zero belongs becomes exactly 0.
        for (double t = min; t <= max + step / 2; t += step)
            out << (std::abs(t) < step / 1e6 ? 0.0 : t);
        return out;
    }
    QString text(double v) const
    {
        return ValueFormat::scaledText(std::llround(v * std::pow(10.0, decimals)), decimals);
    }
};

Scale scaleOf(double low, double high, bool whole)
{
    Scale s;
    // Zero must lie in the range because bars start from it and both kinds of chart draw an axis
    // there. If all figures are zero, the range becomes 0 to 1.
    low = std::min(low, 0.0);
    high = std::max(high, 0.0);
    if (high - low <= 0)
        high = low + 1;
    // Aims at about five steps, rounding the step up to 1, 2, 2.5, 5 or 10 times a power of ten.
    // For 0 to 870, raw is 174, magnitude 100 and r 1.74, so the step is 200 and the axis ends at
    // 1000.
    const double raw = (high - low) / 5;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / magnitude;
    const double nice = r <= 1 ? 1 : r <= 2 ? 2 : r <= 2.5 ? 2.5 : r <= 5 ? 5 : 10;
    s.step = nice * magnitude;
    // Counts up to 2 would otherwise get a step of 0.5.
    if (whole)
        s.step = std::max(s.step, 1.0);
    // The tolerance absorbs rounding in the division, which could add an empty step when a figure
    // lies exactly on a tick.
    s.min = std::floor(low / s.step + 1e-9) * s.step;
    s.max = std::ceil(high / s.step - 1e-9) * s.step;
    if (s.max <= s.min)
        s.max = s.min + s.step;
    // Counts the decimals the step needs, up to 6: 0.25 becomes 2.5, then 25, so 2.
    for (double unit = s.step; s.decimals < 6 && std::abs(unit - std::round(unit)) > 1e-9;
         unit *= 10)
        ++s.decimals;
    return s;
}

struct Frame
{
    QRectF area;  // the chart's, framed
    QRectF inner; // below the title, inside the padding
};

Frame frame(Canvas &canvas, const ReportChart &chart, const QRectF &area)
{
    canvas.rect(area, 0, kFrame, 0.5f);
    Frame f{area, area.adjusted(kPad, kPad, -kPad, -kPad)};
    if (!chart.title.isEmpty()) {
        const double h = canvas.line(PageFont::BodyBold);
        canvas.text(QRectF(f.inner.left(), f.inner.top(), f.inner.width(), h), PageFont::BodyBold,
                    Qt::AlignHCenter, chart.title);
        // The title's row and a small gap come off the top; without a title the chart keeps that
        // room.
        f.inner.setTop(f.inner.top() + h + 2);
    }
    return f;
}

// The series' colours and captions in a line under the chart; returns its height.
double legend(Canvas &canvas, const QStringList &series, const QRectF &inner)
{
    // A single series needs no key, and 0 leaves the caller's rectangle as it is.
    if (series.size() < 2)
        return 0;
    const double h = canvas.line(PageFont::Small);
    const double y = inner.bottom() - h;
    double x = inner.left();
    // The width is shared equally, and a caption too long for its share is shortened instead of
    // running into the next.
    const double each = inner.width() / series.size();
    for (int s = 0; s < series.size(); ++s) {
        canvas.rect(QRectF(x, y + h / 2 - 3, 6, 6), colour(s));
        canvas.text(QRectF(x + 9, y, each - 12, h), PageFont::Small, Qt::AlignLeft, series[s]);
        x += each;
    }
    return h + 2;
}

double largest(const ChartData::Figures &f, bool stacked, bool positive)
{
    // Starting from 0 keeps zero within the two ends. Figures 5, -2 and 3 in one category give 8
    // and -2 when stacked, 5 and -2 side by side.
    double out = 0;
    for (int c = 0; c < f.categories.size(); ++c) {
        double sum = 0;
        for (int s = 0; s < f.series.size(); ++s) {
            const double v = f.value(s, c);
            if (stacked) {
                if ((v > 0) == positive)
                    sum += v;
            } else {
                out = positive ? std::max(out, v) : std::min(out, v);
            }
        }
        if (stacked)
            out = positive ? std::max(out, sum) : std::min(out, sum);
    }
    return out;
}

// Draws horizontal bars, with categories down the page and values across it.
void bars(Canvas &canvas, const ReportChart &chart, const ChartData::Figures &f, QRectF inner)
{
    const bool stacked = chart.type == ReportChartType::StackedBar;
    const int n = int(f.categories.size());
    const int series = int(f.series.size());
    const double small = canvas.line(PageFont::Small);
    // inner is a copy, so the cuts stay local. From the bottom up they are legend, value caption
    // and tick texts; the category caption comes off the top.
    inner.setBottom(inner.bottom() - legend(canvas, f.series, inner));
    if (!chart.valueCaption.isEmpty()) {
        canvas.text(QRectF(inner.left(), inner.bottom() - small, inner.width(), small),
                    PageFont::SmallBold, Qt::AlignHCenter, chart.valueCaption);
        inner.setBottom(inner.bottom() - small);
    }
    const double ticksTop = inner.bottom() - small;
    if (!chart.categoryCaption.isEmpty()) {
        canvas.text(QRectF(inner.left(), inner.top(), inner.width() * 0.5, small),
                    PageFont::SmallBold, Qt::AlignLeft, chart.categoryCaption);
        inner.setTop(inner.top() + small);
    }

    const Scale scale =
        scaleOf(largest(f, stacked, false), largest(f, stacked, true), f.decimals == 0);
    double labels = 0, values = 0;
    for (int c = 0; c < n; ++c) {
        labels = std::max(labels, canvas.width(PageFont::Small, f.categories[c]));
        // Measures the texts that go at the bar ends: the total for a stacked bar or a lone
        // series, else each figure.
        if (stacked || series == 1)
            values = std::max(values, canvas.width(PageFont::Small, f.text(f.total(c))));
        else
            for (int s = 0; s < series; ++s)
                values =
                    std::max(values, canvas.width(PageFont::Small, f.text(f.units[s].value(c))));
    }
    // Long names get at most 35% of the width, so that the plot keeps its room; text() shortens
    // them.
    labels = std::min(labels + 6, inner.width() * 0.35);
    // The last tick's text is centred on the plot's right edge, so half of it sticks out. The
    // right margin is the larger of that and the widest value with its gap.
    const double halfTick = canvas.width(PageFont::Small, scale.text(scale.max)) / 2;
    const QRectF plot(inner.left() + labels, inner.top(),
                      inner.width() - labels - std::max(values + 4, halfTick),
                      ticksTop - inner.top() - 2);
    const auto x = [&](double v) { return plot.left() + scale.at(v) * plot.width(); };

    for (const double t : scale.ticks()) {
        canvas.segment({x(t), plot.top()}, {x(t), plot.bottom()}, kGrid, 0.4f);
        canvas.text(QRectF(x(t) - 40, ticksTop, 80, small), PageFont::Small, Qt::AlignHCenter,
                    scale.text(t));
    }
    canvas.segment(plot.bottomLeft(), plot.bottomRight(), kAxis, 0.5f);
    canvas.segment({x(0), plot.top()}, {x(0), plot.bottom()}, kAxis, 0.6f);

    const double band = plot.height() / std::max(n, 1);
    const double thick = band * 0.72;
    // When bands are thinner than a text row, only some categories are named: a row of 10 and a
    // band of 3 give ceil(9 / 3) = 3, so one in three.
    const int every = std::max(1, int(std::ceil(small * 0.9 / band)));
    for (int c = 0; c < n; ++c) {
        const double top = plot.top() + c * band + (band - thick) / 2;
        if (c % every == 0)
            canvas.text(QRectF(inner.left(), plot.top() + c * band + band / 2 - small / 2,
                               labels - 4, small),
                        PageFont::Small, Qt::AlignRight, f.categories[c]);
        if (stacked) {
            // Positive and negative figures pile up separately, outwards from zero: 5, -2 and 3
            // cover 0 to 5, 0 to -2 and 5 to 8. base refers to the pile that the figure extends.
            double up = 0, down = 0;
            for (int s = 0; s < series; ++s) {
                const double v = f.value(s, c);
                double &base = v >= 0 ? up : down;
                canvas.rect(QRectF(QPointF(x(base), top), QPointF(x(base + v), top + thick)),
                            colour(s));
                base += v;
            }
            if (thick >= small * 0.7) {
                // The label is the net total, placed at the end of the pile on its side: in that
                // example 6, written after the bar's end at 8.
                const double end = f.total(c) >= 0 ? x(up) : x(down);
                const QString label = f.text(f.total(c));
                canvas.text(QRectF(f.total(c) >= 0 ? end + 2 : end - 2 - values,
                                   top + thick / 2 - small / 2, values + 2, small),
                            PageFont::Small, f.total(c) >= 0 ? Qt::AlignLeft : Qt::AlignRight,
                            label);
            }
            continue;
        }
        // Side by side, the series split the bar's thickness equally and each starts from zero.
        const double sub = thick / series;
        for (int s = 0; s < series; ++s) {
            const double v = f.value(s, c);
            const double y = top + s * sub;
            canvas.rect(QRectF(QPointF(x(0), y), QPointF(x(v), y + sub)), colour(s));
            // Left out on bars much thinner than a text row, where the labels would run into each
            // other.
            if (sub >= small * 0.7)
                canvas.text(QRectF(v >= 0 ? x(v) + 2 : x(v) - 2 - values, y + sub / 2 - small / 2,
                                   values + 2, small),
                            PageFont::Small, v >= 0 ? Qt::AlignLeft : Qt::AlignRight,
                            f.text(f.units[s].value(c)));
        }
    }
}

// Draws one line per series, with categories across the page and values up it, so the two captions
// swap places compared with bars().
void lines(Canvas &canvas, const ReportChart &chart, const ChartData::Figures &f, QRectF inner)
{
    const int n = int(f.categories.size());
    const int series = int(f.series.size());
    const double small = canvas.line(PageFont::Small);
    inner.setBottom(inner.bottom() - legend(canvas, f.series, inner));
    if (!chart.categoryCaption.isEmpty()) {
        canvas.text(QRectF(inner.left(), inner.bottom() - small, inner.width(), small),
                    PageFont::SmallBold, Qt::AlignHCenter, chart.categoryCaption);
        inner.setBottom(inner.bottom() - small);
    }
    if (!chart.valueCaption.isEmpty()) {
        canvas.text(QRectF(inner.left(), inner.top(), inner.width() * 0.5, small),
                    PageFont::SmallBold, Qt::AlignLeft, chart.valueCaption);
        inner.setTop(inner.top() + small);
    }
    const Scale scale = scaleOf(largest(f, false, false), largest(f, false, true), f.decimals == 0);
    double ticks = 0;
    for (const double t : scale.ticks())
        ticks = std::max(ticks, canvas.width(PageFont::Small, scale.text(t)));
    // Half a row stays free above the plot because the top tick's text is centred on its line; a
    // row and a gap stay free below for the category texts.
    const QRectF plot(inner.left() + ticks + 4, inner.top() + small / 2,
                      inner.width() - ticks - 4 - small, inner.height() - small * 1.5 - 2);
    // Page coordinates grow downwards, so larger values are subtracted from the bottom.
    const auto y = [&](double v) { return plot.bottom() - scale.at(v) * plot.height(); };
    for (const double t : scale.ticks()) {
        canvas.segment({plot.left(), y(t)}, {plot.right(), y(t)}, kGrid, 0.4f);
        canvas.text(QRectF(inner.left(), y(t) - small / 2, ticks, small), PageFont::Small,
                    Qt::AlignRight, scale.text(t));
    }
    canvas.segment({plot.left(), y(0)}, {plot.right(), y(0)}, kAxis, 0.6f);
    canvas.segment(plot.topLeft(), plot.bottomLeft(), kAxis, 0.5f);

    const double band = plot.width() / std::max(n, 1);
    // Points sit in the middle of their band, so a single category lands in the centre of the
    // plot.
    const auto x = [&](int c) { return plot.left() + (c + 0.5) * band; };
    // Leaves each category text at least 36 units: a band of 10 gives ceil(3.6) = 4, so one
    // category in four is named, with 40 units of room.
    const int every = std::max(1, int(std::ceil(36.0 / band)));
    for (int c = 0; c < n; c += every)
        canvas.text(QRectF(x(c) - band * every / 2, plot.bottom() + 2, band * every, small),
                    PageFont::Small, Qt::AlignHCenter, f.categories[c]);
    for (int s = 0; s < series; ++s) {
        QPolygonF points;
        for (int c = 0; c < n; ++c)
            points << QPointF(x(c), y(f.value(s, c)));
        canvas.polyline(points, colour(s), 1.5f);
        // The squares mark the points themselves; with a single category they are what shows, as
        // the line has no length.
        for (const QPointF &p : std::as_const(points))
            canvas.rect(QRectF(p.x() - 1.6, p.y() - 1.6, 3.2, 3.2), colour(s));
        // More series or more points would crowd the figures, so they are written only for a lone
        // series of up to 12 categories.
        if (series == 1 && n <= 12)
            for (int c = 0; c < n; ++c)
                canvas.text(QRectF(x(c) - band / 2, points[c].y() - small - 1, band, small),
                            PageFont::Small, Qt::AlignHCenter, f.text(f.units[s].value(c)));
    }
}

void pie(Canvas &canvas, const ReportChart &chart, const ChartData::Figures &f, QRectF inner)
{
    const double small = canvas.line(PageFont::Small);
    // Negative figures get no slice and count as 0 here, so that the slices fill the circle
    // exactly.
    qint64 whole = 0;
    for (int c = 0; c < f.categories.size(); ++c)
        whole += std::max<qint64>(0, f.units[0].value(c));
    // At most 42% of the width, which leaves the rest to the legend.
    const double diameter = std::min(inner.height(), inner.width() * 0.42);
    const QPointF centre(inner.left() + diameter / 2 + 4, inner.center().y());
    const double r = diameter / 2;
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);

    double legendTop = inner.top();
    const double legendLeft = centre.x() + r + 16;
    const double legendWidth = inner.right() - legendLeft;
    if (!chart.categoryCaption.isEmpty()) {
        canvas.text(QRectF(legendLeft, legendTop, legendWidth, small), PageFont::SmallBold,
                    Qt::AlignLeft, chart.categoryCaption);
        legendTop += small;
    }
    // The rows the legend can hold, at least one even in a very low area.
    const int room = std::max(1, int((inner.bottom() - legendTop) / small));
    // The top of the circle; as y grows downwards, increasing angles run clockwise.
    double angle = -90;
    int shown = 0;
    for (int c = 0; c < f.categories.size(); ++c) {
        const qint64 units = f.units[0].value(c);
        const QRgb fill = f.others && c == f.categories.size() - 1 ? kOthers : colour(c);
        if (units > 0 && whole > 0) {
            const double sweep = 360.0 * double(units) / double(whole);
            QPolygonF slice;
            slice << centre;
            // One point for about every 2 degrees of arc: a quarter of the whole sweeps 90 degrees
            // in 45 steps. Small slices still get 2 steps.
            const int steps = std::max(2, int(std::ceil(sweep / 2)));
            for (int i = 0; i <= steps; ++i) {
                const double a = (angle + sweep * i / steps) * std::numbers::pi / 180;
                slice << centre + QPointF(std::cos(a) * r, std::sin(a) * r);
            }
            canvas.polygon(slice, fill, kWhite, 0.6f);
            angle += sweep;
        }
        // The last row goes to the last category or to a count of the rest. With 3 rows and 5
        // categories, two are named and "… e mais 3" follows; with 3 categories all are named.
        if (shown < room - 1 || (shown == room - 1 && c == f.categories.size() - 1)) {
            const double y = legendTop + shown * small;
            canvas.rect(QRectF(legendLeft, y + small / 2 - 3, 6, 6), fill);
            const QString share =
                whole > 0 ? brazil.toString(100.0 * double(units) / double(whole), 'f', 1) + '%'
                          : QString();
            canvas.text(QRectF(legendLeft + 9, y, legendWidth - 9, small), PageFont::Small,
                        Qt::AlignLeft,
                        QStringLiteral("%1: %2 (%3)").arg(f.categories[c], f.text(units), share));
        } else if (shown == room - 1) {
            canvas.text(QRectF(legendLeft + 9, legendTop + shown * small, legendWidth - 9, small),
                        PageFont::Small, Qt::AlignLeft,
                        QStringLiteral("… e mais %1")
                            .arg(ValueFormat::scaledText(f.categories.size() - c, 0)));
        }
        // Runs on past room, so that later categories still get their slice but no row.
        ++shown;
    }
    // Written only if the legend left its bottom row free.
    if (!chart.valueCaption.isEmpty() && shown < room)
        canvas.text(QRectF(legendLeft, inner.bottom() - small, legendWidth, small),
                    PageFont::SmallBold, Qt::AlignLeft, chart.valueCaption);
}

bool empty(const ReportChart &chart, const ChartData::Figures &f)
{
    if (f.categories.isEmpty())
        return true;
    // Bars and lines can show zeros on their axes, but a pie needs a positive figure to divide the
    // circle by.
    if (chart.type != ReportChartType::Pie)
        return false;
    for (int c = 0; c < f.categories.size(); ++c)
        if (f.units[0].value(c) > 0)
            return false;
    return true;
}

void note(Canvas &canvas, const QRectF &inner, const QString &text)
{
    const double h = canvas.line(PageFont::Small);
    canvas.text(QRectF(inner.left(), inner.center().y() - h / 2, inner.width(), h), PageFont::Small,
                Qt::AlignHCenter, text);
}

} // namespace

QRgb colour(int index)
{
    // Index 12 gives the first colour again. ChartData allows twelve series at most, so its series
    // stay distinct, while a pie with more categories repeats colours.
    return kPalette[size_t(index) % std::size(kPalette)];
}

QRgb othersColour()
{
    return kOthers;
}

void draw(const ReportChart &chart, const ChartData::Figures &figures, const QRectF &area,
          PageGlyphs &glyphs, LaidOutPage &page)
{
    Canvas canvas(glyphs, page);
    const Frame f = frame(canvas, chart, area);
    // Tested after frame(), so a chart without figures still has its border and title.
    if (empty(chart, figures)) {
        note(canvas, f.inner, QStringLiteral("Nenhum valor para o gráfico."));
        return;
    }
    switch (chart.type) {
    case ReportChartType::Bar:
    case ReportChartType::StackedBar: bars(canvas, chart, figures, f.inner); break;
    case ReportChartType::Line: lines(canvas, chart, figures, f.inner); break;
    case ReportChartType::Pie: pie(canvas, chart, figures, f.inner); break;
    }
}

void drawPending(const ReportChart &chart, const QRectF &area, PageGlyphs &glyphs,
                 LaidOutPage &page)
{
    Canvas canvas(glyphs, page);
    // The same frame() as in draw(), so border and title keep their place once the figures arrive.
    const Frame f = frame(canvas, chart, area);
    note(canvas, f.inner, QStringLiteral("O gráfico aparece quando todas as linhas forem lidas…"));
}

} // namespace ChartDrawing
