#pragma once

#include "platform/report/grouptotals.h"
#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

// The figures of a definition's charts over its rows as they come: per chart a count or an
// exact sum (in units of its decimals) per category and series. A chart by a field holds one
// entry per value of the field; a chart by a group with a limit holds only the largest groups
// so far, so that its memory stays the same however many rows and groups come.
class SUITE_REPORT_EXPORT ChartData
{
public:
    // At most this many categories per chart (values of its field, or groups without a limit)
    // and series; more ends the run with a message naming the chart.
    static constexpr int kMaxCategories = 1000;
    static constexpr int kMaxSeries = 12;

    struct Figures
    {
        QStringList categories;     // their captions, in the order they are drawn
        QStringList series;         // their captions; one empty caption for a chart without series
        QList<QList<qint64>> units; // [series][category], in units of decimals
        int decimals = 0;
        bool others = false; // the last category sums those left out ("Outros")

        double value(int series, int category) const;
        // The text of a value, "1.234,56".
        QString text(qint64 units) const;
        // The sum of a category over its series.
        qint64 total(int category) const;
    };

    // groups: the layout's (or an exporter's) groups over the same rows; its fill() names a
    // category.
    ChartData(const ReportDefinition &definition, const QStringList &fields,
              const QList<ReportColumn> &columns, const GroupTotals &groups);

    int charts() const { return int(m_charts.size()); }
    // A row, with the outermost group level that changes on it (GroupTotals::changedLevel).
    // Throws Exception for a chart that would get too many categories or series.
    void add(const QVariantList &values, int changedLevel);
    // A chart's figures so far: the final ones after the last row.
    Figures figures(int chart) const;

private:
    struct Entry
    {
        QString key;
        QString caption;
        std::vector<qint64> units; // per series
        qint64 total = 0;
        qint64 order = 0; // of arrival, for equal totals
    };
    struct Chart
    {
        const ReportChart *definition = nullptr;
        QString path; // "layout.charts[0]."
        int field = -1, by = -1, series = -1, level = -1;
        int decimals = 0;
        QString label;
        QHash<QString, int> index; // by field: entry by key
        std::vector<Entry> entries;
        QHash<QString, int> seriesIndex;
        QStringList seriesKeys, seriesCaptions;
        Entry current; // by group: the open group
        bool open = false;
        std::vector<qint64> all; // per series, every row's
        qint64 arrivals = 0;
    };
    void close(Chart &chart) const;
    int seriesOf(Chart &chart, const QVariantList &values) const;

    QString m_file;
    QStringList m_fields;
    QList<ReportColumn> m_columns;
    const GroupTotals &m_groups;
    std::vector<Chart> m_charts;
};
