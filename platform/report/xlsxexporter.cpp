/*
 * Writes a report's rows into an Excel workbook through libxlsxwriter: a data sheet and, where the
 * definition or origin calls for them, sheets of totals, charts and origin. begin() prepares
 * columns and formats, row() writes one data row and the totals of the groups that row closes, and
 * end() writes what is left. The workbook is built in a memory file, which end() copies to the
 * target only after the library has closed it. The library runs in constant-memory mode, so the
 * rows of a sheet must be written from top to bottom.
 */
#include "platform/report/xlsxexporter.h"

#include "platform/core/systemerror.h"
#include "platform/core/sysutils.h"
#include "platform/report/chartdrawing.h"
#include "platform/report/targetfile.h"
#include "platform/report/valueformat.h"

#include <QFileInfo>
#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

XlsxExporter::XlsxExporter(const ReportDefinition &definition, const QString &file,
                           const ReportOrigin &origin)
    : m_definition(definition), m_file(file), m_origin(origin)
{
}

XlsxExporter::~XlsxExporter()
{
    // A run that did not end: the workbook has to be closed to free it.
    if (m_workbook)
        workbook_close(m_workbook);
    // The library opens the memory file by path for itself, so this descriptor stays ours to
    // close. The target is not touched here, since only end() opens it.
    if (m_memory >= 0)
        ::close(m_memory);
}

void XlsxExporter::begin(const QStringList &fields)
{
    m_columns = m_definition.exportColumnsFor(fields);
    // A definition wrong anywhere writes nothing, whatever the output.
    m_definition.checkFields(fields);
    // Maps each export column to its place in the query's row. row() reads values.at() with these
    // indexes, so they must be valid, and the field check has to come first.
    for (const ReportColumn &c : std::as_const(m_columns))
        m_field.append(int(fields.indexOf(c.field)));

    // An anonymous file in memory, so a run that fails or is cancelled leaves nothing at the
    // target's path.
    m_memory = ::memfd_create("xlsx-workbook", MFD_CLOEXEC);
    if (m_memory < 0)
        throw Exception(
            QStringLiteral("Não foi possível gravar %1: %2").arg(m_file, systemerror::text(errno)));
    lxw_workbook_options options = {};
    // The library then holds only the current row of a sheet and drops cells written to a row
    // already passed. Each sheet has its own current row, so data and totals can be written in
    // turns.
    options.constant_memory = LXW_TRUE;
    // The library's parts in memory too, where the system keeps such a folder.
    static QByteArray shm = QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                ? QByteArrayLiteral("/dev/shm")
                                : QByteArray();
    if (!shm.isEmpty())
        options.tmpdir = shm.data();
    // The library takes a path, and the memory file has none except this one. It works only while
    // m_memory stays open.
    const QByteArray name = QByteArray("/proc/self/fd/") + QByteArray::number(m_memory);
    m_workbook = workbook_new_opt(name.constData(), &options);
    if (!m_workbook)
        throw Exception(QStringLiteral("Não foi possível gravar %1").arg(m_file));
    m_sheet = workbook_add_worksheet(m_workbook, "Relatório");
    m_bold = workbook_add_format(m_workbook);
    format_set_bold(m_bold);
    double shares = 0;
    for (const ReportColumn &c : std::as_const(m_columns))
        shares += c.width;
    for (int c = 0; c < m_columns.size(); ++c) {
        const ReportColumn &col = m_columns[c];
        // Formats are kept by column position, in step with m_columns, for row() to use without a
        // new look-up.
        m_formats.append(formatOf(col));
        // Shares about 150 characters among the columns by their width: 20 out of a sum of 100
        // gives 30. The caption plus 3 is the least, and when no column has a width the share is
        // 12.
        const double chars =
            qMax(double(col.caption.size() + 3), shares > 0 ? 150.0 * col.width / shares : 12.0);
        m_widths.append(chars);
        worksheet_set_column(m_sheet, lxw_col_t(c), lxw_col_t(c), chars, nullptr);
        worksheet_write_string(m_sheet, 0, lxw_col_t(c), col.caption.toUtf8().constData(), m_bold);
    }
    worksheet_freeze_panes(m_sheet, 1, 0);
    // Row 0 holds the captions, so data starts at row 1.
    m_row = 1;
    beginTotals(fields);
    if (!m_definition.charts.isEmpty()) {
        // The chart data needs group totals to work from. When beginTotals() made none they are
        // made here without a totals sheet, so m_totals being set does not mean m_totalsSheet is.
        if (!m_totals)
            m_totals = std::make_unique<GroupTotals>(m_definition, fields,
                                                     m_definition.columnsFor(fields));
        m_charts = std::make_unique<ChartData>(m_definition, fields,
                                               m_definition.columnsFor(fields), *m_totals);
        m_chartSheet = workbook_add_worksheet(m_workbook, "Gráficos");
    }
}

// The cell format for a column, or null where the cell is written as text. Two decimals give
// "#,##0.00"; these patterns are in Excel's own notation, and Excel shows the separators of the
// reader's locale.
lxw_format *XlsxExporter::formatOf(const ReportColumn &col)
{
    QByteArray pattern;
    switch (col.format) {
    case ReportFormat::Number:
    case ReportFormat::Integer:
        pattern = col.decimals > 0 ? QByteArray("#,##0.") + QByteArray(col.decimals, '0')
                                   : QByteArray("#,##0");
        break;
    case ReportFormat::Date: pattern = "dd/mm/yyyy"; break;
    case ReportFormat::DateTime: pattern = "dd/mm/yyyy hh:mm"; break;
    default: return nullptr;
    }
    // One format per pattern, shared by the columns that use it. The reference into the map lets
    // the new format be stored by the assignment below. The workbook owns the formats, so these
    // pointers end with workbook_close().
    lxw_format *&f = m_numberFormats[pattern];
    if (!f) {
        f = workbook_add_format(m_workbook);
        format_set_num_format(f, pattern.constData());
    }
    return f;
}

// Writes numbers and dates as real Excel values, so they can be sorted and calculated with. A
// value that cannot be read as its column's type goes in as text instead of being lost, and a null
// leaves the cell blank.
void XlsxExporter::writeCell(lxw_worksheet *sheet, quint32 row, int column, const ReportColumn &col,
                             const QVariant &v, lxw_format *format)
{
    if (!v.isValid() || v.isNull())
        return;
    const lxw_col_t at = lxw_col_t(column);
    switch (col.format) {
    case ReportFormat::Number:
    case ReportFormat::Integer:
        if (const auto d = ValueFormat::number(v)) {
            worksheet_write_number(sheet, row, at, *d, format);
            return;
        }
        break;
    case ReportFormat::Date:
    case ReportFormat::DateTime:
        if (const auto wall = ValueFormat::wallClock(v)) {
            // A date column drops the time of day, which would otherwise stay in the cell as a
            // hidden fraction and upset comparisons between equal days.
            const bool date = col.format == ReportFormat::Date;
            lxw_datetime x = {wall->date.year(),
                              wall->date.month(),
                              wall->date.day(),
                              date ? 0 : wall->time.hour(),
                              date ? 0 : wall->time.minute(),
                              date ? 0.0 : double(wall->time.second())};
            worksheet_write_datetime(sheet, row, at, &x, format);
            return;
        }
        break;
    default: break;
    }
    // Codes stay text: "0001" keeps its zeros.
    worksheet_write_string(sheet, row, at, ValueFormat::plain(v, col).toUtf8().constData(),
                           nullptr);
}

void XlsxExporter::beginTotals(const QStringList &fields)
{
    // The subtotals and the grand totals on a sheet of their own, one row per group as it
    // closes: its export columns, the rows it counts and its sums under their captions.
    if (m_definition.groups.isEmpty() && m_definition.totals.isEmpty())
        return;
    const QList<ReportColumn> page = m_definition.columnsFor(fields);
    m_totals = std::make_unique<GroupTotals>(m_definition, fields, page);
    m_totalsSheet = workbook_add_worksheet(m_workbook, "Totais");
    ReportColumn label;
    label.caption = QStringLiteral("Total");
    // Column 0 is the label. After it come the groups' export columns, then the record count, then
    // one column per summed field; m_countColumn marks the border that writeTotals() and
    // sumColumn() rely on.
    m_totalsColumns.append({label, -1, -1, nullptr});
    QStringList leading;
    // A field exported by several groups gets one column, at the outermost level that names it, so
    // the subtotals of that level and of those inside it can fill it.
    for (int g = 0; g < m_definition.groups.size(); ++g)
        for (const ReportColumn &c : m_definition.groups[g].exportColumns)
            if (!leading.contains(c.field)) {
                leading << c.field;
                m_totalsColumns.append({c, int(fields.indexOf(c.field)), g, formatOf(c)});
            }
    ReportColumn count;
    count.caption = QStringLiteral("Registros");
    count.format = ReportFormat::Integer;
    count.decimals = 0;
    // Has to be set before addSums runs, because sumColumn() starts its search just after this
    // column.
    m_countColumn = int(m_totalsColumns.size());
    m_totalsColumns.append({count, -1, -1, formatOf(count)});
    auto addSums = [&](const QList<ReportTotal> &totals) {
        for (const ReportTotal &t : totals) {
            // Groups and grand total that sum the same field share one column. Functions other
            // than Sum get no column here.
            if (t.function != ReportFunction::Sum || sumColumn(t.field) >= 0)
                continue;
            ReportColumn c;
            c.field = c.caption = t.field;
            c.format = ReportFormat::Number;
            // Takes the caption and decimals of the page's column for the field; a summed field
            // that is not on the page keeps its field name as caption.
            for (const ReportColumn &p : page)
                if (p.field == t.field) {
                    c.caption = p.caption;
                    c.decimals = p.decimals;
                }
            m_totalsColumns.append({c, -1, -1, formatOf(c)});
        }
    };
    for (const ReportGroup &g : m_definition.groups)
        addSums(g.totals);
    addSums(m_definition.totals);
    for (int c = 0; c < m_totalsColumns.size(); ++c) {
        const ReportColumn &col = m_totalsColumns[c].column;
        // The export columns are as wide as on the first sheet; the label as its longest.
        const double chars = c == 0              ? 30.0
                             : c < m_countColumn ? m_widths.value(c - 1)
                                                 : qMax(double(col.caption.size() + 3), 14.0);
        worksheet_set_column(m_totalsSheet, lxw_col_t(c), lxw_col_t(c), chars, nullptr);
        worksheet_write_string(m_totalsSheet, 0, lxw_col_t(c), col.caption.toUtf8().constData(),
                               m_bold);
    }
    worksheet_freeze_panes(m_totalsSheet, 1, 0);
    m_totalsRow = 1;
    // One entry per group level, filled when a group opens and read when it closes.
    m_groupValues = QList<QVariantList>(m_definition.groups.size());
    m_groupFooters = QStringList(m_definition.groups.size());
}

// Searches only the sum columns, so a group's export column with the same field name is not taken
// for a sum. Gives -1 when the field has none.
int XlsxExporter::sumColumn(const QString &field) const
{
    for (int c = m_countColumn + 1; c < m_totalsColumns.size(); ++c)
        if (m_totalsColumns[c].column.field == field)
            return c;
    return -1;
}

// Writes one totals row for a closing group, or the grand total when level is -1. It reads the
// sums as they stand, so a group's row must be written before the group is opened again.
void XlsxExporter::writeTotals(int level, const QString &label)
{
    const GroupTotals::Sums &sums = level < 0 ? m_totals->grand() : m_totals->group(level);
    const QList<ReportTotal> &totals =
        level < 0 ? m_definition.totals : m_definition.groups[level].totals;
    QString text = label;
    // The count is known only now, when the group closes; 1234 records appear as "1.234".
    text.replace(QLatin1String("{count}"), ValueFormat::scaledText(sums.count, 0));
    worksheet_write_string(m_totalsSheet, m_totalsRow, 0, text.toUtf8().constData(),
                           level < 0 ? m_bold : nullptr);
    for (int c = 1; c < m_countColumn; ++c) {
        const TotalsColumn &col = m_totalsColumns[c];
        // Fills the columns of this group and of those around it, from the row that opened each.
        // With a region outside a city, the region's subtotal leaves the city blank, and the grand
        // total leaves both blank.
        if (level >= 0 && col.level <= level)
            writeCell(m_totalsSheet, m_totalsRow, c, col.column,
                      m_groupValues[col.level].value(col.field), col.format);
    }
    worksheet_write_number(m_totalsSheet, m_totalsRow, lxw_col_t(m_countColumn), double(sums.count),
                           m_totalsColumns[m_countColumn].format);
    // sums.sums runs parallel to the totals list, not to the sheet's columns, so t must also count
    // the entries that are skipped.
    for (int t = 0; t < totals.size(); ++t) {
        const int c = sumColumn(totals[t].field);
        if (totals[t].function != ReportFunction::Sum || c < 0)
            continue;
        // One division by an exact power of ten: the double nearest to the decimal sum.
        worksheet_write_number(m_totalsSheet, m_totalsRow, lxw_col_t(c),
                               double(sums.sums[t]) / std::pow(10.0, m_totals->decimals(level, t)),
                               m_totalsColumns[c].format);
    }
    ++m_totalsRow;
}

// Writes the data row first, then closes, opens and adds in that order, so the new row does not
// count in the groups it ends.
void XlsxExporter::row(const QVariantList &values)
{
    for (int c = 0; c < m_columns.size(); ++c)
        writeCell(m_sheet, m_row, c, m_columns[c], values.at(m_field[c]), m_formats[c]);
    ++m_row;
    if (!m_totals)
        return;
    const int changed = m_totals->changedLevel(values);
    // Closes from the innermost group outwards. With two levels and a change at level 0, level 1
    // is written, then level 0. On the first row there is nothing to close yet.
    if (m_totals->rows() > 0)
        for (int g = m_totals->levels() - 1; g >= changed; --g)
            writeTotals(g, m_groupFooters[g]);
    // The row that opens a group supplies its export values and the text of its footer, both kept
    // because the row list is reused for the next row.
    for (int g = changed; g < m_totals->levels(); ++g) {
        m_totals->open(g, values);
        m_groupValues[g] = values;
        m_groupFooters[g] = m_totals->fill(m_definition.groups[g].footer, values);
    }
    m_totals->add(values);
    if (m_charts)
        m_charts->add(values, changed);
}

namespace {

// A cell holds at most 32,767 characters; a longer criteria file goes on in the rows below.
constexpr qsizetype kCellText = 32000;

} // namespace

void XlsxExporter::writeOrigin()
{
    const QByteArray name = ReportOrigin::sheetName().toUtf8();
    lxw_worksheet *sheet = workbook_add_worksheet(m_workbook, name.constData());
    lxw_format *bold = workbook_add_format(m_workbook);
    format_set_bold(bold);
    lxw_format *top = workbook_add_format(m_workbook);
    format_set_align(top, LXW_ALIGN_VERTICAL_TOP);
    worksheet_set_column(sheet, 0, 0, 30, bold);
    worksheet_set_column(sheet, 1, 1, 100, top);
    lxw_row_t row = 0;
    const auto line = [&](const QString &label, const QString &value) {
        worksheet_write_string(sheet, row, 0, label.toUtf8().constData(), bold);
        worksheet_write_string(sheet, row, 1, value.toUtf8().constData(), top);
        ++row;
    };
    line(QStringLiteral("Relatório"), m_origin.report);
    line(QStringLiteral("Tela"), m_origin.module);
    line(QStringLiteral("Definição"), m_origin.definition);
    line(QStringLiteral("Emissão"),
         m_origin.emittedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    ++row;
    for (const auto &[label, value] : std::as_const(m_origin.words))
        line(label, value);
    ++row;
    // Every piece of the criteria file under its name, for a reader to join in row order.
    const QString text = QString::fromUtf8(m_origin.criteria);
    // A text of 70,000 characters takes three rows: 32,000, 32,000 and 6,000. An empty one writes
    // no row.
    for (qsizetype at = 0; at < text.size();) {
        qsizetype n = qMin(kCellText, text.size() - at);
        // A character outside the basic plane takes two units. When the cut would fall between
        // them, the first unit moves to the next row, since half a pair cannot be written as
        // UTF-8.
        if (at + n < text.size() && text.at(at + n - 1).isHighSurrogate())
            --n;
        line(ReportOrigin::attachmentName(), text.mid(at, n));
        at += n;
    }

    // The same facts as document properties, for programs to read. The time is converted to a
    // fixed offset because Qt's ISO text leaves the offset out for local times.
    const QList<QPair<const char *, QString>> properties = {
        {"Module", m_origin.module},
        {"Report", m_origin.report},
        {"Definition", m_origin.definition},
        {"EmittedAt", m_origin.emittedAt.toOffsetFromUtc(m_origin.emittedAt.offsetFromUtc())
                          .toString(Qt::ISODate)}};
    for (const auto &[name, value] : properties)
        workbook_set_custom_property_string(m_workbook, name, value.toUtf8().constData());
}

// Writes the charts below one another, each as a title, a heading row, one row per category and a
// native chart beside them that refers to those cells.
void XlsxExporter::writeCharts()
{
    // The chart ranges refer to the sheet by this name, so it must match the one given in begin().
    const QByteArray sheetName = "Gráficos";
    worksheet_set_column(m_chartSheet, 0, 0, 40, nullptr);
    lxw_row_t row = 0;
    for (int c = 0; c < m_charts->charts(); ++c) {
        const ReportChart &chart = m_definition.charts[c];
        const ChartData::Figures f = m_charts->figures(c);
        const int series = int(f.series.size());
        worksheet_set_column(m_chartSheet, 1, lxw_col_t(series), 16, nullptr);
        worksheet_write_string(m_chartSheet, row, 0, chart.title.toUtf8().constData(), m_bold);
        const lxw_row_t head = row + 1;
        const QString category =
            chart.categoryCaption.isEmpty() ? QStringLiteral("Categoria") : chart.categoryCaption;
        worksheet_write_string(m_chartSheet, head, 0, category.toUtf8().constData(), m_bold);
        for (int s = 0; s < series; ++s) {
            // A series without a name of its own takes the chart's value caption, or "Valor" if
            // that is empty too. The legend reads this cell.
            const QString name = !f.series[s].isEmpty()          ? f.series[s]
                                 : !chart.valueCaption.isEmpty() ? chart.valueCaption
                                                                 : QStringLiteral("Valor");
            worksheet_write_string(m_chartSheet, head, lxw_col_t(s + 1), name.toUtf8().constData(),
                                   m_bold);
        }
        ReportColumn number;
        number.format = f.decimals > 0 ? ReportFormat::Number : ReportFormat::Integer;
        number.decimals = f.decimals;
        lxw_format *format = formatOf(number);
        const lxw_row_t first = head + 1;
        const int n = int(f.categories.size());
        for (int k = 0; k < n; ++k) {
            worksheet_write_string(m_chartSheet, first + lxw_row_t(k), 0,
                                   f.categories[k].toUtf8().constData(), nullptr);
            for (int s = 0; s < series; ++s)
                worksheet_write_number(m_chartSheet, first + lxw_row_t(k), lxw_col_t(s + 1),
                                       f.value(s, k), format);
        }
        // Without categories there is no range to refer to, so only the title and heading stay.
        if (n > 0) {
            const lxw_row_t last = first + lxw_row_t(n - 1);
            uint8_t type = LXW_CHART_BAR;
            switch (chart.type) {
            case ReportChartType::Bar: type = LXW_CHART_BAR; break;
            case ReportChartType::StackedBar: type = LXW_CHART_BAR_STACKED; break;
            case ReportChartType::Pie: type = LXW_CHART_PIE; break;
            case ReportChartType::Line: type = LXW_CHART_LINE; break;
            }
            lxw_chart *native = workbook_add_chart(m_workbook, type);
            const QByteArray numbers = f.decimals > 0
                                           ? QByteArray("#,##0.") + QByteArray(f.decimals, '0')
                                           : QByteArray("#,##0");
            // Indexed by category for a pie and by series otherwise, so it is sized for the larger
            // of the two. It must not grow later, as the library is handed pointers into it.
            std::vector<lxw_chart_fill> fills(static_cast<size_t>(std::max(series, n)));
            for (int s = 0; s < series; ++s) {
                lxw_chart_series *data = chart_add_series(native, nullptr, nullptr);
                chart_series_set_categories(data, sheetName.constData(), first, 0, last, 0);
                // Written row by row, the cells cannot be read back for the chart's cache, and
                // without it the categories would be taken for numbers: they are texts.
                data->categories->ignore_cache = LXW_TRUE;
                data->categories->has_string_cache = LXW_TRUE;
                chart_series_set_values(data, sheetName.constData(), first, lxw_col_t(s + 1), last,
                                        lxw_col_t(s + 1));
                chart_series_set_name_range(data, sheetName.constData(), head, lxw_col_t(s + 1));
                if (chart.type == ReportChartType::Pie) {
                    std::vector<lxw_chart_point> points(static_cast<size_t>(n));
                    // The library reads the points as an array of pointers that ends in null,
                    // hence the extra entry after the loop. points has its full size from the
                    // start, so the addresses stay valid.
                    std::vector<lxw_chart_point *> list;
                    for (int k = 0; k < n; ++k) {
                        // A pie colours each slice. When the figures have a collected rest, it is
                        // the last category and gets its own colour. The mask keeps the 24 bits of
                        // red, green and blue that the library expects.
                        fills[size_t(k)].color =
                            (f.others && k == n - 1 ? ChartDrawing::othersColour()
                                                    : ChartDrawing::colour(k)) &
                            0xFFFFFF;
                        points[size_t(k)].fill = &fills[size_t(k)];
                        list.push_back(&points[size_t(k)]);
                    }
                    list.push_back(nullptr);
                    chart_series_set_points(data, list.data());
                    chart_series_set_labels(data);
                    // Shows the value alone, without series or category name; the legend, which a
                    // pie keeps, names the slices.
                    chart_series_set_labels_options(data, LXW_FALSE, LXW_FALSE, LXW_TRUE);
                } else {
                    fills[size_t(s)].color = ChartDrawing::colour(s) & 0xFFFFFF;
                    // A line series takes its colour from the line, the bar types from the fill.
                    if (chart.type == ReportChartType::Line) {
                        lxw_chart_line line = {};
                        line.color = fills[size_t(s)].color;
                        chart_series_set_line(data, &line);
                    } else {
                        chart_series_set_fill(data, &fills[size_t(s)]);
                    }
                    if (chart.type != ReportChartType::StackedBar) {
                        chart_series_set_labels(data);
                        chart_series_set_labels_num_format(data, numbers.constData());
                    }
                }
            }
            if (!chart.title.isEmpty())
                chart_title_set_name(native, chart.title.toUtf8().constData());
            if (chart.type != ReportChartType::Pie) {
                // A bar chart's categories run down its y axis.
                const bool across = chart.type != ReportChartType::Line;
                lxw_chart_axis *categories = across ? native->y_axis : native->x_axis;
                lxw_chart_axis *values = across ? native->x_axis : native->y_axis;
                if (!chart.categoryCaption.isEmpty())
                    chart_axis_set_name(categories, chart.categoryCaption.toUtf8().constData());
                if (!chart.valueCaption.isEmpty())
                    chart_axis_set_name(values, chart.valueCaption.toUtf8().constData());
                chart_axis_set_num_format(values, numbers.constData());
                if (across) {
                    // the first category on top, as on the page
                    chart_axis_set_reverse(categories);
                    // Reversing the categories also moves the value axis to the top; crossing at
                    // the last category brings it back to the bottom.
                    chart_axis_set_crossing_max(categories);
                }
            }
            // A legend with a single series would tell nothing more than the chart itself.
            if (series < 2 && chart.type != ReportChartType::Pie)
                chart_legend_set_position(native, LXW_CHART_LEGEND_NONE);
            lxw_chart_options options = {};
            options.x_scale = 1.6;
            // Scales the library's default height of 288 pixels and does not go below it: a chart
            // height of 200 gives 1.2, one of 100 gives 1.0. The row step below repeats this
            // formula, so change both together.
            options.y_scale = std::max(1.0, chart.height / 200.0 * 1.2);
            worksheet_insert_chart_opt(m_chartSheet, row, lxw_col_t(series + 2), native, &options);
        }
        // the next chart below this one's cells and picture (about 20 pixels a row)
        const lxw_row_t picture =
            lxw_row_t(std::ceil(288 * std::max(1.0, chart.height / 200.0 * 1.2) / 20));
        // Takes the taller of cells and picture. At scale 1.2 the picture needs 18 rows: with 5
        // categories the step is 20, with 30 it is 33, counting title, heading and a blank row.
        row += std::max<lxw_row_t>(lxw_row_t(n) + 3, picture + 2);
    }
}

void XlsxExporter::end()
{
    if (m_charts)
        writeCharts();
    if (m_totalsSheet) {
        // No later row will close the groups still open, so they are closed here, innermost first.
        // A query without rows has no open group but still gets its grand total row.
        if (m_totals->rows() > 0)
            for (int g = m_totals->levels() - 1; g >= 0; --g)
                writeTotals(g, m_groupFooters[g]);
        writeTotals(-1, m_definition.totalsLabel);
    }
    // m_row is the next free row, so the last data row is one above it: after 3 rows the filter
    // covers 0 to 3. With no data it still spans the captions and one blank row.
    if (!m_columns.isEmpty())
        worksheet_autofilter(m_sheet, 0, 0, m_row > 1 ? m_row - 1 : 1,
                             lxw_col_t(m_columns.size() - 1));
    if (!m_origin.isEmpty())
        writeOrigin();
    // Closing is what assembles the workbook into the memory file, so every sheet must be finished
    // before it and the copy must follow it.
    const lxw_error error = workbook_close(m_workbook);
    // Cleared before the error is looked at, because the library frees the workbook even when
    // closing fails and the destructor would otherwise close it again.
    m_workbook = nullptr;
    if (error != LXW_NO_ERROR)
        throw Exception(QStringLiteral("Não foi possível gravar %1: %2")
                            .arg(m_file, QString::fromUtf8(lxw_strerror(error))));
    // The whole workbook into the file, whose failures are the system's own words.
    TargetFile out(m_file);
    out.openForWriting();
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    // Reads with an offset of its own, in pieces of 1 MiB, until a read returns 0 at the end of
    // the file.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(m_memory, chunk.data(), size_t(chunk.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Exception(QStringLiteral("Não foi possível gravar %1: %2")
                                .arg(m_file, systemerror::text(errno)));
        if (n == 0)
            break;
        out.write(chunk.constData(), n);
        // The result of write() is not looked at; the target keeps its first error and check()
        // throws it, stopping the copy at once.
        out.check();
        at += n;
    }
    // Only this puts the file under its name. An exception before it makes out's destructor
    // discard the copy, and an older file there stays as it was.
    out.commit();
}
