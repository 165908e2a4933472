// The layout engine on rows made here: every page of many shapes of groups read back line by
// line from the spool, against the rules of a page that reads as a whole.
#include "definitionfile.h"
#include "platform/report/pagespool.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportlayout.h"

#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <map>

namespace {

enum class Kind { Header, Continued, Row, Footer, Grand };

// One line of a page's body: what it is and the text at its left.
struct Line
{
    Kind kind;
    QString text;
    double top = 0, bottom = 0;
};

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Header: return "header";
    case Kind::Continued: return "continued header";
    case Kind::Row: return "row";
    case Kind::Footer: return "footer";
    case Kind::Grand: return "grand total";
    }
    return "?";
}

// The lines under the column captions ("Linha"), top to bottom, by their leftmost text.
QList<Line> bodyLines(const LaidOutPage &page)
{
    double captions = -1;
    for (const LaidOutPage::Text &t : page.texts)
        if (t.text == QLatin1String("Linha"))
            captions = t.rect.bottom();
    std::map<int, const LaidOutPage::Text *> leftmost; // by top, in tenths of a point
    double bottom = 0;
    for (const LaidOutPage::Text &t : page.texts) {
        if (t.rect.top() <= captions)
            continue;
        bottom = std::max(bottom, t.rect.bottom());
        const int key = qRound(t.rect.top() * 10);
        auto it = leftmost.find(key);
        if (it == leftmost.end() || t.rect.left() < it->second->rect.left())
            leftmost[key] = &t;
    }
    QList<Line> lines;
    for (const auto &[top, t] : leftmost) {
        Line l{Kind::Row, t->text, t->rect.top(), t->rect.bottom()};
        if (t->text.startsWith(QLatin1String("Grupo ")))
            l.kind =
                t->text.endsWith(QStringLiteral(" (continuação)")) ? Kind::Continued : Kind::Header;
        else if (t->text.startsWith(QLatin1String("Fim de ")))
            l.kind = Kind::Footer;
        else if (t->text.startsWith(QLatin1String("Total geral")))
            l.kind = Kind::Grand;
        else if (!t->text.startsWith(QLatin1Char('R')))
            continue; // the second line of a wrapped cell
        lines.append(l);
    }
    return lines;
}

struct Laid
{
    std::unique_ptr<PageSpool> spool;
    QList<QList<Line>> pages;
};

class tst_Layout : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    ReportDefinition definition(const QByteArray &layout)
    {
        return definitionFile(dir, R"({"title": "Grupos", "query": "SELECT 1", "layout": )" +
                                       layout + "}");
    }

    // Rows "R00001"... in groups of the given sizes (outer groups of `outer` inner groups
    // each); every long-th row's name wraps to a second line.
    static QList<QVariantList> rows(const QList<int> &sizes, int outer, int longEvery)
    {
        QList<QVariantList> out;
        int n = 0;
        for (int g = 0; g < sizes.size(); ++g)
            for (int r = 0; r < sizes[g]; ++r) {
                ++n;
                const QString name = longEvery > 0 && n % longEvery == 0
                                         ? QStringLiteral("Nome bem comprido que não cabe")
                                         : QStringLiteral("Nome");
                out.append(
                    {QStringLiteral("O%1").arg(outer > 0 ? g / outer : 0, 3, 10, QLatin1Char('0')),
                     QStringLiteral("G%1").arg(g, 4, 10, QLatin1Char('0')),
                     QStringLiteral("R%1").arg(n, 5, 10, QLatin1Char('0')), name, double(n)});
            }
        return out;
    }

    static Laid layOut(const ReportDefinition &d, const QList<QVariantList> &values)
    {
        Laid laid;
        laid.spool = std::make_unique<PageSpool>(reportPageSize(d), reportFontFamily(), d.fontSize);
        ReportHeading heading;
        heading.title = d.title;
        heading.emittedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4));
        ReportLayout layout(d, heading, {{QStringLiteral("Região"), QStringLiteral("Todas")}},
                            *laid.spool);
        layout.begin({"OUTER", "GROUP", "ID", "NAME", "VALUE"});
        for (const QVariantList &v : values)
            layout.row(v);
        layout.end();
        for (int p = 0; p < laid.spool->count(); ++p)
            laid.pages.append(bodyLines(laid.spool->page(p)));
        return laid;
    }

    static QByteArray layout(bool outer, bool keep, bool pageBreak = false)
    {
        QByteArray groups = R"([)";
        if (outer)
            groups +=
                R"({"field": "OUTER", "header": "Grupo externo {OUTER}", "footer": "Fim de {OUTER}",
                          "totals": [{"function": "sum", "field": "VALUE"}]}, )";
        groups +=
            R"({"field": "GROUP", "header": "Grupo {GROUP}", "footer": "Fim de {GROUP}: {count}",
                      "totals": [{"function": "sum", "field": "VALUE"}])";
        if (keep)
            groups += R"(, "keepTogether": true)";
        if (pageBreak)
            groups += R"(, "pageBreak": true)";
        groups += "}]";
        return R"({"columns": [{"field": "ID", "caption": "Linha", "width": 4},
                               {"field": "NAME", "caption": "Nome", "width": 3, "overflow": "wrap"},
                               {"field": "VALUE", "caption": "Valor", "width": 4, "format": "number"}],
                   "groups": )" +
               groups + R"(, "totals": [{"function": "sum", "field": "VALUE"}]})";
    }

private Q_SLOTS:
    // Groups of every size end at every height of a page; with outer groups, with rows of
    // two lines, kept together or not.
    void everyPageReadsAsAWhole_data()
    {
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<int>("outer"); // inner groups per outer group; 0: no outer groups
        QTest::addColumn<int>("longEvery");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("breaks"); // every group on a new page
        QList<int> cycle;
        for (int i = 0; i < 160; ++i)
            cycle << 1 + (i * 7) % 5;
        QList<int> big{3, 140, 2, 1, 90, 1, 1};
        for (const bool keep : {false, true}) {
            const char *k = keep ? ", kept together" : "";
            QTest::addRow("groups of 1 to 5 rows%s", k) << cycle << 0 << 0 << keep << false;
            QTest::addRow("groups of 1 to 5 rows, every 7th row two lines%s", k)
                << cycle << 0 << 7 << keep << false;
            QTest::addRow("inside outer groups of 6%s", k) << cycle << 6 << 0 << keep << false;
            QTest::addRow("groups longer than a page%s", k) << big << 0 << 0 << keep << false;
            QTest::addRow("groups longer than a page, inside outer groups%s", k)
                << big << 2 << 5 << keep << false;
        }
        QList<int> ones(170, 1);
        QTest::newRow("one row each") << ones << 0 << 0 << false << false;
        QTest::newRow("every group on a new page") << big << 0 << 3 << false << true;
    }
    void everyPageReadsAsAWhole()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, outer);
        QFETCH(int, longEvery);
        QFETCH(bool, keep);
        QFETCH(bool, breaks);
        const ReportDefinition d = definition(layout(outer > 0, keep, breaks));
        const QList<QVariantList> values = rows(sizes, outer, longEvery);
        const Laid laid = layOut(d, values);
        QVERIFY(laid.pages.size() > 2);

        const double bottom = reportPageSize(d).height() - 28;

        QStringList rowsSeen;
        QString group; // the inner group of the last row seen
        QMap<QString, QList<int>> pagesOfGroup;
        for (int p = 0; p < laid.pages.size(); ++p) {
            const QList<Line> &lines = laid.pages[p];
            const QString where = QStringLiteral("page %1").arg(p + 1);
            QVERIFY2(!lines.isEmpty(), qPrintable(where));
            // A page opens with a heading, new or repeated; it ends with no heading.
            QVERIFY2(lines.first().kind == Kind::Header || lines.first().kind == Kind::Continued,
                     qPrintable(where + ": opens with a " + kindName(lines.first().kind) + " " +
                                lines.first().text));
            QVERIFY2(lines.last().kind != Kind::Header && lines.last().kind != Kind::Continued,
                     qPrintable(where + ": ends with " + lines.last().text));
            for (int i = 0; i < lines.size(); ++i) {
                const Line &l = lines[i];
                QVERIFY2(l.bottom <= bottom, qPrintable(where + ": below the margin: " + l.text));
                if (l.kind == Kind::Continued) {
                    // repeats the heading of the group the page goes on with
                    QVERIFY2(l.text.startsWith(QStringLiteral("Grupo ")), qPrintable(l.text));
                    QVERIFY2(p > 0 && i + 1 < lines.size(), qPrintable(where + ": " + l.text));
                } else if (l.kind == Kind::Header && breaks) {
                    QVERIFY2(i == 0, qPrintable(where + ": a group starts below the top"));
                } else if (l.kind == Kind::Row) {
                    rowsSeen << l.text;
                    group = values[rowsSeen.size() - 1][1].toString();
                    if (pagesOfGroup[group].value(pagesOfGroup[group].size() - 1, -1) != p)
                        pagesOfGroup[group] << p;
                } else if (l.kind == Kind::Footer &&
                           l.text.startsWith(QStringLiteral("Fim de G"))) {
                    QVERIFY2(l.text.startsWith(QStringLiteral("Fim de %1:").arg(group)),
                             qPrintable(where + ": " + l.text + " after a row of " + group));
                }
            }
        }
        // Every row once, in order.
        QCOMPARE(rowsSeen.size(), values.size());
        for (int r = 0; r < values.size(); ++r)
            QCOMPARE(rowsSeen[r], values[r][2].toString());
        // The last page holds more than the grand total, which ends it.
        const QList<Line> &last = laid.pages.last();
        QCOMPARE(int(last.last().kind), int(Kind::Grand));
        QVERIFY(last.size() > 1);
        // Kept together: a group that fits on a page is on one page.
        if (keep)
            for (int g = 0; g < sizes.size(); ++g)
                if (sizes[g] < 40) {
                    const QString key = QStringLiteral("G%1").arg(g, 4, 10, QLatin1Char('0'));
                    QVERIFY2(pagesOfGroup[key].size() == 1,
                             qPrintable(key + " of " + QString::number(sizes[g]) +
                                        " rows is on several pages"));
                }
        // A group split over pages shows its heading again on each.
        for (auto it = pagesOfGroup.cbegin(); it != pagesOfGroup.cend(); ++it)
            for (int k = 1; k < it.value().size(); ++k) {
                const QList<Line> &page = laid.pages[it.value()[k]];
                const bool repeated = std::any_of(page.begin(), page.end(), [&](const Line &l) {
                    return l.kind == Kind::Continued &&
                           l.text == QStringLiteral("Grupo %1 (continuação)").arg(it.key());
                });
                QVERIFY2(repeated, qPrintable(it.key() + " goes on without its heading on page " +
                                              QString::number(it.value()[k] + 1)));
            }
    }

    // The outline names every group once, nested by level, on the page where its heading
    // stands and at its height: also for groups that moved whole to the next page.
    void theOutlineNamesEveryGroupWhereItsHeadingStands_data() { everyPageReadsAsAWhole_data(); }
    void theOutlineNamesEveryGroupWhereItsHeadingStands()
    {
        QFETCH(QList<int>, sizes);
        QFETCH(int, outer);
        QFETCH(int, longEvery);
        QFETCH(bool, keep);
        QFETCH(bool, breaks);
        const Laid laid =
            layOut(definition(layout(outer > 0, keep, breaks)), rows(sizes, outer, longEvery));
        QList<OutlineEntry> headings;
        for (int p = 0; p < laid.pages.size(); ++p)
            for (const Line &l : laid.pages[p])
                if (l.kind == Kind::Header)
                    headings.append(
                        {l.text.startsWith(QStringLiteral("Grupo externo")) || outer == 0 ? 0 : 1,
                         l.text, p, l.top});
        const QList<OutlineEntry> outline = laid.spool->outline();
        QCOMPARE(outline.size(), headings.size());
        QCOMPARE(headings.size(),
                 sizes.size() + (outer > 0 ? (sizes.size() + outer - 1) / outer : 0));
        for (int i = 0; i < outline.size(); ++i) {
            const QString what = QStringLiteral("entry %1, %2").arg(i).arg(headings[i].title);
            QCOMPARE(outline[i].title, headings[i].title);
            QVERIFY2(outline[i].level == headings[i].level, qPrintable(what));
            QVERIFY2(outline[i].page == headings[i].page,
                     qPrintable(what + QStringLiteral(" on page %1, not %2")
                                           .arg(outline[i].page + 1)
                                           .arg(headings[i].page + 1)));
            // at the top of the heading's line, a little above its text
            QVERIFY2(
                outline[i].y <= headings[i].y && outline[i].y >= headings[i].y - 3,
                qPrintable(
                    what +
                    QStringLiteral(" at %1, its text at %2").arg(outline[i].y).arg(headings[i].y)));
        }
    }

    // Without groups too, the grand total never stands alone: whatever number of rows
    // fills the last page, one of them comes along.
    void theGrandTotalNeverStandsAlone()
    {
        const ReportDefinition d = definition(
            R"({"columns": [{"field": "ID", "caption": "Linha"}, {"field": "VALUE", "format": "number"}],
                "totals": [{"function": "sum", "field": "VALUE"}]})");
        int alonePlaces = 0; // row counts where the total would have opened a page
        int pagesBefore = 0;
        for (int n = 40; n <= 200; ++n) {
            const Laid laid = layOut(d, rows({n}, 0, 0));
            const QList<Line> &last = laid.pages.last();
            QCOMPARE(int(last.last().kind), int(Kind::Grand));
            QVERIFY2(last.size() >= 2 && last[last.size() - 2].kind == Kind::Row,
                     qPrintable(QStringLiteral("%1 rows").arg(n)));
            // the pages grow by one where a full page had no room for the total
            if (laid.pages.size() > pagesBefore && pagesBefore > 0)
                ++alonePlaces;
            pagesBefore = int(laid.pages.size());
        }
        QVERIFY(alonePlaces >= 2);
    }

    // A column that shrinks its wide values draws every value at the same size: that of its
    // widest, whether it came before or after the narrower ones.
    void aShrinkingColumnHasOneSize_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("shrinks");
        const QString cpf = QStringLiteral("123.456.789-09");
        const QString cnpj = QStringLiteral("12.345.678/0001-95");
        QStringList cpfs(120, cpf);
        QStringList mixed = cpfs;
        mixed.insert(90, cnpj); // on the second page, after the first is laid out
        QTest::newRow("one wide value among narrow ones") << mixed << true;
        QTest::newRow("wide values first") << (QStringList{cnpj, cnpj} + cpfs) << true;
        QTest::newRow("nothing to shrink") << cpfs << false;
    }
    void aShrinkingColumnHasOneSize()
    {
        QFETCH(QStringList, values);
        QFETCH(bool, shrinks);
        // A column just wide enough for a CPF, not for a CNPJ.
        const ReportDefinition d = definition(
            R"({"columns": [{"field": "ID", "caption": "Linha", "width": 40},
                            {"field": "NAME", "caption": "CNPJ/CPF", "width": 12, "overflow": "shrink"},
                            {"field": "VALUE", "width": 40}]})");
        QList<QVariantList> input;
        for (int i = 0; i < values.size(); ++i)
            input.append({QString(), QString(), QStringLiteral("R%1").arg(i), values[i], i});
        const Laid laid = layOut(d, input);
        QVERIFY(laid.pages.size() >= 2);
        QSet<float> scales;
        int seen = 0;
        for (int p = 0; p < laid.spool->count(); ++p)
            for (const LaidOutPage::Text &t : laid.spool->page(p).texts)
                if (t.text.contains(QLatin1Char('-'))) {
                    scales.insert(t.scale);
                    ++seen;
                }
        QCOMPARE(seen, values.size());
        QCOMPARE(scales.size(), 1);
        QCOMPARE(*scales.begin() < 1.0f, shrinks);
    }

    // A long name breaks only where the next word would not fit, measured as it is drawn; a
    // name that fits stays on one line.
    void namesWrapOnlyWhenTheColumnIsFull()
    {
        const ReportDefinition d = definition(
            R"({"columns": [{"field": "ID", "caption": "Linha", "width": 10},
                            {"field": "NAME", "caption": "Nome", "width": 6, "overflow": "wrap"}]})");
        const QStringList names = {
            QStringLiteral("Alimentos Almeida & Monteiro EIRELI"),
            QStringLiteral("Comercial Importadora e Exportadora de Alimentos Finos do Nordeste"),
            QStringLiteral("Ana"), QStringLiteral("Supercalifragilisticexpialidocious-Ltda-ME"),
            QStringLiteral("Distribuidora São João das Águas Claras S.A.")};
        QList<QVariantList> input;
        for (int i = 0; i < names.size(); ++i)
            input.append({QString(), QString(), QStringLiteral("R%1").arg(i), names[i], i});
        const Laid laid = layOut(d, input);
        PageGlyphs glyphs(*laid.spool, 1.0);
        const LaidOutPage page = laid.spool->page(0);
        double width = 0;
        for (const LaidOutPage::Text &t : page.texts)
            if (t.text == QLatin1String("Nome"))
                width = t.rect.width();
        QVERIFY(width > 0);
        for (const QString &name : names) {
            // the lines of this name, top to bottom
            QStringList lines;
            QString rest = name;
            for (const LaidOutPage::Text &t : page.texts) {
                if (t.font != PageFont::Body || !rest.startsWith(t.text) || t.text.isEmpty())
                    continue;
                lines << t.text;
                rest = rest.mid(t.text.size()).trimmed();
                if (rest.isEmpty())
                    break;
            }
            QVERIFY2(rest.isEmpty(), qPrintable(name + ": not all drawn, left " + rest));
            const bool fits = glyphs.width(PageFont::Body, 1.0f, name) <= width;
            QCOMPARE(lines.size() == 1, fits);
            for (int l = 0; l + 1 < lines.size(); ++l) {
                QVERIFY(glyphs.width(PageFont::Body, 1.0f, lines[l]) <= width);
                // the next line's first word would not have fitted
                const QString next = lines[l + 1].section(QLatin1Char(' '), 0, 0);
                const bool wordBreak = name.contains(lines[l] + QLatin1Char(' '));
                const QString longer = wordBreak ? lines[l] + QLatin1Char(' ') + next
                                                 : lines[l] + lines[l + 1].left(1);
                QVERIFY2(glyphs.width(PageFont::Body, 1.0f, longer) > width,
                         qPrintable(name + ": broke before " + next));
            }
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    tst_Layout tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_layout.moc"
