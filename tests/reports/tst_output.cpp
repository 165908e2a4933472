// The shipped definitions of QPA314 through the real screen on every backend: Save-as as
// PDF, CSV and XLSX, each read back and compared with what SQL itself says.
#include "common/screenactions.h"

#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"
#include "platform/reportui/reportdesigner.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QXmlStreamReader>

namespace {

// Every outside tool whose output must be good goes through here. A tool that can't be started,
// runs past 60 seconds or ends with a non-zero exit code stops the whole test program by qFatal,
// so callers use the returned text without checking it.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A text without a "Pages:" line gives -1, which fails both uses of the result: the check for at
// least one page and the comparison with the number of page texts.
int pdfPages(const QString &file)
{
    const QRegularExpressionMatch m =
        QRegularExpression("Pages:\\s+(\\d+)").match(run("pdfinfo", {file}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QStringList pdfLines(const QString &file)
{
    // With -layout the words of one printed row stay on one line, which the tests need to find a
    // label and its figures together. Pages are separated by a form feed, not split here, so the
    // first line of a later page starts with one; callers trim or simplify lines before comparing
    // them.
    return run("pdftotext", {"-layout", file, "-"}).split('\n');
}

// The fields of a CSV line in the pt-BR form (";" between fields, '"' quoting).
QStringList csvFields(const QString &line)
{
    // Walks the line once, with quoted telling whether a ';' separates or belongs to the text. For
    // example a;"b;""c"""; gives three fields: a, then b;"c", then an empty one.
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote character, and ++i skips its
            // second half. The length is tested first, so a quote at the very end of the line
            // closes the field instead of reading past it.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no separator after it and is added here. An empty line therefore gives
    // one empty field, not an empty list.
    fields << field;
    return fields;
}

// One cell as read from the sheet's XML, but with its value already resolved: a shared string's
// index has been replaced by its text. A default one, as QMap::value gives for an absent
// reference, has an empty type, so it is neither "n" nor text.
struct XlsxCell
{
    QString type; // "n" number, "s"/"inlineStr"/"str" text
    QString style;
    QString value;
};

// The cells of a sheet (sheet1 the first) by reference ("B3").
QMap<QString, XlsxCell> xlsxCells(const QString &file, const QString &sheet = "sheet1")
{
    QStringList shared;
    QProcess list;
    list.start("unzip", {"-Z1", file});
    list.waitForFinished();
    // A workbook may have no shared strings, and run() would stop the program when unzip finds no
    // such member. So the archive's list of names is consulted first.
    if (QString::fromUtf8(list.readAllStandardOutput()).contains("xl/sharedStrings.xml")) {
        QXmlStreamReader x(run("unzip", {"-p", file, "xl/sharedStrings.xml"}));
        // One entry is added per si element, in file order, so the position in the list is the
        // index that a cell stores. A string made of several formatted runs is joined into one
        // entry.
        while (!x.atEnd())
            if (x.readNext() == QXmlStreamReader::StartElement && x.name() == QLatin1String("si"))
                shared << x.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    QMap<QString, XlsxCell> cells;
    QXmlStreamReader x(run("unzip", {"-p", file, "xl/worksheets/" + sheet + ".xml"}));
    QString ref;
    XlsxCell cell;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("c")) {
            ref = x.attributes().value("r").toString();
            // Each c element starts a fresh cell, so one without a value comes out empty and
            // doesn't keep the value of the cell before it.
            cell = {x.attributes().value("t").toString(), x.attributes().value("s").toString(), {}};
            // The format lets a cell leave out its t attribute, and it then counts as a number. An
            // empty cell without the attribute gets "n" too, so the type alone doesn't prove that
            // a number is there.
            if (cell.type.isEmpty())
                cell.type = "n";
        } else if (x.isStartElement() &&
                   (x.name() == QLatin1String("v") || x.name() == QLatin1String("is"))) {
            // Handles both ways of storing content: v for numbers, indexes and plain results, is
            // for inline text. Reading the element ends on its own closing tag, so the closing c
            // is still met and stores the cell.
            cell.value = x.readElementText(QXmlStreamReader::IncludeChildElements);
            // Here the text read is an index into the shared strings: "3" becomes the fourth
            // entry. An index outside the list gives an empty string.
            if (cell.type == "s")
                cell.value = shared.value(cell.value.toInt());
        } else if (x.isEndElement() && x.name() == QLatin1String("c")) {
            cells.insert(ref, cell);
        }
    }
    return cells;
}

// Both arguments count from 0 while the sheet's rows count from 1: column 1, row 2 gives "B3". One
// letter is built, so the column must lie between 0 and 25.
QString cellRef(int column, int row)
{
    return QString(QChar('A' + column)) + QString::number(row + 1);
}

// Gives 1234.5 as "1.234,50". Besides building expected text, the tests use it to compare two sums
// at the precision of a cent, so that binary rounding noise in a double doesn't count as a
// difference.
QString money(double value)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', 2);
}

// Whole numbers with the Brazilian thousands separator: 20000 gives "20.000", the way the report
// prints its counts.
QString count(qint64 value)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value);
}

} // namespace

// Each test builds a fresh fixture and screen through openScreen, picks a definition with choose,
// saves through the scripted dialogs with saveAs, and then reads the file back with outside tools.
// Expected figures come from SQL run on the same database, through the two static query helpers or
// in the test itself.
class tst_Output : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Set by openScreen and not owned here. saveAs queues the answers on it, and the tests read
    // its errors after saving to learn whether the screen complained.
    vcl::ScriptedInteraction *script = nullptr;

    // The order of the members matters: supplierTotals fills them by position in a braced list, so
    // a member added or moved here must be matched there.
    struct SupplierTotal
    {
        qint64 afs = 0;
        double value = 0;
        QString name, registration;
    };

    // Per supplier, in the report's order, straight from the tables.
    static QList<SupplierTotal> supplierTotals(const QString &situation)
    {
        QSqlQuery q(dtmDBGeral->database());
        // The filter ends with a blank because GROUP BY is appended directly after it. An empty
        // situation leaves the filter out and takes every AF.
        const QString where =
            situation.isEmpty() ? QString() : QString("WHERE AF.IDBAIXAAF = '%1' ").arg(situation);
        // The inner join gives no row to a supplier without AFs, so the list has only suppliers
        // that have some. The order by name, then code, is itself part of the check: subtotals,
        // outline entries and rows of "Totais" are compared with this list position by position.
        if (!q.exec("SELECT F.NMRAZSOCFORN, F.CDFORNECED, COUNT(*), SUM(AF.VRTOTAF), "
                    "F.NRINSJURFORN FROM AF "
                    "JOIN FORNECEDOR F ON F.CDFORNECED = AF.CDFORNECED " +
                    where +
                    "GROUP BY F.NMRAZSOCFORN, F.CDFORNECED, F.NRINSJURFORN "
                    "ORDER BY F.NMRAZSOCFORN, F.CDFORNECED"))
            qFatal("%s", qPrintable(q.lastError().text()));
        QList<SupplierTotal> totals;
        // The sum goes through its text to a double, so it is read the same way whatever type a
        // driver returns for SUM. Column 1, the supplier's code, only serves grouping and ordering
        // and isn't kept.
        while (q.next())
            totals.append({q.value(2).toLongLong(), q.value(3).toString().toDouble(),
                           q.value(0).toString().trimmed(), q.value(4).toString().trimmed()});
        return totals;
    }

    // The value of the AFs per situation, by SQL, in the order of the codes.
    static QList<QPair<QString, double>> valueBySituation(const QString &situation)
    {
        QSqlQuery q(dtmDBGeral->database());
        const QString where =
            situation.isEmpty() ? QString() : QString("WHERE IDBAIXAAF = '%1' ").arg(situation);
        if (!q.exec("SELECT IDBAIXAAF, SUM(VRTOTAF) FROM AF " + where +
                    "GROUP BY IDBAIXAAF ORDER BY IDBAIXAAF"))
            qFatal("%s", qPrintable(q.lastError().text()));
        // The position in this list is the numeric code of the situation: "0" is "Em Aberto" and
        // "7" is "Aguardando EDI". A code beyond the list gives an empty name.
        const QStringList names = {"Em Aberto", "Baixa Parcial", "Baixa Total", "Baixa Manual",
                                   "Encerrada", "Cancelada",     "Em análise",  "Aguardando EDI"};
        QList<QPair<QString, double>> out;
        // A situation without AFs has no row in the result, so callers expect neither a chart row
        // nor a bar for it.
        while (q.next())
            out.append({names.value(q.value(0).toString().trimmed().toInt()),
                        q.value(1).toString().toDouble()});
        return out;
    }

    // The workbook's charts are native charts whose ranges hold SQL's figures: the value per
    // situation, and the ten largest suppliers (of equal ones the first in the report).
    static void chartsOfTheWorkbookAreSqlsFigures(const QString &xlsx, const QString &situation,
                                                  QList<SupplierTotal> suppliers)
    {
        // The pattern asks for the four sheets in exactly this order. The order is pinned because
        // "Totais" is read as sheet2 and "Gráficos" as sheet3.
        const QString workbook = run("unzip", {"-p", xlsx, "xl/workbook.xml"});
        QVERIFY2(
            workbook.contains(QRegularExpression(
                R"(<sheet name="Relatório".*<sheet name="Totais".*<sheet name="Gráficos".*<sheet name="Critérios")")),
            qPrintable(workbook));
        // the sheet of figures holds the drawing of both charts
        QVERIFY(run("unzip", {"-p", xlsx, "xl/worksheets/_rels/sheet3.xml.rels"})
                    .contains("../drawings/drawing1.xml"));
        const QString drawing = run("unzip", {"-p", xlsx, "xl/drawings/_rels/drawing1.xml.rels"});
        QVERIFY(drawing.contains("../charts/chart1.xml") &&
                drawing.contains("../charts/chart2.xml"));
        const QMap<QString, XlsxCell> cells = xlsxCells(xlsx, "sheet3");

        // Values that print the same count as equal: 10.001 and 10.004 are both "10,00", so
        // neither goes before the other, and the stable sort leaves them in the report's order.
        // The list is a copy, so the caller's order by name is untouched.
        std::stable_sort(suppliers.begin(), suppliers.end(),
                         [](const SupplierTotal &a, const SupplierTotal &b) {
                             return money(a.value) != money(b.value) && a.value > b.value;
                         });
        QList<QPair<QString, double>> largest;
        // With fewer than ten suppliers mid() returns those there are, and the expected range
        // shrinks with them.
        for (const SupplierTotal &s : suppliers.mid(0, 10))
            largest.append({s.name, s.value});
        // The position here fixes which chart is which: entry 0 is checked against chart1.xml and
        // entry 1 against chart2.xml.
        const QList<QList<QPair<QString, double>>> expected = {valueBySituation(situation),
                                                               largest};
        for (int c = 0; c < 2; ++c) {
            const QString chart =
                run("unzip", {"-p", xlsx, QString("xl/charts/chart%1.xml").arg(c + 1)});
            QVERIFY(chart.contains(R"(<c:barDir val="bar"/>)"));
            // a range of text cells for the categories, of numbers for the values (one cell
            // written alone)
            const QRegularExpressionMatch cat =
                QRegularExpression(
                    R"(<c:cat><c:strRef><c:f>'Gráficos'!\$A\$(\d+)(?::\$A\$(\d+))?</c:f>)")
                    .match(chart);
            // The second group is optional, as a range of one cell is written as a single
            // reference. It is then empty for categories and values alike, and the two comparisons
            // below still hold.
            const QRegularExpressionMatch val =
                QRegularExpression(
                    R"(<c:val><c:numRef><c:f>'Gráficos'!\$B\$(\d+)(?::\$B\$(\d+))?</c:f>)")
                    .match(chart);
            QVERIFY2(cat.hasMatch() && val.hasMatch(), qPrintable(chart.left(2000)));
            // Categories and values must cover the same rows. That is why the row numbers below
            // can be taken from the category range alone.
            QCOMPARE(val.captured(1), cat.captured(1));
            QCOMPARE(val.captured(2), cat.captured(2));
            const int first = cat.captured(1).toInt();
            // A range from row 2 to row 9 gives 8 rows, a lone reference to row 2 gives one. The
            // count is compared with the expected list before the loop, which indexes that list by
            // r - first.
            const int last = cat.captured(2).isEmpty() ? first : cat.captured(2).toInt();
            QCOMPARE(last - first + 1, expected[c].size());
            for (int r = first; r <= last; ++r) {
                const auto &[category, value] = expected[c][r - first];
                QCOMPARE(cells.value(QString("A%1").arg(r)).value, category);
                QCOMPARE(cells.value(QString("B%1").arg(r)).type, QString("n"));
                QCOMPARE(money(cells.value(QString("B%1").arg(r)).value.toDouble()), money(value));
            }
        }
    }

    // The order counts: the fixture goes up with its settings first, then the scripted interaction
    // that answers dialogs is installed, and only then is the screen opened. The settings are
    // taken by value because the folder of the shipped definitions is added to them.
    TfrmRelacFornAF *openScreen(QMap<QString, QVariant> settings)
    {
        settings["reports/folder"] = QDir(testsupport::sourceDir()).filePath("reports");
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        script = &vcl::ScriptedInteraction::install();
        return screentest::open();
    }

    // The item is found by the end of its data, so the folder in front of the file name doesn't
    // matter. If no item matches, the selection stays as it was and the check at the end fails.
    static void choose(TfrmRelacFornAF *screen, const QString &definition)
    {
        for (int i = 0; i < screen->cbbReportNames->count(); ++i)
            if (screen->cbbReportNames->itemData(i).toString().endsWith(definition))
                screen->cbbReportNames->setCurrentIndex(i);
        QVERIFY(screen->ChosenDefinition().endsWith(definition));
    }

    // Both answers are queued before the click, because QTest::mouseClick delivers the event
    // before it returns and the dialogs ask during that call. The extension of the name is all
    // that differs between saving as PDF, CSV or XLSX. Nothing is checked here; callers look at
    // the errors and the file.
    QString saveAs(TfrmRelacFornAF *screen, const QString &name)
    {
        const QString file = QDir(suite->folder()).filePath(name);
        script->textAnswers.enqueue(screen->cbbReportNames->currentText());
        script->fileAnswers.enqueue(file);
        QTest::mouseClick(screen->sbtSalvarComo, Qt::LeftButton);
        return file;
    }

    // The rows of the chosen definition's query with what the screen puts in its parameters.
    static ReportData queryRows(TfrmRelacFornAF *screen)
    {
        // Call it while the screen still has the choices the file was saved with. The parameters
        // are prepared from the screen anew, so a changed tick would give rows that don't belong
        // to the file.
        const ReportDefinition definition = ReportDefinition::load(screen->ChosenDefinition());
        TParams params;
        screen->rpddPadrao->PrepareParams(definition, params);
        return screen->rpddPadrao->RunQuery(definition, params);
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    // Qt Test calls this after each test function and each data row, failed ones included. The
    // screens are closed before the fixture is destroyed, so none outlives the settings and folder
    // it was opened with.
    void cleanup()
    {
        screentest::closeAll();
        suite.reset();
    }

    void shippedDefinitionsSaveAsPdfCsvAndXlsx_data()
    {
        // Three backends, three definitions and two situations make 18 rows. An empty situation
        // leaves the screen as it opens; "0" is the code in IDBAIXAAF that goes with ticking only
        // "Em Aberto".
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("definition");
        QTest::addColumn<QString>("situation"); // the one AF situation ticked, or all
        for (const char *backend : {"sqlite", "firebird", "postgres"})
            for (const char *definition : {"fornecedores_af.json", "resumo_situacao.json",
                                           "valor_situacao_fornecedores.json"})
                for (const char *situation : {"", "0"})
                    QTest::addRow("%s: %s: %s", backend, definition,
                                  *situation ? "only Em Aberto" : "start state")
                        << QString(backend) << QString(definition) << QString(situation);
    }
    void shippedDefinitionsSaveAsPdfCsvAndXlsx()
    {
        QFETCH(QString, backend);
        QFETCH(QString, definition);
        QFETCH(QString, situation);
        QString why;
        const QMap<QString, QVariant> settings = testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        TfrmRelacFornAF *screen = openScreen(settings);
        QVERIFY(screen);
        choose(screen, definition);
        // one line per AF, grouped by supplier (the other: one line per supplier)
        const bool perAf = definition != "resumo_situacao.json";
        if (!situation.isEmpty())
            screenactions::apply(screen, {"clear:situacao", "click:chbEmAberto"});

        // The expected figures are worked out with separate SQL on the tables, not with the
        // definition's own query, so an error in that query can't confirm itself.
        const QList<SupplierTotal> suppliers = supplierTotals(situation);
        qint64 afs = 0;
        double value = 0;
        for (const SupplierTotal &s : suppliers)
            afs += s.afs, value += s.value;
        // Without any AF the comparisons below would hold for an empty report as well and prove
        // nothing.
        QVERIFY(afs > 0);

        // PDF: every page tells its number of the true total; page 1 the criteria; the
        // subtotals and the grand total are SQL's.
        const QString pdf = saveAs(screen, "out.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        const int pages = pdfPages(pdf);
        QVERIFY(pages >= 1);
        const QStringList lines = pdfLines(pdf);
        // Collapses line breaks and the padding of the layout to single blanks, so that a phrase
        // is found wherever it stands on the page.
        const QString text = lines.join('\n').simplified();
        QVERIFY(text.contains(QString("Página 1 de %1").arg(pages)));
        // arg() replaces both places with the same number, so a report of 12 pages must hold
        // "Página 12 de 12".
        QVERIFY(text.contains(QString("Página %1 de %1").arg(pages)));
        QVERIFY(text.contains("Distribuidora Exemplo S.A."));
        QVERIFY(text.contains("Relatório QPA314 · Tela QPA31400"));
        QVERIFY(text.contains("por Maria Teste"));
        QVERIFY(text.contains("Região: Todas"));
        QVERIFY(text.contains("Sub-Grupo: Não Considera"));
        QVERIFY(text.contains("Coincidir o período de apuração: Sim"));
        QVERIFY(text.contains("Período de Geração (Apuração): Não informado"));
        QVERIFY(text.contains(situation.isEmpty() ? QString("Situação da AF: Todas")
                                                  : QString("Situação da AF: Em Aberto")));
        QVERIFY(!text.contains("Nenhum registro"));
        QStringList grand;
        for (const QString &l : lines)
            if (l.trimmed().startsWith("Total geral"))
                grand << l.simplified();
        QCOMPARE(grand.size(), 1);
        if (perAf) {
            QCOMPARE(grand[0], QString("Total geral · AFs: %1 %2").arg(count(afs), money(value)));
            // Comparing whole lists catches a missing, extra or misplaced subtotal as well as a
            // wrong figure.
            QStringList subtotals, expected;
            for (const QString &l : lines)
                if (l.trimmed().startsWith("Total do fornecedor"))
                    subtotals << l.simplified();
            for (const SupplierTotal &s : suppliers)
                expected << QString("Total do fornecedor · AFs: %1 %2")
                                .arg(count(s.afs), money(s.value));
            QCOMPARE(subtotals, expected);
            // The outline: a supplier per entry, named as its heading, on the first page that
            // shows the heading.
            QStringList pageTexts = run("pdftotext", {"-layout", pdf, "-"}).split('\f');
            // Started without run(), so the exit code isn't judged. Output that can't be parsed
            // gives an empty array, and the comparison of sizes then fails, as there is at least
            // one supplier here.
            QProcess qpdf;
            qpdf.start("qpdf", {"--json", "--json-key=outlines", pdf});
            QVERIFY(qpdf.waitForFinished(60000));
            const QJsonArray outline = QJsonDocument::fromJson(qpdf.readAllStandardOutput())
                                           .object()
                                           .value("outlines")
                                           .toArray();
            QCOMPARE(outline.size(), suppliers.size());
            int lastPage = 1;
            for (int i = 0; i < suppliers.size(); ++i) {
                const QJsonObject entry = outline[i].toObject();
                const QString heading =
                    QString("%1 · CNPJ/CPF %2").arg(suppliers[i].name, suppliers[i].registration);
                QCOMPARE(entry.value("title").toString(), heading);
                QVERIFY(entry.value("kids").toArray().isEmpty());
                // Counts pages from 1, hence the p + 1 below. An entry without this key gives 0,
                // which can't equal any page found.
                const int page = entry.value("destpageposfrom1").toInt();
                // Only a line equal to the whole heading counts, so a heading repeated with an
                // addition such as "(continuação)" isn't taken for the first one. A heading found
                // nowhere leaves -1 and fails the check.
                int first = -1;
                for (int p = 0; p < pageTexts.size() && first < 0; ++p)
                    for (const QString &l : pageTexts[p].split('\n'))
                        if (l.trimmed() == heading)
                            first = p + 1;
                QVERIFY2(page == first && page >= lastPage,
                         qPrintable(QString("%1 points at page %2, shown first on %3")
                                        .arg(heading)
                                        .arg(page)
                                        .arg(first)));
                lastPage = page;
            }
        } else {
            // suppliers, then AFs ... and the three sums of value at the end
            QVERIFY2(grand[0].startsWith(QString("Total geral · fornecedores: %1 %2 ")
                                             .arg(count(suppliers.size()), count(afs))),
                     qPrintable(grand[0]));
            // The blank in front makes the last figure match as a whole: "21.234,00" doesn't pass
            // for "1.234,00".
            QVERIFY2(grand[0].endsWith(" " + money(value)), qPrintable(grand[0]));
        }

        // CSV and XLSX: the query's values cell by cell, each row led by its group's export
        // columns: every AF names its supplier.
        const ReportData data = queryRows(screen);
        const ReportDefinition def = ReportDefinition::load(screen->ChosenDefinition());
        QCOMPARE(data.rows.size(), perAf ? afs : qint64(suppliers.size()));
        // The order of this list is the order of the columns in both files, so the index c below
        // serves the CSV fields and the sheet's columns alike.
        const QList<ReportColumn> columns = def.exportColumnsFor(data.columns);
        QStringList captions;
        for (const ReportColumn &c : columns)
            captions << c.caption;
        if (perAf)
            QCOMPARE(captions.mid(0, 4),
                     (QStringList{"Código do fornecedor", "Fornecedor", "CNPJ/CPF", "AF"}));

        const QString csv = saveAs(screen, "out.csv");
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        // The three bytes cut off are the UTF-8 byte order mark checked above. Left in, they would
        // stick to the first caption and spoil its comparison.
        QStringList csvLines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
        // The file ends with a line break, so split() leaves an empty piece at the end. Once that
        // is taken off, the captions and one line per row remain.
        QCOMPARE(csvLines.takeLast(), QString());
        QCOMPARE(csvLines.size(), data.rows.size() + 1);
        QCOMPARE(csvFields(csvLines[0]), captions);

        const QString xlsx = saveAs(screen, "out.xlsx");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        const QMap<QString, XlsxCell> cells = xlsxCells(xlsx);
        for (int c = 0; c < columns.size(); ++c)
            QCOMPARE(cells.value(cellRef(c, 0)).value, columns[c].caption);

        // Row r of the query is line r + 1 of the CSV, after the captions, and row r + 2 of the
        // sheet as it numbers them: the first row starts at "A2".
        for (int r = 0; r < data.rows.size(); ++r) {
            const QStringList fields = csvFields(csvLines[r + 1]);
            QCOMPARE(fields.size(), columns.size());
            for (int c = 0; c < columns.size(); ++c) {
                const ReportColumn &col = columns[c];
                // Values are looked up by field name, because the query's columns needn't stand in
                // the order of the exported ones.
                const QVariant v = data.rows[r].value(data.columns.indexOf(col.field));
                const XlsxCell cell = cells.value(cellRef(c, r + 1));
                switch (col.format) {
                case ReportFormat::Number:
                case ReportFormat::Integer: {
                    const double d = v.toString().toDouble();
                    // The CSV has a decimal comma but no thousands separator: 1234.5 with two
                    // decimals is "1234,50". The workbook is checked against the unrounded number.
                    QCOMPARE(fields[c], QString::number(d, 'f', col.decimals).replace('.', ','));
                    QCOMPARE(cell.type, QString("n"));
                    QCOMPARE(cell.value.toDouble(), d);
                    break;
                }
                case ReportFormat::Date: {
                    // A date may arrive as a date or as text, depending on the database. For text
                    // the first ten characters are enough: "2024-01-31 00:00:00" is cut to
                    // "2024-01-31".
                    const QDate date = v.metaType().id() == QMetaType::QDate
                                           ? v.toDate()
                                           : QDate::fromString(v.toString().left(10), Qt::ISODate);
                    QVERIFY(date.isValid());
                    QCOMPARE(fields[c], date.toString("dd/MM/yyyy"));
                    // A date must be a number cell, or a spreadsheet couldn't sort or calculate
                    // with it. For example 2024-01-01 is stored as 45292; the conversion to an
                    // integer below drops a time of day.
                    QCOMPARE(cell.type, QString("n"));
                    // spreadsheet dates count days from 1899-12-30
                    QCOMPARE(qint64(cell.value.toDouble()), QDate(1899, 12, 30).daysTo(date));
                    break;
                }
                case ReportFormat::Map:
                    // The code is trimmed before the lookup, since a fixed-width column can return
                    // it padded with blanks, and the padded form wouldn't be found in the map.
                    QCOMPARE(fields[c], col.map.value(v.toString().trimmed()));
                    QCOMPARE(cell.value, col.map.value(v.toString().trimmed()));
                    break;
                default:
                    QCOMPARE(fields[c], v.toString().trimmed());
                    // For a null, a cell that is absent and one that is there without content are
                    // both accepted, as each reads as empty. The type is then not checked, because
                    // xlsxCells reports "n" for an empty cell without a type.
                    QCOMPARE(cell.value, v.isNull() ? QString() : v.toString().trimmed());
                    // codes stay text, zeros and all
                    if (!v.isNull())
                        QVERIFY2(cell.type != "n", qPrintable(cellRef(c, r + 1)));
                }
            }
            // The first three export columns of these definitions identify the supplier. They must
            // be filled on every row, not just on the first of a group, so that each row can be
            // sorted or filtered on its own.
            if (perAf)
                for (int c = 0; c < 3; ++c)
                    QVERIFY2(!fields[c].isEmpty() &&
                                 !cells.value(cellRef(c, r + 1)).value.isEmpty(),
                             qPrintable(QString("row %1 names no supplier").arg(r + 1)));
        }

        // The sheet "Totais": a row per supplier with SQL's count and sum, then the grand
        // totals.
        const QMap<QString, XlsxCell> totals = xlsxCells(xlsx, "sheet2");
        if (perAf) {
            QCOMPARE(totals.value("B1").value, QString("Código do fornecedor"));
            QCOMPARE(totals.value("E1").value, QString("Registros"));
            QCOMPARE(totals.value("F1").value, QString("Valor (R$)"));
            // Row 0 holds the captions, so supplier s stands in row s + 1. Column 0 has the label,
            // columns 1 to 3 the group's export columns, 4 the count and 5 the sum.
            for (int s = 0; s < suppliers.size(); ++s) {
                QCOMPARE(totals.value(cellRef(0, s + 1)).value,
                         QString("Total do fornecedor · AFs: %1").arg(count(suppliers[s].afs)));
                QVERIFY(!totals.value(cellRef(1, s + 1)).value.isEmpty());
                QCOMPARE(totals.value(cellRef(4, s + 1)).value.toLongLong(), suppliers[s].afs);
                QCOMPARE(money(totals.value(cellRef(5, s + 1)).value.toDouble()),
                         money(suppliers[s].value));
            }
            // The grand total follows the last supplier. With 3 suppliers end is 4, which is sheet
            // row 5, and row 6 must then have no cell in column A.
            const int end = int(suppliers.size()) + 1;
            QCOMPARE(totals.value(cellRef(0, end)).value,
                     QString("Total geral · AFs: %1").arg(count(afs)));
            QCOMPARE(totals.value(cellRef(4, end)).value.toLongLong(), afs);
            QCOMPARE(money(totals.value(cellRef(5, end)).value.toDouble()), money(value));
            QVERIFY(!totals.contains(cellRef(0, end + 1)));
        } else {
            // This definition has no groups, so the grand total comes straight after the captions,
            // in row 2.
            QCOMPARE(totals.value("A2").value,
                     QString("Total geral · fornecedores: %1").arg(count(suppliers.size())));
            QCOMPARE(totals.value("B2").value.toLongLong(), qint64(suppliers.size()));
            QCOMPARE(totals.value("C1").value, QString("AFs"));
            QCOMPARE(totals.value("C2").value.toLongLong(), afs);
        }
        if (definition == "valor_situacao_fornecedores.json")
            chartsOfTheWorkbookAreSqlsFigures(xlsx, situation, suppliers);
        // No temporary file is left beside the outputs.
        QCOMPARE(QDir(suite->folder()).entryList({"*.part", ".*.part"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // The first page of the chart definition as an image: each situation's bar in the first
    // colour of the charts, as long against the longest as its value against the largest.
    void theChartsPageShowsTheBarsInTheirColours()
    {
        TfrmRelacFornAF *screen = openScreen({});
        QVERIFY(screen);
        choose(screen, "valor_situacao_fornecedores.json");
        const QString pdf = saveAs(screen, "charts.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        const QString png = QDir(suite->folder()).filePath("charts");
        const int dpi = 100;
        // With -singlefile pdftoppm adds only ".png" to the given name and no page number, which
        // is why the image is loaded from that name.
        run("pdftoppm",
            {"-png", "-r", QString::number(dpi), "-f", "1", "-l", "1", "-singlefile", pdf, png});
        const QImage page(png + ".png");
        QVERIFY(!page.isNull());
        // Turns PDF points, 72 to the inch, into pixels of the image: at 100 dpi a position of 144
        // points is pixel 200. Both the word boxes and the image count from the top left, so y
        // needs no flipping.
        const double k = dpi / 72.0;

        // where each label stands: the words of the first chart, between the two titles
        const QString html = run("pdftotext", {"-bbox", "-f", "1", "-l", "1", pdf, "-"});
        // Positions are in points. The right edge says where the search for a bar starts, and the
        // middle height says on which pixel row.
        struct Word
        {
            QString text;
            double xMax, yMid;
        };
        QList<Word> words;
        const QRegularExpression word(
            R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
        for (const QRegularExpressionMatch &m : word.globalMatch(html))
            words.append({m.captured(5), m.captured(3).toDouble(),
                          (m.captured(2).toDouble() + m.captured(4).toDouble()) / 2});
        // The titles of the two charts are recognised by their first two words. Only words between
        // them count as labels, so the same words among the criteria above or in the second chart
        // can't be mistaken for one.
        double top = -1, bottom = -1;
        for (int i = 0; i + 1 < words.size(); ++i) {
            if (words[i].text == "Valor" && words[i + 1].text == "das")
                top = words[i].yMid;
            if (words[i].text == "Os" && words[i + 1].text == "dez")
                bottom = words[i].yMid;
        }
        QVERIFY(top > 0 && bottom > top);

        const QColor bar = QColor::fromRgb(0x2E, 0x5C, 0x8A);
        // A channel may be off by up to 6, which leaves room for slight differences in rendering
        // while measuring the bar. The pixel in the middle of the bar must later match exactly.
        const auto isBar = [&](QRgb p) {
            return qAbs(qRed(p) - bar.red()) <= 6 && qAbs(qGreen(p) - bar.green()) <= 6 &&
                   qAbs(qBlue(p) - bar.blue()) <= 6;
        };
        const QList<QPair<QString, double>> situations = valueBySituation(QString());
        // With a single situation the longest bar would only be compared with itself.
        QVERIFY(situations.size() >= 2);
        QList<int> lengths;
        double largest = 0;
        for (const auto &[name, value] : situations) {
            largest = std::max(largest, value);
            // The word boxes hold single words, so a label is found by its last one: "Em Aberto"
            // by "Aberto", "Encerrada" by itself. This works because the last words of the eight
            // situation names all differ.
            const QString last = name.section(' ', -1);
            const auto label = std::find_if(words.begin(), words.end(), [&](const Word &w) {
                return w.text == last && w.yMid > top && w.yMid < bottom;
            });
            QVERIFY2(label != words.end(), qPrintable(name));
            // the run of the bar's colour right of the label, along its middle
            const int y = int(label->yMid * k);
            int x = int(label->xMax * k) + 1;
            // The width is tested before the pixel is read, here and in the loop below, so a row
            // without a bar ends at the edge of the page with a length of 0 and fails the check on
            // the length.
            while (x < page.width() && !isBar(page.pixel(x, y)))
                ++x;
            const int start = x;
            while (x < page.width() && isBar(page.pixel(x, y)))
                ++x;
            QVERIFY2(x - start > 2, qPrintable(name + ": no bar"));
            QCOMPARE(QColor(page.pixel((start + x) / 2, y)), bar);
            lengths << x - start;
        }
        const int longest = *std::max_element(lengths.begin(), lengths.end());
        // If the longest bar has 300 pixels for a value of 600, a value of 150 should have 75, and
        // 73 to 77 pass. The tolerance covers bar ends that fall between whole pixels.
        for (int i = 0; i < situations.size(); ++i)
            QVERIFY2(qAbs(lengths[i] - longest * situations[i].second / largest) <= 2.0,
                     qPrintable(QString("%1: %2 px of %3 for %4 of %5")
                                    .arg(situations[i].first)
                                    .arg(lengths[i])
                                    .arg(longest)
                                    .arg(situations[i].second)
                                    .arg(largest)));
    }

    void picksAreSummedUpWithTheirNames()
    {
        TfrmRelacFornAF *screen = openScreen({});
        QVERIFY(screen);
        choose(screen, "fornecedores_af.json");
        QStringList suppliers;
        QString firstName, firstRegistration;
        {
            QSqlQuery q(dtmDBGeral->database());
            QVERIFY(q.exec("SELECT CDFORNECED, NMRAZSOCFORN, NRINSJURFORN FROM FORNECEDOR "
                           "ORDER BY CDFORNECED"));
            // Eight suppliers are picked so that the summary has to shorten its list: it names
            // five and counts the rest, hence "e mais 3" below.
            while (q.next() && suppliers.size() < 8) {
                if (suppliers.isEmpty()) {
                    firstName = q.value(1).toString();
                    firstRegistration = q.value(2).toString();
                }
                suppliers << q.value(0).toString();
            }
        }
        QCOMPARE(suppliers.size(), 8);
        // The list action takes the codes joined by underscores, with one more at each end. The
        // group "envio" is cleared before EDI is ticked, so that EDI is the only choice the
        // criteria may show.
        screenactions::apply(screen, {"click:rbtListaFornecedor",
                                      "list:Fornecedor=_" + suppliers.join('_') + "_",
                                      "clear:envio", "click:chbEdi", "type:depDtGerIni=01012024",
                                      "type:depDtGerFin=30062024"});
        const QString pdf = saveAs(screen, "picks.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        const QString text = pdfLines(pdf).join('\n').simplified();
        // a supplier by its CNPJ/CPF and name, never by its internal code
        QVERIFY2(text.contains(QString("Fornecedor: %1 - %2,").arg(firstRegistration, firstName)),
                 qPrintable(text.left(2000)));
        QVERIFY(!text.contains(suppliers[0]));
        QVERIFY(text.contains(" e mais 3"));
        QVERIFY(text.contains("Envio de AF: EDI"));
        QVERIFY(text.contains("Período de Geração (Apuração): 01/01/2024 a 30/06/2024"));
    }

    // The AF report of the large demo data through the screen, every supplier picked: page
    // by page, each opens with a supplier's heading (new or repeated), none with a footer or
    // with AFs that no heading names, none ends with a heading, and the last holds more than
    // the grand total.
    void theLargeAfReportReadsAsAWholePageByPage()
    {
        QString why;
        const QMap<QString, QVariant> settings = testsupport::largeDemoDatabase(&why);
        QPA_REQUIRE_BACKEND(settings, why);
        TfrmRelacFornAF *screen = openScreen(settings);
        QVERIFY(screen);
        choose(screen, "fornecedores_af.json");
        QStringList codes;
        qint64 suppliersWithAfs = 0;
        {
            QSqlQuery q(dtmDBGeral->database());
            QVERIFY(q.exec("SELECT CDFORNECED FROM FORNECEDOR ORDER BY CDFORNECED"));
            while (q.next())
                codes << q.value(0).toString();
            QVERIFY(q.exec("SELECT COUNT(DISTINCT CDFORNECED) FROM AF"));
            QVERIFY(q.next());
            suppliersWithAfs = q.value(0).toLongLong();
        }
        // The figure 99.995 expected on the first page rests on this count: 100,000 picked
        // suppliers less the five that are named.
        QCOMPARE(codes.size(), 100000);
        screenactions::apply(
            screen, {"click:rbtListaFornecedor", "list:Fornecedor=_" + codes.join('_') + "_"});
        const QString pdf = saveAs(screen, "large.pdf");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));

        QStringList pages = run("pdftotext", {"-layout", pdf, "-"}).split('\f');
        // pdftotext ends each page with a form feed, so splitting leaves an empty piece after the
        // last page. It must go before the count is compared with pdfinfo's.
        if (pages.last().trimmed().isEmpty())
            pages.removeLast();
        QCOMPARE(pages.size(), pdfPages(pdf));
        QVERIFY(pages.size() > 1000);
        // An AF row is told by its leading ten-digit code followed by a blank, which no heading,
        // footer or total in the body is expected to have.
        const QRegularExpression afRow("^\\d{10}\\s");
        int footers = 0, repeated = 0;
        for (int p = 0; p < pages.size(); ++p) {
            QStringList body;
            // Becomes true at the row of captions. It is updated after the line has been tested,
            // so the captions themselves stay out of the body and its first entry is the first
            // line below them.
            bool below = false;
            for (const QString &line : pages[p].split('\n')) {
                const QString l = line.trimmed();
                if (below && !l.isEmpty())
                    body << l;
                below =
                    below || (l.startsWith("AF ") && l.contains("Filial") && l.contains("Valor"));
            }
            const QString where = QString("page %1: ").arg(p + 1);
            QVERIFY2(!body.isEmpty(), qPrintable(where + "nothing under the captions"));
            QVERIFY2(body.first().contains(" · CNPJ/CPF "), qPrintable(where + body.first()));
            QVERIFY2(!body.last().contains(" · CNPJ/CPF "), qPrintable(where + body.last()));
            for (const QString &l : std::as_const(body)) {
                // The comparison adds 1 or 0. Both counters run over all pages and are judged
                // after the loop.
                footers += l.startsWith("Total do fornecedor");
                repeated += l.endsWith("(continuação)");
            }
            if (p == 0) // five suppliers named, the rest counted the Brazilian way
                QVERIFY2(pages[p].simplified().contains(" e mais 99.995 Sub-Grupo:"),
                         qPrintable(pages[p].left(3000)));
            if (p == pages.size() - 1) {
                QVERIFY2(body.last().startsWith("Total geral · AFs: 20.000"),
                         qPrintable(body.last()));
                // The shortest ending allowed is a heading, an AF row, the supplier's footer and
                // the grand total: four lines, with the AF row third from the end.
                QVERIFY2(body.size() >= 4 && afRow.match(body[body.size() - 3]).hasMatch(),
                         qPrintable(where + body.join(" | ")));
            }
        }
        // All suppliers are picked, but one without AFs prints no group. So the footers are
        // compared with the distinct suppliers in AF and not with the number of picks.
        QCOMPARE(footers, suppliersWithAfs);
        // a supplier's few AFs stay together: no heading needs repeating
        QCOMPARE(repeated, 0);
    }

    // The CSV in a real spreadsheet: LibreOffice Calc's import in pt-BR, quoted fields taken
    // as text, keeps every code's zeros and reads values and dates as such.
    void aSpreadsheetKeepsTheCodesOfTheCsv()
    {
        TfrmRelacFornAF *screen = openScreen({});
        QVERIFY(screen);
        choose(screen, "fornecedores_af.json");
        const QString csv = saveAs(screen, "codes.csv");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        const ReportData data = queryRows(screen);
        const QString out = QDir(suite->folder()).filePath("calc");
        // separator ";", text in '"', UTF-8, from line 1, pt-BR, quoted fields as text
        QProcess calc;
        // The user profile is placed in the test's own folder, so the conversion neither depends
        // on nor disturbs the settings or a running instance of the person at the machine.
        calc.start("soffice",
                   {"-env:UserInstallation=file://" + QDir(suite->folder()).filePath("lo"),
                    "--headless", "--infilter=CSV:59,34,76,1,,1046,true", "--convert-to", "xlsx",
                    "--outdir", out, csv});
        QVERIFY2(calc.waitForFinished(120000) && calc.exitCode() == 0,
                 calc.readAllStandardError().constData());
        // The converter keeps the base name and changes the extension, so codes.csv becomes
        // codes.xlsx in the output folder.
        const QMap<QString, XlsxCell> cells = xlsxCells(QDir(out).filePath("codes.xlsx"));
        QCOMPARE(cells.value("A1").value, QString("Código do fornecedor"));
        for (int r = 0; r < data.rows.size(); ++r) {
            const QVariantList &v = data.rows[r];
            // Returns the whole cell, type included, of the current row; the row below the
            // captions is row 1. The column numbers used here are positions in the export: 0 the
            // supplier's code, 3 the AF, 4 the branch, 5 the date and 9 the value.
            const auto text = [&](int column) { return cells.value(cellRef(column, r + 1)); };
            QCOMPARE(text(0).value, v[data.columns.indexOf("CDFORNECED")].toString());
            QVERIFY(text(0).type != "n");
            QCOMPARE(text(3).value, v[data.columns.indexOf("AF")].toString()); // "0000000008"
            QVERIFY(text(3).type != "n");
            QCOMPARE(text(4).value, v[data.columns.indexOf("FILIAL")].toString());
            // the date and the value are typed cells
            QCOMPARE(text(5).type, QString("n"));
            QCOMPARE(
                qint64(text(5).value.toDouble()),
                QDate(1899, 12, 30)
                    .daysTo(QDate::fromString(
                        v[data.columns.indexOf("GERADA_EM")].toString().left(10), Qt::ISODate)));
            QCOMPARE(text(9).type, QString("n"));
            QCOMPARE(money(text(9).value.toDouble()),
                     money(v[data.columns.indexOf("VALOR")].toString().toDouble()));
        }
    }

    void aGroupingTypedInLowerCaseFindsItsBranches()
    {
        // Grouping codes hold letters; the screen keeps the case the user typed.
        TfrmRelacFornAF *screen = openScreen({});
        QVERIFY(screen);
        {
            // The demo code has digits only, where upper and lower case make no difference. It is
            // renamed in both tables alike, or the branches would lose their grouping.
            QSqlQuery q(dtmDBGeral->database());
            QVERIFY(q.exec("UPDATE AGRUPFILIAL SET CDGRUPFILI = 'GRUPO0001A' WHERE CDGRUPFILI = "
                           "'0000000001'"));
            QVERIFY(q.exec("UPDATE FILIAGRUPFILI SET CDGRUPFILI = 'GRUPO0001A' WHERE CDGRUPFILI = "
                           "'0000000001'"));
        }
        choose(screen, "fornecedores_af.json");
        const ReportDefinition definition = ReportDefinition::load(screen->ChosenDefinition());
        // what the screen passes for a grouping typed "grupo0001a"
        TParams params;
        // Fills all parameters from the screen first. The two values set below must come after it,
        // as they replace what the screen put there.
        screen->rpddPadrao->PrepareParams(definition, params);
        params.ParamByName("L_TODOSGRUPFILI")->SetAsVariant(QStringLiteral("X"));
        params.ParamByName("P_CDGRUPFILI")->SetAsVariant(QStringLiteral("grupo0001a"));
        const ReportData data = screen->rpddPadrao->RunQuery(definition, params);
        QSqlQuery q(dtmDBGeral->database());
        QVERIFY(q.exec("SELECT COUNT(*) FROM AF WHERE CDFILIAL IN "
                       "(SELECT CDFILIAL FROM FILIAGRUPFILI WHERE CDGRUPFILI = 'GRUPO0001A')"));
        QVERIFY(q.next());
        // Makes sure the grouping has AFs at all; otherwise a query that finds nothing for the
        // lower-case code would match a count of 0.
        QVERIFY(q.value(0).toInt() > 0);
        QCOMPARE(int(data.rows.size()), q.value(0).toInt());
    }
};

// The class with Q_OBJECT is defined in this .cpp and not in a header, so moc's output has to be
// included below, after the full definition.
QPA_GUI_TEST_MAIN(tst_Output)
#include "tst_output.moc"
