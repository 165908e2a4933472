// Charts of report definitions: their figures over rows made here, exact and in order, and
// where the layout puts them on the pages.
#include "definitionfile.h"
#include "platform/core/sysutils.h"
#include "platform/report/chartdata.h"
#include "platform/report/chartdrawing.h"
#include "platform/report/pagespool.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportlayout.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

using Units = QList<QList<qint64>>;

// The order is a contract: each row made by row() is a plain list whose values answer to these
// names by position. GRUPO has no column in kColumns, so it reaches a chart or a group by its
// field name alone.
const QStringList kFields = {"GRUPO", "NOME", "SIT", "ENVIO", "VALOR"};

// The columns every definition here has; SIT shows its codes through a map.
const QByteArray kColumns = R"("columns": [
    {"field": "NOME", "caption": "Linha", "width": 6},
    {"field": "SIT", "caption": "Situação", "width": 4, "format": "map",
     "map": {"0": "Em Aberto", "1": "Baixada", "10": "Dez"}},
    {"field": "ENVIO", "width": 3},
    {"field": "VALOR", "caption": "Valor", "width": 4, "format": "number"}])";

// Codes and names are passed as UTF-8 text, so the accents of literals survive. Only envio and
// value are QVariants, because the cases pass QVariant() for a Null in those two places.
QVariantList row(const char *group, const char *name, const char *sit, const QVariant &envio,
                 const QVariant &value)
{
    return {QString::fromUtf8(group), QString::fromUtf8(name), QString::fromUtf8(sit), envio,
            value};
}

} // namespace

// Two routes lead to the checks. figuresOf() feeds rows to the chart's arithmetic alone and
// compares whole numbers; layOut() runs the full layout and reads the shapes and texts back from
// the spooled pages. Both start from definition(), which writes a JSON file to the one shared
// directory and loads it, each call replacing the file of the one before.
class tst_Charts : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // layout is the inside of the "layout" object, without its braces: the members are joined with
    // commas by the caller. A definition that is refused leaves here as an Exception, which
    // badChartsAreRefusedWithTheirKey() relies on.
    ReportDefinition definition(const QByteArray &layout)
    {
        return definitionFile(dir, R"({"title": "Gráficos", "query": "SELECT 1", "layout": {)" +
                                       layout + "}}");
    }

    // Runs begin, every row and end in the order the layout is driven. If firstPageMeanwhile is
    // given, it receives the first page as it stands after the last row but before end(), the
    // state in which a chart placed before the table is still waiting for its figures.
    static std::unique_ptr<PageSpool> layOut(const ReportDefinition &d,
                                             const QList<QVariantList> &rows,
                                             const ReportCriteria &criteria = {},
                                             LaidOutPage *firstPageMeanwhile = nullptr)
    {
        // The spool is made before the layout that writes to it, so it outlives the layout when
        // the function returns and is handed to the caller with its pages.
        auto spool = std::make_unique<PageSpool>(reportPageSize(d), reportFontFamily(), d.fontSize);
        ReportHeading heading;
        heading.title = d.title;
        // A fixed moment, so that the heading is the same in every run.
        heading.emittedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4));
        ReportLayout layout(d, heading, criteria, *spool);
        layout.begin(kFields);
        for (const QVariantList &v : rows)
            layout.row(v);
        // This must come before end(): afterwards the page holds the finished chart and no longer
        // the notice in its place.
        if (firstPageMeanwhile)
            *firstPageMeanwhile = spool->page(0);
        layout.end();
        return spool;
    }

    // The figures of the definition's first chart over rows, counted as the layout counts.
    static ChartData::Figures figuresOf(const ReportDefinition &d, const QList<QVariantList> &rows)
    {
        const QList<ReportColumn> columns = d.columnsFor(kFields);
        GroupTotals groups(d, kFields, columns);
        ChartData data(d, kFields, columns, groups);
        for (const QVariantList &v : rows) {
            // The order in this loop matters. The level that changed is found while groups still
            // stands at the previous row; that level and those inside it are then opened with the
            // new row; the chart gets the row next, and only then is it added to the group totals.
            const int changed = groups.changedLevel(v);
            for (int g = changed; g < groups.levels(); ++g)
                groups.open(g, v);
            data.add(v, changed);
            groups.add(v);
        }
        return data.figures(0);
    }

    // The filled rectangles of a colour on a page: a chart's bars.
    static QList<QRectF> barsOf(const LaidOutPage &page, QRgb colour)
    {
        // A rectangle kept as a closed polygon has five points, its first corner being repeated at
        // the end. Together with the fill colour that tells bars from the other shapes of the
        // page. Bars come in the order they were drawn.
        QList<QRectF> bars;
        for (const LaidOutPage::Shape &s : page.shapes)
            if (s.closed && s.fill == colour && s.points.size() == 5)
                bars << s.points.boundingRect();
        return bars;
    }

    // Matches the whole text, not a part of it, and takes the first match. The result is -1 if the
    // page lacks the text, so callers test for "> 0" to mean that it is there.
    static double topOf(const LaidOutPage &page, const QString &text)
    {
        for (const LaidOutPage::Text &t : page.texts)
            if (t.text == text)
                return t.rect.top();
        return -1;
    }

private Q_SLOTS:
    void figuresAreExactAndInTheirOrder_data()
    {
        QTest::addColumn<QByteArray>("chart");
        QTest::addColumn<QList<QVariantList>>("rows");
        QTest::addColumn<QStringList>("categories");
        QTest::addColumn<QStringList>("series");
        // One list per series, with one figure per category in it. Sums are in hundredths, so 2.5
        // is 250, while counts are plain numbers of rows.
        QTest::addColumn<Units>("units");

        // Groups A (5,00), B (9,00), C (9,00), D (3,00), in the report's order.
        const QList<QVariantList> groups = {
            row("A", "Alfa", "10", "1", 2.5), row("A", "Alfa", "0", "2", 2.5),
            row("B", "Beta", "2", "1", 9),    row("C", "Gama", "1", QVariant(), 4.5),
            row("C", "Gama", "0", "1", 4.5),  row("D", "Delta", "1", "2", 3)};
        // Code 0 has 2.5 + 4.5 = 700 hundredths, 1 has 4.5 + 3 = 750, 2 has 900 and 10 has 250.
        // Sorted as text, 10 would come before 2. Code 2 is not in the column's map and so appears
        // as itself.
        QTest::newRow("sum by a field: map texts, codes in numeric order")
            << QByteArray(R"({"field": "VALOR", "by": "SIT"})") << groups
            << QStringList{"Em Aberto", "Baixada", "2", "Dez"} << QStringList{""}
            << Units{{700, 750, 900, 250}};
        // ENVIO is 1 in three rows, 2 in two and Null in one. The Null gets a category of its own
        // instead of being dropped.
        QTest::newRow("count by a field with Nulls last")
            << QByteArray(R"({"function": "count", "by": "ENVIO"})") << groups
            << QStringList{"1", "2", "(vazio)"} << QStringList{""} << Units{{3, 2, 1}};
        // B and C both have 900 and fill the limit in the report's order. A chart without a type
        // shows no entry for the groups left out, unlike the pies below.
        QTest::newRow("the two largest groups, of equal ones the first")
            << QByteArray(R"({"field": "VALOR", "group": "GRUPO", "limit": 2})") << groups
            << QStringList{"Grupo B", "Grupo C"} << QStringList{""} << Units{{900, 900}};
        QTest::newRow("groups named by their label, in the report's order")
            << QByteArray(R"({"field": "VALOR", "group": "GRUPO", "label": "{NOME}"})") << groups
            << QStringList{"Alfa", "Beta", "Gama", "Delta"} << QStringList{""}
            << Units{{500, 900, 900, 300}};
        // The others are A, C and D: 500 + 900 + 300 = 1700.
        QTest::newRow("a pie of the largest groups adds the others")
            << QByteArray(R"({"type": "pie", "field": "VALOR", "group": "GRUPO", "limit": 1})")
            << groups << QStringList{"Grupo B", "Outros"} << QStringList{""} << Units{{900, 1700}};
        // Codes 0 and 1 have two rows each; the one row of code 2 and the one of code 10 make up
        // the others.
        QTest::newRow("a pie of the largest values of a field adds the others")
            << QByteArray(R"({"type": "pie", "function": "count", "by": "SIT", "limit": 2})")
            << groups << QStringList{"Em Aberto", "Baixada", "Outros"} << QStringList{""}
            << Units{{2, 2, 2}};
        // The limit equals the number of groups. The categories are ordered by size here, so A
        // with 500 comes after B and C, although it opens the report.
        QTest::newRow("a pie that leaves nothing out has no others, the largest first")
            << QByteArray(R"({"type": "pie", "field": "VALOR", "group": "GRUPO", "limit": 4})")
            << groups << QStringList{"Grupo B", "Grupo C", "Grupo A", "Grupo D"} << QStringList{""}
            << Units{{900, 900, 500, 300}};
        // A category and series that share no row still get a 0, so that every series has as many
        // figures as there are categories. Code 0, for example, has 450 for ENVIO 1, 250 for ENVIO
        // 2 and 0 for Null.
        QTest::newRow("stacked by a series, each series in key order")
            << QByteArray(
                   R"({"type": "stackedBar", "field": "VALOR", "by": "SIT", "series": "ENVIO"})")
            << groups << QStringList{"Em Aberto", "Baixada", "2", "Dez"}
            << QStringList{"1", "2", "(vazio)"}
            << Units{{450, 0, 900, 250}, {250, 300, 0, 0}, {0, 450, 0, 0}};
        QList<QVariantList> cents;
        // Ten times 0.1 summed as doubles falls just short of 1. In hundredths it is 10 × 10 =
        // 100, and less 35 leaves the 65 expected below.
        for (int i = 0; i < 10; ++i)
            cents << row("A", "Alfa", "0", "1", 0.1);
        // The only row of code 1 has a Null value: its category must still appear, with a figure
        // of 0.
        cents << row("A", "Alfa", "0", "1", -0.35) << row("A", "Alfa", "1", "1", QVariant());
        QTest::newRow("cents add up exactly, a Null adds nothing")
            << QByteArray(R"({"field": "VALOR", "by": "SIT"})") << cents
            << QStringList{"Em Aberto", "Baixada"} << QStringList{""} << Units{{65, 0}};
    }
    void figuresAreExactAndInTheirOrder()
    {
        QFETCH(QByteArray, chart);
        QFETCH(QList<QVariantList>, rows);
        QFETCH(QStringList, categories);
        QFETCH(QStringList, series);
        QFETCH(Units, units);
        // The group is declared for charts by a field as well, so one layout serves every case.
        // Its header is where category names such as "Grupo B" come from when a chart gives no
        // label.
        const ReportDefinition d = definition(
            kColumns +
            R"(, "groups": [{"field": "GRUPO", "header": "Grupo {GRUPO}"}], "charts": [)" + chart +
            "]");
        const ChartData::Figures f = figuresOf(d, rows);
        QCOMPARE(f.categories, categories);
        QCOMPARE(f.series, series);
        QCOMPARE(f.units, units);
    }

    // A chart of a field of a thousand values or more, or of as many groups without a limit,
    // ends the run naming the chart: its memory stays within bounds.
    void tooManyCategoriesEndTheRunNamingTheChart_data()
    {
        QTest::addColumn<QByteArray>("chart");
        QTest::addColumn<QString>("key");
        QTest::newRow("by a field")
            << QByteArray(R"({"function": "count", "by": "NOME"})") << "layout.charts[0].by";
        QTest::newRow("by a group without a limit")
            << QByteArray(R"({"function": "count", "group": "GRUPO"})") << "layout.charts[0].group";
    }
    void tooManyCategoriesEndTheRunNamingTheChart()
    {
        QFETCH(QByteArray, chart);
        QFETCH(QString, key);
        const ReportDefinition d =
            definition(kColumns + R"(, "groups": [{"field": "GRUPO"}], "charts": [)" + chart + "]");
        QList<QVariantList> rows;
        // The loop includes the limit itself and so makes one category more than allowed. The
        // number serves as both NOME and GRUPO, so the same rows overflow either chart.
        for (int i = 0; i <= ChartData::kMaxCategories; ++i) {
            const QByteArray name = QByteArray::number(i);
            rows << row(name.constData(), name.constData(), "0", "1", 1);
        }
        try {
            // The result is dropped, since only the Exception matters. Should none come, QFAIL
            // records the failure and leaves the test.
            figuresOf(d, rows);
            QFAIL("no failure");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(key), qPrintable(e.Message()));
        }
        // a limit keeps only the largest groups
        const ReportDefinition limited = definition(
            kColumns +
            R"(, "groups": [{"field": "GRUPO"}], "charts": [{"function": "count", "group": "GRUPO", "limit": 5}])");
        // The very rows that ended the run above pass here, so it is the number of categories kept
        // that is bounded, not the number of groups read.
        QCOMPARE(figuresOf(limited, rows).categories.size(), 5);
    }

    void badChartsAreRefusedWithTheirKey_data()
    {
        QTest::addColumn<QByteArray>("chart");
        QTest::addColumn<QString>("key");
        // With no "function" the chart is a sum, and a sum needs a field to add up.
        QTest::newRow("a sum without a field")
            << QByteArray(R"({"by": "SIT"})") << "layout.charts[0].field";
        // Having neither key and having both are reported under the same one, "by".
        QTest::newRow("neither a field nor a group")
            << QByteArray(R"({"function": "count"})") << "layout.charts[0].by";
        QTest::newRow("both a field and a group")
            << QByteArray(R"({"function": "count", "by": "SIT", "group": "GRUPO"})")
            << "layout.charts[0].by";
        // SIT is a column of the report but no group of its layout, and a chart's "group" must
        // name one of those.
        QTest::newRow("a group the layout lacks")
            << QByteArray(R"({"function": "count", "group": "SIT"})") << "layout.charts[0].group";
        QTest::newRow("a pie of series")
            << QByteArray(R"({"type": "pie", "function": "count", "by": "SIT", "series": "ENVIO"})")
            << "layout.charts[0].series";
        QTest::newRow("an unknown type")
            << QByteArray(R"({"type": "radar", "function": "count", "by": "SIT"})")
            << "layout.charts[0].type";
        QTest::newRow("a limit of none")
            << QByteArray(R"({"function": "count", "by": "SIT", "limit": 0})")
            << "layout.charts[0].limit";
        QTest::newRow("too low") << QByteArray(
                                        R"({"function": "count", "by": "SIT", "height": 20})")
                                 << "layout.charts[0].height";
        QTest::newRow("an unknown place")
            << QByteArray(R"({"function": "count", "by": "SIT", "position": "beside"})")
            << "layout.charts[0].position";
        QTest::newRow("an unknown key")
            << QByteArray(R"({"function": "count", "by": "SIT", "colour": "red"})")
            << "layout.charts[0].colour";
    }
    void badChartsAreRefusedWithTheirKey()
    {
        QFETCH(QByteArray, chart);
        QFETCH(QString, key);
        try {
            // Loading alone must refuse the chart, before any query field is known. Mistakes that
            // need the query's fields are left to chartFieldsTheQueryLacksAreRefused().
            definition(kColumns + R"(, "groups": [{"field": "GRUPO"}], "charts": [)" + chart + "]");
            QFAIL("accepted");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(key), qPrintable(e.Message()));
        }
    }

    void chartFieldsTheQueryLacksAreRefused_data()
    {
        QTest::addColumn<QByteArray>("chart");
        QTest::addColumn<QString>("key");
        QTest::newRow("by") << QByteArray(R"({"function": "count", "by": "CIDADE"})")
                            << "layout.charts[0].by";
        QTest::newRow("field") << QByteArray(R"({"field": "PRECO", "by": "SIT"})")
                               << "layout.charts[0].field";
        QTest::newRow("series") << QByteArray(
                                       R"({"function": "count", "by": "SIT", "series": "TIPO"})")
                                << "layout.charts[0].series";
        // A label names its fields in braces, and those are checked like the other keys.
        QTest::newRow("label") << QByteArray(
                                      R"({"function": "count", "by": "SIT", "label": "{UF}"})")
                               << "layout.charts[0].label";
    }
    void chartFieldsTheQueryLacksAreRefused()
    {
        QFETCH(QByteArray, chart);
        QFETCH(QString, key);
        // Outside the try on purpose: the definition itself is well formed and must load; only the
        // check against the fields may fail.
        const ReportDefinition d = definition(kColumns + R"(, "charts": [)" + chart + "]");
        try {
            d.checkFields(kFields);
            QFAIL("accepted");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(key), qPrintable(e.Message()));
        }
    }

    // A chart before the table stands under the criteria, its table below it: while rows come
    // it tells that it comes at the end; then its bars are as long as their sums.
    void aChartBeforeTheTableIsDrawnOnceTheLastRowIsIn()
    {
        const ReportDefinition d = definition(
            kColumns +
            R"(, "charts": [{"title": "Por situação", "field": "VALOR", "by": "SIT", "height": 150}])");
        QList<QVariantList> rows;
        // A hundred rows of each code, with values of 1000, 2500.25 and 4000.50, which gives the
        // sums 100.000,00, 250.025,00 and 400.050,00 looked for below.
        for (int i = 0; i < 300; ++i)
            rows << row("A", "Alfa",
                        i % 3 == 0   ? "0"
                        : i % 3 == 1 ? "1"
                                     : "10",
                        "1", 1000.0 + (i % 3) * 1500.25);
        LaidOutPage meanwhile;
        const auto spool = layOut(d, rows, {{"Região", "Todas"}}, &meanwhile);
        // Makes sure that the table runs on to later pages, one of which is checked at the end for
        // having no chart.
        QVERIFY(spool->count() > 2);
        QVERIFY(topOf(meanwhile, "O gráfico aparece quando todas as linhas forem lidas…") > 0);
        QVERIFY(barsOf(meanwhile, ChartDrawing::colour(0)).isEmpty());

        const LaidOutPage first = spool->page(0);
        QCOMPARE(topOf(first, "O gráfico aparece quando todas as linhas forem lidas…"), -1.0);
        const QList<QRectF> bars = barsOf(first, ChartDrawing::colour(0));
        QCOMPARE(bars.size(), 3);
        // top to bottom in the order of the codes, each as long as its sum
        const double sums[] = {100000.0, 100 * 2500.25, 100 * 4000.5};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(i == 0 || bars[i].top() > bars[i - 1].top());
            // Widths are compared as shares of the longest bar, so the test does not depend on the
            // chart's scale. The first should be 100000 / 400050, about 0.25 of it. Such shares
            // hold only if bars start at zero.
            QVERIFY2(qAbs(bars[i].width() / bars[2].width() - sums[i] / sums[2]) < 1e-6,
                     qPrintable(QString::number(bars[i].width())));
        }
        for (const char *label : {"100.000,00", "250.025,00", "400.050,00", "Em Aberto", "Dez"})
            QVERIFY2(topOf(first, label) > 0, label);
        // the criteria above it, the table below it; later pages have no chart
        QVERIFY(topOf(first, "Região:") < bars[0].top());
        // "Linha" is the caption of the first column, so its place marks the top of the table.
        QVERIFY(topOf(first, "Linha") > bars[2].bottom());
        QVERIFY(barsOf(spool->page(1), ChartDrawing::colour(0)).isEmpty());
    }

    // A chart after the table follows the grand total, on a new page of its own (without the
    // column captions) when the last has no room; a chart before the table that leaves no room for
    // it has the first page alone.
    void chartsStandWhereThereIsRoomForThem_data()
    {
        QTest::addColumn<QString>("position");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("criteria");
        QTest::addColumn<int>("chartPage"); // -1: the last
        QTest::addColumn<bool>("tableOnIt");
        QTest::newRow("after a short table") << "after" << 5 << 1 << 0 << true;
        // -1: as many as one page holds
        QTest::newRow("after a table that fills its last page") << "after" << -1 << 1 << 1 << false;
        // Fifty criteria and a chart 300 high still share the first page, but leave no room there
        // for the table, which must then start on the second.
        QTest::newRow("before, under long criteria") << "before" << 5 << 50 << 0 << false;
        QTest::newRow("before, under short criteria") << "before" << 5 << 1 << 0 << true;
    }
    void chartsStandWhereThereIsRoomForThem()
    {
        QFETCH(QString, position);
        QFETCH(int, rows);
        QFETCH(int, criteria);
        QFETCH(int, chartPage);
        QFETCH(bool, tableOnIt);
        const ReportDefinition d = definition(
            kColumns + QStringLiteral(R"(, "totals": [{"function": "sum", "field": "VALOR"}],
                "charts": [{"type": "line", "function": "count", "by": "SIT", "position": "%1", "height": 300}])")
                           .arg(position)
                           .toUtf8());
        ReportCriteria words;
        for (int i = 0; i < criteria; ++i)
            words.append({QStringLiteral("Critério %1").arg(i), QStringLiteral("Todos")});
        QList<QVariantList> input;
        // SIT alternates between 0 and 1, so two rows or more give the chart exactly two
        // categories.
        const auto add = [&] { input << row("A", "Alfa", input.size() % 2 ? "1" : "0", "1", 10); };
        if (rows < 0) {
            // The same table without its chart is laid out again with one more row each time,
            // until it spills on to a second page. Taking that last row away leaves the most rows
            // that fit on one page along with the grand total, so the chart finds no room there.
            const ReportDefinition table =
                definition(kColumns + R"(, "totals": [{"function": "sum", "field": "VALOR"}])");
            while (layOut(table, input, words)->count() == 1)
                add();
            input.removeLast();
        }
        // Does nothing after the search above, as rows is then -1.
        while (input.size() < rows)
            add();
        const auto spool = layOut(d, input, words);
        const LaidOutPage page = spool->page(chartPage);
        // The curve is an open shape stroked in the first series' colour; bars are closed and
        // filled, so they cannot be taken for it.
        const auto line =
            std::find_if(page.shapes.begin(), page.shapes.end(), [](const LaidOutPage::Shape &s) {
                return !s.closed && s.stroke == ChartDrawing::colour(0);
            });
        QVERIFY2(line != page.shapes.end(), "no chart on the page");
        QCOMPARE(line->points.size(), 2); // a point per category
        // The column captions stand for the table: a page that has only the chart must not show
        // them.
        QCOMPARE(topOf(page, "Linha") > 0, tableOnIt);
        if (position == "after") {
            // Stays -1 if the last page has no grand total. That is expected when the chart has a
            // page of its own, so the position is checked only when the table shares the page.
            double total = -1;
            for (const LaidOutPage::Text &t : spool->page(spool->count() - 1).texts)
                if (t.text.startsWith("Total geral"))
                    total = t.rect.bottom();
            if (tableOnIt)
                QVERIFY(total > 0 && total < line->points.boundingRect().top());
            QCOMPARE(chartPage, spool->count() - 1);
        } else if (!tableOnIt) {
            // The table is put off to the next page, captions included, and not lost.
            QVERIFY(topOf(spool->page(1), "Linha") > 0);
        }
    }
};

int main(int argc, char **argv)
{
    // Qt's fonts need a QGuiApplication, so it is created before any test measures or lays out
    // text.
    QGuiApplication app(argc, argv);
    tst_Charts tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_charts.moc"
