#pragma once

#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The groups of a definition over its rows as they come: where a group starts and what its
// totals and the grand totals come to, exactly (sums in units of their column's decimals).
// The layout and the XLSX exporter count alike through it.
class SUITE_REPORT_EXPORT GroupTotals
{
public:
    struct Sums
    {
        qint64 count = 0;
        QList<qint64> sums; // per total of its level, in units of its decimals
    };

    // columns: the page's columns, whose decimals the sums take.
    GroupTotals(const ReportDefinition &definition, const QStringList &fields,
                const QList<ReportColumn> &columns);

    int levels() const { return int(m_levels.size()); }
    // The outermost level whose key differs from the open group's (0 for the first row);
    // levels() when the row stays in every open group.
    int changedLevel(const QVariantList &values) const;
    // Starts a group of level with this row: its key, its totals from nothing.
    void open(int level, const QVariantList &values);
    // Counts the row into every open group and the grand totals.
    void add(const QVariantList &values);

    const Sums &group(int level) const { return m_levels[level].sums; }
    const Sums &grand() const { return m_grand.sums; }
    // The decimals of a level's total t (-1: the grand totals').
    int decimals(int level, int t) const;
    // A heading's or footer's text for a row: each {FIELD} the field's value, formatted as its
    // column when it is one; {count} is left for the totals line.
    QString fill(const QString &text, const QVariantList &values) const;
    qint64 rows() const { return m_rows; }

private:
    struct Total
    {
        bool sum = false;
        int field = -1;
        int decimals = 2;
    };
    struct Level
    {
        int field = -1;
        QString key;
        QList<Total> totals;
        Sums sums;
    };
    QList<Total> totalsOf(const QList<ReportTotal> &totals, const QStringList &fields,
                          const QList<ReportColumn> &columns) const;
    static void count(Level &level, const QVariantList &values);

    QStringList m_fields;
    QList<ReportColumn> m_columns;
    QList<Level> m_levels;
    Level m_grand;
    qint64 m_rows = 0;
};
