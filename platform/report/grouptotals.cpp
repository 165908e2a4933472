/*
 * Counts rows and adds up sums for nested report groups and for the whole report, one row at a
 * time. A caller asks changedLevel() about a row, opens that level and the deeper ones, then
 * passes the same row to add(). The order matters: add() raises the row count by which
 * changedLevel() knows the first row, and open() wipes the finished group's sums, which must be
 * read before it.
 */
#include "platform/report/grouptotals.h"

#include "platform/report/valueformat.h"

#include <QRegularExpression>

GroupTotals::GroupTotals(const ReportDefinition &definition, const QStringList &fields,
                         const QList<ReportColumn> &columns)
    : m_fields(fields), m_columns(columns)
{
    for (const ReportGroup &g : definition.groups) {
        Level level;
        level.field = int(fields.indexOf(g.field));
        level.totals = totalsOf(g.totals, fields, columns);
        level.sums.sums = QList<qint64>(g.totals.size(), 0);
        m_levels.append(level);
    }
    m_grand.totals = totalsOf(definition.totals, fields, columns);
    m_grand.sums.sums = QList<qint64>(definition.totals.size(), 0);
}

QList<GroupTotals::Total> GroupTotals::totalsOf(const QList<ReportTotal> &totals,
                                                const QStringList &fields,
                                                const QList<ReportColumn> &columns) const
{
    QList<Total> out;
    for (const ReportTotal &t : totals) {
        Total total;
        total.sum = t.function == ReportFunction::Sum;
        total.field = int(fields.indexOf(t.field));
        // A total whose field is not among the columns keeps the 2 decimals Total starts with.
        for (const ReportColumn &c : columns)
            if (c.field == t.field)
                total.decimals = c.decimals;
        out.append(total);
    }
    return out;
}

// Outer levels are compared first. When level 0 changes the answer is 0 even if level 1 kept its
// key, so the caller must open level 1 again too: open() resets one level only.
int GroupTotals::changedLevel(const QVariantList &values) const
{
    for (int g = 0; g < m_levels.size(); ++g)
        if (m_rows == 0 || ValueFormat::raw(values.value(m_levels[g].field)) != m_levels[g].key)
            return g;
    return levels();
}

void GroupTotals::open(int level, const QVariantList &values)
{
    Level &l = m_levels[level];
    l.key = ValueFormat::raw(values.value(l.field));
    l.sums.count = 0;
    l.sums.sums.fill(0);
}

void GroupTotals::count(Level &level, const QVariantList &values)
{
    ++level.sums.count;
    for (int t = 0; t < level.totals.size(); ++t) {
        const Total &total = level.totals[t];
        if (!total.sum)
            continue;
        // A value that gives no number leaves the sum alone, though its row is still counted. With
        // 2 decimals 12.34 adds 1234 units, so no rounding builds up.
        if (const auto units = ValueFormat::scaled(values.value(total.field), total.decimals))
            level.sums.sums[t] += *units;
    }
}

void GroupTotals::add(const QVariantList &values)
{
    ++m_rows;
    for (Level &l : m_levels)
        count(l, values);
    count(m_grand, values);
}

int GroupTotals::decimals(int level, int t) const
{
    const Level &l = level < 0 ? m_grand : m_levels[level];
    return l.totals.value(t).decimals;
}

QString GroupTotals::fill(const QString &text, const QVariantList &values) const
{
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const int field = int(m_fields.indexOf(m.captured(1)));
        // An unknown name stays in the text with its braces, which is how {count} gets through.
        if (field < 0) {
            out += m.captured(0);
            continue;
        }
        const QVariant value = values.value(field);
        const auto column =
            std::find_if(m_columns.begin(), m_columns.end(),
                         [&](const ReportColumn &c) { return c.field == m.captured(1); });
        out += column != m_columns.end() ? ValueFormat::display(value, *column)
                                         : ValueFormat::raw(value);
    }
    out += text.mid(last);
    return out;
}
