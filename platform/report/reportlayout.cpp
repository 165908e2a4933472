#include "platform/report/reportlayout.h"

#include "platform/core/sysutils.h"
#include "platform/report/valueformat.h"

#include <QRegularExpression>
#include <QTextLayout>

namespace {

constexpr double kMeasureDpi = 1200.0;
constexpr double kMargin = 28.35; // 10 mm
const float kShrinkSteps[] = {0.9f, 0.8f, 0.7f};

} // namespace

QSizeF reportPageSize(const ReportDefinition &definition)
{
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
constexpr double kPx = 72.0 / kMeasureDpi;
}

double ReportLayout::lineHeight(PageFont font)
{
    return metrics(font).height() * kPx * 1.2;
}

int ReportLayout::columnOf(const QString &field) const
{
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns[c].field == field)
            return c;
    return -1;
}

void ReportLayout::begin(const QStringList &fields)
{
    m_fields = fields;
    m_columns = m_definition.columnsFor(fields);
    m_definition.checkFields(fields);
    double shares = 0;
    for (const ReportColumn &c : std::as_const(m_columns)) {
        m_columnField.append(int(fields.indexOf(c.field)));
        shares += c.width;
    }
    double x = m_left;
    const double width = m_right - m_left;
    for (const ReportColumn &c : std::as_const(m_columns)) {
        const double w = shares > 0 ? width * c.width / shares : 0;
        m_x.append(x);
        m_w.append(w);
        x += w;
    }
    const auto sumsOf = [&](const QList<ReportTotal> &totals) {
        QList<SumSlot> found;
        for (int t = 0; t < totals.size(); ++t) {
            if (totals[t].function != ReportFunction::Sum)
                continue;
            const int c = columnOf(totals[t].field);
            found.append({t, c >= 0 ? m_columnField[c] : int(fields.indexOf(totals[t].field)),
                          c >= 0 ? m_columns[c].decimals : 2});
        }
        return found;
    };
    for (const ReportGroup &g : m_definition.groups) {
        m_groupField.append(int(fields.indexOf(g.field)));
        m_groupKeys.append(QString());
        Accumulator acc;
        acc.sums = QList<qint64>(g.totals.size(), 0);
        m_groupAcc.append(acc);
        m_groupSums.append(sumsOf(g.totals));
    }
    m_grand.sums = QList<qint64>(m_definition.totals.size(), 0);
    m_grandSums = sumsOf(m_definition.totals);
    m_cellLines.resize(m_columns.size());
    m_cellScale.resize(m_columns.size());
    startPage();
}

void ReportLayout::addText(const QRectF &rect, PageFont font, int flags, const QString &text,
                           float scale)
{
    if (!text.isEmpty())
        m_current->texts.append({rect, font, scale, flags, text});
}

void ReportLayout::addLine(double x1, double y1, double x2, double y2, float width)
{
    m_current->lines.append({QLineF(x1, y1, x2, y2), width});
}

void ReportLayout::startPage()
{
    m_current = std::make_unique<LaidOutPage>();
    m_rowsOnPage = false;
    m_y = m_top;
    drawHeading();
    if (m_pageIndex == 0)
        drawCriteria();
    if (!m_columns.isEmpty())
        drawColumnCaptions();
}

void ReportLayout::finishPage()
{
    m_spool.append(*m_current);
    m_current.reset();
    ++m_pageIndex;
}

void ReportLayout::ensure(double height)
{
    if (m_y + height > m_bottom && m_rowsOnPage) {
        finishPage();
        startPage();
    }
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
        if (lines.isEmpty())
            lines << QString();
        ensure(line * lines.size());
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
            if (lines.size() > 2)
                lines = {lines[0], QStringList(lines.mid(1)).join(QLatin1Char(' '))};
            for (QString &l : lines)
                l = fm.elidedText(l, Qt::ElideRight, w);
        }
        tallest = qMax(tallest, int(lines.size()));
        captions.append(lines);
    }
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

void ReportLayout::fit(const QString &text, const ReportColumn &column, double width,
                       QStringList &lines, float &scale)
{
    scale = 1.0f;
    lines.clear();
    const double px = width / kPx;
    const QFontMetricsF &fm = metrics(PageFont::Body);
    if (text.isEmpty() || m_glyphs.width(PageFont::Body, 1.0f, text) <= width) {
        lines << text;
        return;
    }
    switch (column.overflow) {
    case ReportOverflow::Wrap: {
        QTextLayout layout(text, m_spool.font(PageFont::Body), &m_device);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            l.setLineWidth(px);
            lines << text.mid(l.textStart(), l.textLength()).trimmed();
        }
        layout.endLayout();
        return;
    }
    case ReportOverflow::Shrink:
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
    lines << fm.elidedText(text, Qt::ElideRight, px);
}

QString ReportLayout::fill(const QString &text, const QVariantList &values) const
{
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        const int field = int(m_fields.indexOf(name));
        if (field < 0) {
            // {count} is the totals line's, filled when the group closes.
            out += m.captured(0);
            last = m.capturedEnd();
            continue;
        }
        const int column = columnOf(name);
        const QVariant value = values.value(field);
        out +=
            column >= 0 ? ValueFormat::display(value, m_columns[column]) : ValueFormat::raw(value);
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out;
}

void ReportLayout::openGroup(int level, const QVariantList &values)
{
    const ReportGroup &g = m_definition.groups[level];
    if (g.pageBreak && m_rowCount > 0 && m_rowsOnPage) {
        finishPage();
        startPage();
    }
    const double line = lineHeight(PageFont::BodyBold);
    // A group header is never the last line of a page.
    ensure(line + lineHeight(PageFont::Body) + 2);
    const double indent = level * 8.0;
    const double width = m_right - m_left - indent;
    m_y += 2;
    addText(QRectF(m_left + indent, m_y, width, line), PageFont::BodyBold,
            Qt::AlignLeft | Qt::AlignVCenter,
            metrics(PageFont::BodyBold)
                .elidedText(fill(g.header, values), Qt::ElideRight, width / kPx));
    m_y += line;
    addLine(m_left + indent, m_y, m_right, m_y, 0.3f);
    m_y += 1;
    m_rowsOnPage = true;
    Accumulator &acc = m_groupAcc[level];
    acc.count = 0;
    acc.sums.fill(0);
    acc.footer = fill(g.footer, values);
}

void ReportLayout::drawTotals(const QString &label, const QList<ReportTotal> &totals,
                              const Accumulator &acc, bool grand)
{
    const double line = lineHeight(PageFont::BodyBold);
    ensure(line + 4);
    m_y += 1;
    QString text = label;
    text.replace(QLatin1String("{count}"), ValueFormat::scaledText(acc.count, 0));
    int firstColumn = int(m_columns.size());
    QList<QPair<int, QString>> cells;
    for (int t = 0; t < totals.size(); ++t) {
        const int c = columnOf(totals[t].field);
        QString value;
        if (totals[t].function == ReportFunction::Count)
            value = ValueFormat::scaledText(acc.count, 0);
        else
            value = ValueFormat::scaledText(acc.sums[t], c >= 0 ? m_columns[c].decimals : 2);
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
    const double labelRight = firstColumn < m_columns.size() ? m_x[firstColumn] : m_right;
    for (const auto &cell : std::as_const(cells)) {
        const int c = cell.first;
        if (!grand)
            addLine(m_x[c] + m_pad, m_y, m_x[c] + m_w[c] - m_pad, m_y, 0.3f);
        const double w = m_w[c] - 2 * m_pad;
        QStringList lines;
        float scale = 1;
        ReportColumn shrinking = m_columns[c];
        shrinking.overflow = ReportOverflow::Shrink;
        fit(cell.second, shrinking, w, lines, scale);
        addText(QRectF(m_x[c] + m_pad, m_y + 1, w, line), PageFont::BodyBold,
                alignmentOf(m_columns[c]), lines.value(0), scale);
    }
    const double labelWidth = labelRight - m_left - m_pad;
    addText(QRectF(m_left + m_pad, m_y + 1, labelWidth, line), PageFont::BodyBold,
            Qt::AlignLeft | Qt::AlignVCenter,
            metrics(PageFont::BodyBold).elidedText(text, Qt::ElideRight, labelWidth / kPx));
    m_y += line + 3;
}

void ReportLayout::closeGroup(int level)
{
    const ReportGroup &g = m_definition.groups[level];
    if (!g.totals.isEmpty() || !g.footer.isEmpty())
        drawTotals(m_groupAcc[level].footer, g.totals, m_groupAcc[level], false);
}

void ReportLayout::row(const QVariantList &values)
{
    // The outermost group whose key changed closes every group inside it.
    int changed = int(m_groupField.size());
    for (int g = 0; g < m_groupField.size(); ++g) {
        const QString key = ValueFormat::raw(values.value(m_groupField[g]));
        if (m_rowCount == 0 || key != m_groupKeys[g]) {
            changed = g;
            break;
        }
    }
    if (m_rowCount > 0)
        for (int g = int(m_groupField.size()) - 1; g >= changed; --g)
            closeGroup(g);
    for (int g = changed; g < m_groupField.size(); ++g) {
        m_groupKeys[g] = ValueFormat::raw(values.value(m_groupField[g]));
        openGroup(g, values);
    }

    // The cells, and the height of the row: its tallest wrapped cell.
    const QFontMetricsF &fm = metrics(PageFont::Body);
    const double lineSpacing = fm.lineSpacing() * kPx;
    const double line = lineHeight(PageFont::Body);
    int tallest = 1;
    for (int c = 0; c < m_columns.size(); ++c) {
        const QString text = ValueFormat::display(values.value(m_columnField[c]), m_columns[c]);
        fit(text, m_columns[c], m_w[c] - 2 * m_pad, m_cellLines[c], m_cellScale[c]);
        tallest = qMax(tallest, int(m_cellLines[c].size()));
    }
    const double height = line + (tallest - 1) * lineSpacing;
    ensure(height);
    for (int c = 0; c < m_columns.size(); ++c) {
        const QStringList &lines = m_cellLines[c];
        for (int l = 0; l < lines.size(); ++l)
            addText(QRectF(m_x[c] + m_pad, m_y + l * lineSpacing, m_w[c] - 2 * m_pad, line),
                    PageFont::Body, alignmentOf(m_columns[c]), lines[l], m_cellScale[c]);
    }
    m_y += height;
    m_rowsOnPage = true;

    ++m_rowCount;
    auto add = [&](Accumulator &acc, const QList<SumSlot> &sums) {
        ++acc.count;
        for (const SumSlot &s : sums)
            if (const auto units = ValueFormat::scaled(values.value(s.field), s.decimals))
                acc.sums[s.total] += *units;
    };
    for (int g = 0; g < m_groupAcc.size(); ++g)
        add(m_groupAcc[g], m_groupSums[g]);
    add(m_grand, m_grandSums);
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

void ReportLayout::end()
{
    if (m_rowCount == 0) {
        drawEmpty();
    } else {
        for (int g = int(m_groupField.size()) - 1; g >= 0; --g)
            closeGroup(g);
        if (!m_definition.totals.isEmpty())
            drawTotals(m_definition.totalsLabel, m_definition.totals, m_grand, true);
    }
    finishPage();
    m_spool.finish();
}
