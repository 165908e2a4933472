/*
 * Turns report rows into figures per category and series, kept as whole units so that sums stay
 * exact. The constructor resolves field names to positions; add() then takes each row, finds its
 * series through seriesOf() and adds to one entry per chart, the open group's or its key's.
 * close() moves a finished group into the entries. figures() sorts, cuts and lays out a copy, so
 * it can be called between rows. Rows must come in group order, as a group that returns later
 * counts as a new one.
 */
#include "platform/report/chartdata.h"

#include "platform/core/sysutils.h"
#include "platform/core/textfold.h"
#include "platform/core/wording.h"
#include "platform/report/valueformat.h"

#include <algorithm>
#include <cmath>

namespace {

// Keys in their natural order: numbers as numbers, texts as a user sorts them.
bool keyBefore(const QString &a, const QString &b)
{
    // Keys that read as numbers go before the others: "9", "10", "abc". Numbers of equal value,
    // such as "1" and "1.0", fall through to the text comparison.
    bool na = false, nb = false;
    const double da = a.toDouble(&na), db = b.toDouble(&nb);
    if (na && nb && da != db)
        return da < db;
    if (na != nb)
        return na;
    return textfold::compare(a.toUtf8(), b.toUtf8()) < 0;
}

// The larger total first; of equal ones, the first to come.
bool larger(qint64 totalA, qint64 orderA, qint64 totalB, qint64 orderB)
{
    // Arrival numbers differ within a chart, so two of its entries never tie.
    return totalA != totalB ? totalA > totalB : orderA < orderB;
}

QString captionOf(const QString &text)
{
    return text.trimmed().isEmpty() ? QStringLiteral("(vazio)") : text;
}

} // namespace

double ChartData::Figures::value(int s, int category) const
{
    // QList::value gives an empty list or 0 outside the range, so a missing figure reads as 0.
    // With 2 decimals, 12345 units give 123.45.
    return double(units.value(s).value(category)) / std::pow(10.0, decimals);
}

QString ChartData::Figures::text(qint64 value) const
{
    return ValueFormat::scaledText(value, decimals);
}

qint64 ChartData::Figures::total(int category) const
{
    qint64 sum = 0;
    for (const QList<qint64> &s : units)
        sum += s.value(category);
    return sum;
}

ChartData::ChartData(const ReportDefinition &definition, const QStringList &fields,
                     const QList<ReportColumn> &columns, const GroupTotals &groups)
    : m_file(definition.file), m_fields(fields), m_columns(columns), m_groups(groups)
{
    for (int c = 0; c < definition.charts.size(); ++c) {
        const ReportChart &d = definition.charts[c];
        Chart chart;
        // Points into the definition, which must outlive this object with its charts unchanged;
        // the groups are held by reference too.
        chart.definition = &d;
        chart.path = QStringLiteral("layout.charts[%1].").arg(c);
        chart.field = d.function == ReportFunction::Sum ? int(fields.indexOf(d.field)) : -1;
        chart.by = d.by.isEmpty() ? -1 : int(fields.indexOf(d.by));
        chart.series = d.series.isEmpty() ? -1 : int(fields.indexOf(d.series));
        for (int g = 0; g < definition.groups.size(); ++g)
            if (!d.group.isEmpty() && definition.groups[g].field == d.group) {
                chart.level = g;
                break;
            }
        // A sum takes the decimals of the column with the same field, the last one if there are
        // several, else 2. A count keeps 0.
        if (d.function == ReportFunction::Sum) {
            chart.decimals = 2;
            for (const ReportColumn &col : columns)
                if (col.field == d.field)
                    chart.decimals = col.decimals;
        }
        // The pattern fill() completes for each category: the chart's label, else the group's
        // header, else the field alone, "{city}" for a chart by city.
        chart.label = !d.label.isEmpty() ? d.label
                      : chart.level >= 0 ? definition.groups[chart.level].header
                                         : QStringLiteral("{%1}").arg(d.by);
        // A chart without series gets one unnamed series at index 0, so the sums need no special
        // case. The others start with none and grow in seriesOf().
        if (chart.series < 0) {
            chart.seriesKeys << QString();
            chart.seriesCaptions << QString();
        }
        chart.all.assign(chart.seriesKeys.size(), 0);
        m_charts.push_back(std::move(chart));
    }
}

int ChartData::seriesOf(Chart &chart, const QVariantList &values) const
{
    if (chart.series < 0)
        return 0;
    const QVariant &v = values.at(chart.series);
    const QString key = ValueFormat::raw(v);
    if (const auto it = chart.seriesIndex.constFind(key); it != chart.seriesIndex.constEnd())
        return *it;
    // Checked before the insert: the twelfth series is accepted, the thirteenth distinct key
    // throws.
    if (chart.seriesKeys.size() >= kMaxSeries)
        throw Exception(QStringLiteral("A definição de relatório %1: %2series dá mais de %3 séries "
                                       "ao gráfico")
                            .arg(m_file, chart.path)
                            .arg(kMaxSeries));
    const int s = int(chart.seriesKeys.size());
    // Index, keys, captions and totals must grow together, as s is the position in all of them.
    chart.seriesIndex.insert(key, s);
    chart.seriesKeys << key;
    chart.seriesCaptions << captionOf(
        m_groups.fill(QStringLiteral("{%1}").arg(chart.definition->series), values));
    chart.all.push_back(0);
    return s;
}

void ChartData::close(Chart &chart) const
{
    if (!chart.open)
        return;
    chart.open = false;
    const int limit = chart.definition->limit;
    if (limit <= 0) {
        if (int(chart.entries.size()) >= kMaxCategories)
            throw Exception(
                QStringLiteral("A definição de relatório %1: %2group dá mais de %3 grupos ao "
                               "gráfico; um limite (\"limit\") o faz dos maiores")
                    .arg(m_file, chart.path, wording::number(kMaxCategories)));
        chart.entries.push_back(std::move(chart.current));
        return;
    }
    // The smallest of the largest so far on top of a heap of at most limit.
    const auto smaller = [](const Entry &a, const Entry &b) {
        // The heap functions keep the greatest in front; with the comparison reversed, that is the
        // smallest entry.
        return larger(a.total, a.order, b.total, b.order);
    };
    // With a limit of 2 and totals 5, 9 and 7, the first two fill the heap with 5 in front, then 7
    // replaces 5. Of equal totals the earlier group stays.
    if (int(chart.entries.size()) < limit) {
        chart.entries.push_back(std::move(chart.current));
        std::push_heap(chart.entries.begin(), chart.entries.end(), smaller);
    } else if (larger(chart.current.total, chart.current.order, chart.entries.front().total,
                      chart.entries.front().order)) {
        std::pop_heap(chart.entries.begin(), chart.entries.end(), smaller);
        chart.entries.back() = std::move(chart.current);
        std::push_heap(chart.entries.begin(), chart.entries.end(), smaller);
    }
}

void ChartData::add(const QVariantList &values, int changedLevel)
{
    for (Chart &chart : m_charts) {
        // A count adds 1 per row. A sum adds 0 for a value that can't be scaled, but the row still
        // makes its category and series.
        qint64 units = 1;
        if (chart.field >= 0) {
            const auto scaled = ValueFormat::scaled(values.at(chart.field), chart.decimals);
            units = scaled ? *scaled : 0;
        }
        const int s = seriesOf(chart, values);
        // Includes groups a limit will drop, which lets figures() work out the remainder for a
        // pie.
        chart.all[size_t(s)] += units;
        Entry *entry = nullptr;
        if (chart.level >= 0) {
            // A change further out ends this group too: at level 1, a changedLevel of 0 or 1
            // starts a new group, 2 continues the open one.
            if (!chart.open || changedLevel <= chart.level) {
                close(chart);
                chart.current = Entry();
                chart.current.caption = captionOf(m_groups.fill(chart.label, values));
                chart.current.order = chart.arrivals++;
                chart.open = true;
            }
            entry = &chart.current;
        } else {
            const QString key = ValueFormat::raw(values.at(chart.by));
            auto it = chart.index.constFind(key);
            if (it == chart.index.constEnd()) {
                // Applies even with a limit, since a chart by field is cut only in figures().
                if (int(chart.entries.size()) >= kMaxCategories)
                    throw Exception(
                        QStringLiteral("A definição de relatório %1: %2by tem mais de %3 valores "
                                       "para o gráfico; um gráfico de tantos se faz por um grupo "
                                       "(\"group\") com um limite")
                            .arg(m_file, chart.path, wording::number(kMaxCategories)));
                Entry e;
                e.key = key;
                e.caption = captionOf(m_groups.fill(chart.label, values));
                e.order = chart.arrivals++;
                it = chart.index.insert(key, int(chart.entries.size()));
                chart.entries.push_back(std::move(e));
            }
            // Taken after the push_back, which may move the entries.
            entry = &chart.entries[size_t(*it)];
        }
        // An entry holds only the series it has met so far; figures() reads the missing ones as 0.
        if (entry->units.size() <= size_t(s))
            entry->units.resize(size_t(s) + 1, 0);
        entry->units[size_t(s)] += units;
        entry->total += units;
    }
}

ChartData::Figures ChartData::figures(int c) const
{
    Chart chart = m_charts.at(size_t(c));
    close(chart);
    std::vector<Entry> &entries = chart.entries;
    const ReportChart &d = *chart.definition;
    // With a limit the largest come first; by field without one, the keys decide; groups without
    // one stay in order of arrival.
    if (d.limit > 0) {
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            return larger(a.total, a.order, b.total, b.order);
        });
    } else if (chart.level < 0) {
        std::sort(entries.begin(), entries.end(),
                  [](const Entry &a, const Entry &b) { return keyBefore(a.key, b.key); });
    }
    // Only a chart by field can be cut here, as close() already holds groups to the limit.
    const bool cut = d.limit > 0 && int(entries.size()) > d.limit;
    if (cut)
        entries.resize(size_t(d.limit));

    // Series in the natural order of their keys.
    std::vector<int> order(size_t(chart.seriesKeys.size()));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return keyBefore(chart.seriesKeys[a], chart.seriesKeys[b]); });

    Figures f;
    f.decimals = chart.decimals;
    for (const Entry &e : entries)
        f.categories << e.caption;
    std::vector<qint64> shown(chart.all.size(), 0);
    for (const int s : order) {
        f.series << chart.seriesCaptions[s];
        QList<qint64> units;
        for (const Entry &e : entries) {
            const qint64 u = size_t(s) < e.units.size() ? e.units[size_t(s)] : 0;
            units << u;
            shown[size_t(s)] += u;
        }
        f.units << units;
    }
    // A pie shows shares of the whole: what the limit leaves out is one slice more.
    const bool groupsLeftOut = chart.level >= 0 && d.limit > 0 && chart.arrivals > d.limit;
    // Dropped groups are no longer in the entries, so the arrivals tell that there were more. With
    // 100 in all and 60 and 25 shown, "Outros" gets 15.
    if (d.type == ReportChartType::Pie && (cut || groupsLeftOut)) {
        f.categories << QStringLiteral("Outros");
        // The units follow the sorted series, the totals the stored ones, hence the way through
        // order.
        for (int i = 0; i < int(order.size()); ++i)
            f.units[i] << chart.all[size_t(order[size_t(i)])] - shown[size_t(order[size_t(i)])];
        f.others = true;
    }
    return f;
}
