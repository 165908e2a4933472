// What PDF and XLSX reports carry to be made again, written and read back: every field whole
// whatever its length or its characters, also from a workbook another program saved.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/report/pagespool.h"
#include "platform/report/reportengine.h"
#include "platform/report/xlsxexporter.h"
#include "platform/reportui/originreader.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace {

// Module and report code differ in value, so a reader that swapped the two would fail the
// comparisons. The emission time carries odd seconds, which a format kept only to the minute would
// lose.
ReportOrigin originWith(const QByteArray &criteria)
{
    ReportOrigin origin;
    origin.module = "QPA31400";
    origin.report = "QPA314";
    origin.definition = "fornecedores_af.json";
    origin.emittedAt = QDateTime(QDate(2024, 6, 30), QTime(10, 15, 42));
    origin.criteria = criteria;
    origin.words = {{"Região", "002 - Sudeste"}, {"Situação da AF", "Em Aberto"}};
    return origin;
}

// A criteria file whose text passes a cell's length, every piece ending on a character of
// its own: a character beyond 16 bits where the first cell would end, codes with accents.
QByteArray longCriteria()
{
    // This opening takes 19 UTF-16 units, so the padding brings the text to exactly 31999. The
    // next character needs a surrogate pair, at indexes 31999 and 32000, and a cut after 32000
    // units would fall between its halves.
    QString text = QStringLiteral("{\n  \"suppliers\": [\"");
    text += QString(31999 - text.size(), QLatin1Char('x'));
    text += QString::fromUcs4(U"\U0001D538\"");
    // The size counts UTF-16 units, not bytes: the accented letters make the returned UTF-8 longer
    // than the text measured here.
    for (int i = 0; text.size() < 90000; ++i)
        text += QStringLiteral(", \"Ação-%1\"").arg(i);
    return (text + QStringLiteral("]\n}\n")).toUtf8();
}

} // namespace

// Each test writes its reports into one temporary folder, which is removed with the test object,
// and reads them back from disk. Data rows of the same format reuse a file name, so a later row
// writes over the file of an earlier one.
class tst_ReportOrigin : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Gives the path of a one-page PDF that carries the origin, or an empty string when the engine
    // reports failure, which the caller must check before reading.
    QString writePdf(const QString &name, const ReportOrigin &origin)
    {
        PageSpool spool(QSizeF(595.28, 841.89), "DejaVu Sans", 8);
        LaidOutPage page;
        page.texts = {{QRectF(50, 200, 480, 14), PageFont::Body, 1.0f,
                       int(Qt::AlignLeft | Qt::AlignVCenter), "Relação de Fornecedores"}};
        spool.append(page);
        spool.finish();
        const QString file = dir.filePath(name);
        if (!ReportEngine::writePdf(spool, "Relação", file, {}, nullptr, origin))
            return QString();
        return file;
    }
    // Unlike writePdf, this returns the path whatever happens, so a failed write shows only when
    // the file is read. A default origin gives a workbook with no criteria sheet.
    QString writeXlsx(const QString &name, const ReportOrigin &origin)
    {
        const QString file = dir.filePath(name);
        const ReportDefinition definition;
        XlsxExporter writer(definition, file, origin);
        writer.begin({"CODIGO", "NOME"});
        writer.row({QVariant("1"), QVariant("Alfa")});
        writer.end();
        return file;
    }

private Q_SLOTS:
    void everyFieldReadsBackWhole_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("criteria");
        const QByteArray shortOne =
            "{\n  \"regions\": [\"002\"],\n  \"sendingTypes\": [\"Não envia AF\"]\n}\n";
        // Two formats by two criteria give four rows, so both formats face the short text and the
        // one too long for a single cell.
        for (const char *format : {"pdf", "xlsx"}) {
            QTest::addRow("%s: a few keys", format) << format << shortOne;
            QTest::addRow("%s: longer than a cell", format) << format << longCriteria();
        }
    }
    void everyFieldReadsBackWhole()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, criteria);
        const ReportOrigin written = originWith(criteria);
        const QString file =
            format == "pdf" ? writePdf("r.pdf", written) : writeXlsx("r.xlsx", written);
        QVERIFY(!file.isEmpty());
        const ReportOrigin read = readReportOrigin(file);
        // The sizes are compared first because a cut or doubled piece then shows as two numbers;
        // the plain equality below would only say that it failed, without printing some 90000
        // characters.
        QCOMPARE(read.criteria.size(), criteria.size());
        QVERIFY(read.criteria == criteria);
        QCOMPARE(read.module, written.module);
        QCOMPARE(read.report, written.report);
        QCOMPARE(read.definition, written.definition);
        // Comparing seconds since the epoch checks the instant itself, so a time read back in
        // another zone notation or without milliseconds still matches.
        QCOMPARE(read.emittedAt.toSecsSinceEpoch(), written.emittedAt.toSecsSinceEpoch());
    }

    // The criteria in words stand beside their labels on the sheet, for a person to read.
    void theSheetTellsTheCriteriaInWords()
    {
        const QString file = writeXlsx("words.xlsx", originWith("{}\n"));
        QProcess unzip;
        // The rows take the first sheet, so the criteria are in the second. The unzip program must
        // be on the path: if it cannot start, the wait returns false and the test fails there.
        unzip.start("unzip", {"-p", file, "xl/worksheets/sheet2.xml"});
        QVERIFY(unzip.waitForFinished(30000));
        const QString sheet = QString::fromUtf8(unzip.readAllStandardOutput());
        // Each text must fill a whole <t> element inside the sheet's own XML, so this also
        // requires the exporter to write its strings in the cells: with shared strings the sheet
        // would hold only index numbers.
        for (const char *text : {"Relatório", "QPA314", "Tela", "QPA31400", "Definição",
                                 "fornecedores_af.json", "Emissão", "30/06/2024 10:15:42", "Região",
                                 "002 - Sudeste", "Situação da AF", "Em Aberto"})
            QVERIFY2(sheet.contains(QStringLiteral("<t>%1</t>").arg(QString::fromUtf8(text))),
                     text);
        // a report without an origin has the one sheet of its rows
        const QString plain = writeXlsx("plain.xlsx", {});
        // The -Z1 option lists bare entry names, one per line, which is enough to see that no
        // second sheet exists.
        QProcess list;
        list.start("unzip", {"-Z1", plain});
        QVERIFY(list.waitForFinished(30000));
        QVERIFY(!list.readAllStandardOutput().contains("sheet2.xml"));
        try {
            readReportOrigin(plain);
            QFAIL("a workbook without the sheet was read");
        } catch (const Exception &e) {
            // The message is compared whole, with the file's path in front, so any change to the
            // reader's wording must be made here too.
            QCOMPARE(e.Message(), plain + ": não traz os critérios com que foi emitido (não há a "
                                          "planilha \"Critérios\")");
        }
    }

    // A spreadsheet program keeps texts in a table of shared strings, not in the cells.
    void aWorkbookSavedWithSharedStringsReadsBack()
    {
        const QByteArray criteria = longCriteria();
        const QString file = dir.filePath("shared.xlsx");
        // The library's default mode collects strings in the shared table; its constant-memory
        // mode would write them in the cells and defeat the test, which the check of the archive's
        // entries below guards against.
        lxw_workbook *book = workbook_new(QFile::encodeName(file).constData());
        QVERIFY(book);
        workbook_add_worksheet(book, "Relatório");
        lxw_worksheet *sheet = workbook_add_worksheet(book, "Critérios");
        worksheet_write_string(sheet, 0, 0, "Tela", nullptr);
        worksheet_write_string(sheet, 0, 1, "QPA31400", nullptr);
        const QString text = QString::fromUtf8(criteria);
        lxw_row_t row = 2;
        // The pieces go in consecutive rows from row 2 under the same label, and the reader must
        // join them in order with nothing between. A text of a little over 90000 units takes five
        // rows: four of 20000 and the rest.
        for (qsizetype at = 0; at < text.size(); ++row) {
            qsizetype n = qMin<qsizetype>(20000, text.size() - at);
            // A piece must not end on the first half of a surrogate pair, since each half
            // converted to UTF-8 alone would become a replacement character. The unit left out
            // opens the next piece.
            if (text.at(at + n - 1).isHighSurrogate())
                --n;
            worksheet_write_string(sheet, row, 0, "criterios.json", nullptr);
            worksheet_write_string(sheet, row, 1, text.mid(at, n).toUtf8().constData(), nullptr);
            at += n;
        }
        workbook_set_custom_property_string(book, "Module", "QPA31400");
        // Closing is what writes the file, and it also frees the book and its sheets, so neither
        // pointer may be used after this.
        QCOMPARE(workbook_close(book), LXW_NO_ERROR);
        QProcess unzip;
        unzip.start("unzip", {"-Z1", file});
        QVERIFY(unzip.waitForFinished(30000));
        QVERIFY(unzip.readAllStandardOutput().contains("xl/sharedStrings.xml"));

        const ReportOrigin read = readReportOrigin(file);
        QVERIFY(read.criteria == criteria);
        QCOMPARE(read.module, QString("QPA31400"));
    }
};

// The class is declared in this source file, so its generated .moc must be included after it;
// without that the meta-object code would be missing at link time.
QPA_GUI_TEST_MAIN(tst_ReportOrigin)
#include "tst_reportorigin.moc"
