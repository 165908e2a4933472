#pragma once

#include "platform/report/report_global.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

// How a column shows its values.
enum class ReportFormat { Text, Number, Integer, Date, DateTime, Map };
enum class ReportAlign { Left, Center, Right };
// What a column does with a value wider than itself: cut it with "…", break it into
// lines, or draw it smaller (then cut, if still too wide).
enum class ReportOverflow { Elide, Wrap, Shrink };
enum class ReportFunction { Sum, Count };

struct SUITE_REPORT_EXPORT ReportColumn
{
    QString field;
    QString caption;
    double width = 1; // a share of the page's width
    ReportAlign align = ReportAlign::Left;
    ReportFormat format = ReportFormat::Text;
    int decimals = 2;
    QMap<QString, QString> map; // code -> text, for ReportFormat::Map
    ReportOverflow overflow = ReportOverflow::Elide;
};

// A total of a group or of the whole report, shown under the column of its field (a
// count without a field goes into the label).
struct SUITE_REPORT_EXPORT ReportTotal
{
    ReportFunction function = ReportFunction::Sum;
    QString field;
};

struct SUITE_REPORT_EXPORT ReportGroup
{
    QString field;  // a new group starts where this field's value changes
    QString header; // text with {FIELD} placeholders
    QString footer; // the subtotal line's label, with placeholders
    QList<ReportTotal> totals;
    bool pageBreak = false;
    // Moved whole to the next page rather than split, when it fits on one.
    bool keepTogether = false;
    // The columns that lead every CSV and XLSX row of the group: the fields its header shows
    // unless the definition names them.
    QList<ReportColumn> exportColumns;
};

// A chart of a report: a count or a sum per category, the categories being the values of a
// field or the groups of one of the layout's groups, optionally split into series by a second
// field. Drawn on the pages by the layout, written to XLSX as a native chart over its cells.
enum class ReportChartType { Bar, StackedBar, Pie, Line };

struct SUITE_REPORT_EXPORT ReportChart
{
    ReportChartType type = ReportChartType::Bar;
    QString title;
    ReportFunction function = ReportFunction::Sum;
    QString field;  // summed; its page column gives the decimals
    QString by;     // the categories are this field's values...
    QString group;  // ...or the groups of the layout's group on this field
    QString label;  // a category's caption, with {FIELD} placeholders
    QString series; // a field splitting each category into series
    int limit = 0;  // only the largest categories, largest first (a pie adds "Outros")
    QString categoryCaption;
    QString valueCaption;
    bool beforeTable = true;
    double height = 200; // in points
};

// A report definition file: a JSON object with "title" and "query" (an SQL text with :NAME
// parameters), optional "params" (defaults by name) and "layout" (columns, groups, totals,
// orientation). reports/README.md documents every key.
struct SUITE_REPORT_EXPORT ReportDefinition
{
    QString file;
    QString title;
    QString query;
    QJsonObject params;
    QJsonObject layout;

    bool landscape = false;
    double fontSize = 8;
    QList<ReportColumn> columns; // none: every field of the query, as text
    QList<ReportGroup> groups;   // outermost first
    QList<ReportTotal> totals;   // grand totals
    QString totalsLabel = QStringLiteral("Total geral");
    QList<ReportChart> charts;
    // Whether PDF files and the preview offer a tree of the groups.
    bool outline = true;

    // Reads the file strictly: an unknown key at any depth, a key given twice or a value of
    // the wrong type is refused. Throws Exception naming the file, the key's path
    // ("layout.columns[0].width") and, where it knows it, its line and column.
    static ReportDefinition load(const QString &file);
    // Every key a definition may have, by path: "title", "layout.columns[].width" and so on
    // ("params" and a column's "map" hold names of their own).
    static QStringList keys();
    // The title of a definition file, or its base name when it cannot be read.
    static QString titleOf(const QString &file);

    // The columns to show for a query with these fields: the layout's, or one per field.
    // Throws Exception naming the file and the key when the layout names a field the query
    // lacks.
    QList<ReportColumn> columnsFor(const QStringList &fields) const;
    // The columns of CSV and XLSX rows: the groups' export columns, outermost first, then the
    // page's columns not already among them.
    QList<ReportColumn> exportColumnsFor(const QStringList &fields) const;
    // Throws Exception for a group or total that names a field the query lacks.
    void checkFields(const QStringList &fields) const;
};

// The choices a report ran with, in words, as label and value: printed on its first page.
using ReportCriteria = QList<QPair<QString, QString>>;

// The rows a report query returned, all held: for tests and small tools only; the output
// paths stream their rows.
struct SUITE_REPORT_EXPORT ReportData
{
    QStringList columns;
    QList<QVariantList> rows;
};
