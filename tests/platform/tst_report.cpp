// The base report screen and the report machinery: definitions, parameters, output.
#include "common/testsupport.h"

#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/report/dadosgerrel.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/sysutils.h"

#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>

// Drives a report screen through its print, preview and save-as buttons, using JSON definitions
// and a small SQLite database that are set up again for each test. The scripted interaction
// answers the prompts from queues and records errors, prompts and outputs, which the tests then
// compare. A test writes its definitions before opening the form, because the form lists them as
// it opens. It then queues the answers and clicks, since the click runs the whole output before it
// returns. ReportForm plays the concrete screen: its handler fills the query parameters or refuses
// them.
class ReportForm : public TfrmDadosGerRel
{
    Q_OBJECT
public:
    explicit ReportForm(QWidget *parent = nullptr) : TfrmDadosGerRel(parent)
    {
        // The handler is bound by its name as text, so this string has to change together with the
        // slot's name.
        rpddPadrao->setProperty("BeforeGetQueryParams", QStringLiteral("rpddPadraoBeforeGetQueryParams"));
    }
    // Parameter names the handler was given. Tests read an empty list as proof that the handler
    // was not reached, so it is filled nowhere else.
    QStringList seen;
    // Values by parameter name, set by a test after the form is open and before the click.
    QVariantMap values;
    bool refuse = false;

public Q_SLOTS:
    void rpddPadraoBeforeGetQueryParams(TParams *Params, bool &)
    {
        // The handler's bool is left alone, so a refusal has to leave through the exception
        // MensErro raises. It comes before seen is filled, so a refused run records no names.
        if (refuse)
            Consiste::MensErro(QStringLiteral("Região deve ser informada."), true);
        seen = Params->Names();
        // A key the query does not use is skipped by ExistParam instead of being looked up;
        // P_ABSENT in the parameters test takes this path.
        for (auto it = values.begin(); it != values.end(); ++it)
            if (ExistParam(Params, it.key()))
                Params->ParamByName(it.key())->SetAsVariant(it.value());
    }
};

class tst_Report : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Borrowed from the installed interaction, and fetched again by init because a test may
    // install another one in its place.
    vcl::ScriptedInteraction *script = nullptr;
    // Owned by the application: openForm sets it and DestroyForms in cleanup ends its life, so it
    // is stale between cleanup and the next openForm.
    ReportForm *form = nullptr;

    void createDatabase()
    {
        // A connection of its own, named "setup", keeps this work apart from the connection of
        // dtmDBGeral, which the screen and rowCount use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "setup");
        db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec("CREATE TABLE FORN (CD VARCHAR(4), NM VARCHAR(40), DT DATE)"));
        // The comma in the first name matters later: the CSV is separated by semicolons, so the
        // comma has to come out without quotes.
        QVERIFY(q.exec("INSERT INTO FORN VALUES ('0001', 'Alfa, Ltda', '2026-01-10'), "
                       "('0002', 'Beta \"B\"', '2026-02-20'), ('0003', 'Gama', '2026-03-30')"));
        db.close();
        // The handle is emptied before the removal, because Qt warns that a connection is still in
        // use while a QSqlDatabase refers to it.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("setup");
    }
    // Counts over the application's connection. A failed query would give 0, which does not pass
    // for the 3 rows the caller expects.
    int rowCount()
    {
        QSqlQuery q(dtmDBGeral->database());
        q.exec("SELECT COUNT(*) FROM FORN");
        q.next();
        return q.value(0).toInt();
    }
    void openForm()
    {
        Application->CreateForm(form);
        // A failure here leaves openForm but not the test that called it.
        QVERIFY(form);
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        // The connection is closed before the new suite exists, so that a later open does not go
        // on with the database of the previous test.
        dtmDBGeral->Close();
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &vcl::ScriptedInteraction::install();
        script->outputFolder = QDir(suite->folder()).filePath("out");
        // Needs the suite's folder, so it comes after the fixture is made.
        createDatabase();
    }
    void cleanup()
    {
        // Teardown runs from user to provider: the forms go first, then the connection they use,
        // then the suite whose folder holds the database file.
        Application->DestroyForms();
        dtmDBGeral->Close();
        suite.reset();
    }

    void definitionsOfTheReportCodeFillTheCombo()
    {
        // Written in the reverse of the expected order, so a combo filled in order of creation
        // would fail. The QPA999 definition belongs to another code and must stay out.
        suite->writeReport("QPA000", "b_second", "Segundo", "SELECT 1");
        suite->writeReport("QPA000", "a_first", "Primeiro", "SELECT 1");
        suite->writeReport("QPA999", "other", "De outro relatório", "SELECT 1");
        // Opening for writing is enough to create the file, and the temporary closes it at once.
        // It checks that something other than a definition in the same folder is not listed.
        QFile(QDir(suite->reportFolder()).filePath("QPA000/notes.txt")).open(QIODevice::WriteOnly);
        openForm();
        QCOMPARE(form->cbbReportNames->Items(), (QStringList{"Primeiro", "Segundo"}));
        // No entry was picked by the test, so the first one must already be chosen.
        QVERIFY(form->ChosenDefinition().endsWith("QPA000/a_first.json"));
    }

    void missingDefinitionIsReportedWithCodeAndFolder_data()
    {
        QTest::addColumn<QString>("button");
        // False means that no definition was ever written; true means that it was listed when the
        // form opened and removed before the click, so the file has to be looked for again at the
        // click.
        QTest::addColumn<bool>("deleteAfterOpen");
        QTest::newRow("print, none at all") << "sbtPrint" << false;
        QTest::newRow("preview, file gone") << "sbtPreview" << true;
        QTest::newRow("save as, file gone") << "sbtSalvarComo" << true;
    }
    void missingDefinitionIsReportedWithCodeAndFolder()
    {
        QFETCH(QString, button);
        QFETCH(bool, deleteAfterOpen);
        QString file;
        if (deleteAfterOpen)
            file = suite->writeReport("QPA000", "gone", "Vai sumir", "SELECT * FROM FORN");
        openForm();
        if (deleteAfterOpen)
            QVERIFY(QFile::remove(file));
        QTest::mouseClick(form->findChild<TSpeedButton *>(button), Qt::LeftButton);
        // The message names the root report folder, not the QPA000 folder below it.
        const QString expected = QStringLiteral("O arquivo contendo a definição do relatório de código "
                                                "'QPA000' não foi encontrado no diretório '%1'.")
                                     .arg(suite->reportFolder());
        QCOMPARE(script->errorTexts(), QStringList{expected});
        QVERIFY(script->outputs.isEmpty());
        // Save as has to miss the definition before it asks for a title, so no prompt may have
        // been shown.
        QVERIFY(script->prompts.isEmpty());
    }

    void parametersComeFromThePlaceholdersAndTheScreenFillsThem()
    {
        // The last placeholder stands inside quotes, so it is plain text to the query and P_NOT
        // must not turn up among the parameters.
        suite->writeReport("QPA000", "r", "Fornecedores",
                           "SELECT CD, NM, DT FROM FORN WHERE CD <> :P_SKIP AND DT >= :P_DTINI "
                           "AND ':P_NOT' <> '' ORDER BY CD");
        openForm();
        // P_SKIP drops row 0002, while the start date of 2026-01-01 lets all three rows through;
        // that leaves 0001 and 0003 for the file.
        form->values = {{"P_SKIP", QStringLiteral("0002")},
                        {"P_DTINI", QDateTime(QDate(2026, 1, 1), QTime(0, 0))},
                        {"P_ABSENT", QStringLiteral("x")}};
        const QString csv = QDir(suite->folder()).filePath("out.csv");
        // The answers are taken in the order of the prompts, the title first and then the file.
        script->textAnswers.enqueue(QStringLiteral("Meu título"));
        script->fileAnswers.enqueue(csv);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(form->seen, (QStringList{"P_SKIP", "P_DTINI"}));
        QCOMPARE(script->prompts, (QStringList{"Título do relatório", "Salvar relatório como"}));
        QFile f(csv);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The literal is split after the byte order mark because \xBF followed by "CD" would be
        // read as one longer hex escape.
        QCOMPARE(f.readAll(), QByteArray("\xEF\xBB\xBF" "CD;NM;DT\r\n0001;Alfa, Ltda;2026-01-10\r\n0003;Gama;2026-03-30\r\n"));
    }

    void aRefusingHandlerEndsTheOutputWithNothingProduced_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("print") << "sbtPrint";
        QTest::newRow("preview") << "sbtPreview";
        QTest::newRow("save as") << "sbtSalvarComo";
    }
    void aRefusingHandlerEndsTheOutputWithNothingProduced()
    {
        QFETCH(QString, button);
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        form->refuse = true;
        const QString target = QDir(suite->folder()).filePath("refused.pdf");
        // Both answers are ready in all three rows, so a missing answer cannot be what stops the
        // output.
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(target);
        QTest::mouseClick(form->findChild<TSpeedButton *>(button), Qt::LeftButton);
        QCOMPARE(script->errorTexts(), QStringList{"Região deve ser informada."});
        QVERIFY(script->outputs.isEmpty());
        QVERIFY(!QFile::exists(target));
        // The output folder may not have been created at all, so its absence counts as empty.
        QVERIFY(!QDir(script->outputFolder).exists() || QDir(script->outputFolder).isEmpty());
    }

    void printPreviewAndPdfProducePages_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("print") << "sbtPrint";
        QTest::newRow("preview") << "sbtPreview";
        QTest::newRow("save as pdf") << "sbtSalvarComo";
    }
    void printPreviewAndPdfProducePages()
    {
        QFETCH(QString, button);
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        const QString pdf = QDir(suite->folder()).filePath("saved.pdf");
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(pdf);
        QTest::mouseClick(form->findChild<TSpeedButton *>(button), Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // value(0) gives a default record when there was no output, so the test goes on to the
        // size check and fails there instead of indexing an empty list.
        const QString file = button == "sbtSalvarComo" ? pdf : script->outputs.value(0).file;
        if (button != "sbtSalvarComo") {
            QCOMPARE(script->outputs.size(), 1);
            QCOMPARE(script->outputs[0].kind, button == "sbtPrint" ? QString("print") : QString("preview"));
            QVERIFY(script->outputs[0].pages >= 1);
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.read(5) == "%PDF-");
        // A leftover ".part" beside the result would mean that the output had not been finished
        // under its final name.
        QVERIFY(!QFile::exists(file + ".part"));
    }

    void cancellingTheTitleOrTheFileSavesNothing()
    {
        suite->writeReport("QPA000", "r", "Fornecedores", "SELECT * FROM FORN");
        openForm();
        // An empty optional is the user's cancel. The title is cancelled first, so the file prompt
        // must not follow; the second round gives a title and cancels the file.
        script->textAnswers.enqueue(std::nullopt);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(script->prompts, QStringList{"Título do relatório"});
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(std::nullopt);
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QVERIFY(script->errors.isEmpty());
        QVERIFY(form->seen.isEmpty()); // the query was never prepared
    }

    void saveAsAsksForTheTitleInABoxThatShowsItWhole_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("short") << "Fornecedores";
        QTest::newRow("the shipped report's") << "Relação de Fornecedores por AF";
        QTest::newRow("long") << "Relação de Fornecedores AF/Análise por Comprador e Filial - 2026";
    }
    void saveAsAsksForTheTitleInABoxThatShowsItWhole()
    {
        QFETCH(QString, title);
        suite->writeReport("QPA000", "r", title, "SELECT * FROM FORN");
        openForm();
        // The real dialogs take over, since their measurements are the subject here. The script is
        // not used after this point because it has been replaced.
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QString caption, shownTitle, prompt;
        int textWidth = -1, shownWidth = -1, promptHint = -1, promptWidth = -1, captionRoom = -1;
        // Registered before the click, which blocks until the dialog closes. A QVERIFY that fails
        // inside leaves just this callback; the strings it did not fill then fail the comparisons
        // below.
        testsupport::whenModalShows([&](QWidget *modal) {
            auto *dialog = qobject_cast<QInputDialog *>(modal);
            QVERIFY(dialog);
            caption = dialog->windowTitle();
            auto *edit = dialog->findChild<QLineEdit *>();
            auto *label = dialog->findChild<QLabel *>();
            QVERIFY(edit && label);
            shownTitle = edit->text();
            prompt = label->text();
            promptHint = label->sizeHint().width();
            promptWidth = label->width();
            // the whole title is in view: going to its end scrolls nothing
            // (the field scrolls when it paints)
            edit->setCursorPosition(0);
            edit->grab();
            const int start = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
            edit->setCursorPosition(int(shownTitle.size()));
            edit->grab();
            // The distance between the caret at the end and at the start. If a 300 px title sat in
            // a 200 px field, scrolling would hold the end near 200, far outside the tolerance of
            // 2.
            shownWidth = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x() - start;
            textWidth = edit->fontMetrics().horizontalAdvance(shownTitle);
            captionRoom = dialog->width() - dialog->fontMetrics().horizontalAdvance(caption);
        });
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(caption, QString("Título do relatório"));
        QCOMPARE(prompt, QString("Informe o título do relatório:"));
        QCOMPARE(shownTitle, title);
        QVERIFY2(qAbs(shownWidth - textWidth) <= 2,
                 qPrintable(QString("%1 of %2 px in view").arg(shownWidth).arg(textWidth)));
        QVERIFY2(promptWidth >= promptHint, qPrintable(QString::number(promptWidth)));
        // the title bar holds the caption beside the frame's buttons
        QVERIFY2(captionRoom >= 100, qPrintable(QString::number(captionRoom)));
        QVERIFY(form->seen.isEmpty()); // cancelled: nothing ran
    }

    void reportQueriesChangeNothing()
    {
        suite->writeReport("QPA000", "r", "Apaga", "DELETE FROM FORN");
        openForm();
        // Counted before the click as well, so that the same 3 afterwards shows the DELETE had no
        // effect.
        QCOMPARE(rowCount(), 3);
        script->textAnswers.enqueue(QStringLiteral("Título"));
        script->fileAnswers.enqueue(QDir(suite->folder()).filePath("x.csv"));
        QTest::mouseClick(form->sbtSalvarComo, Qt::LeftButton);
        QCOMPARE(rowCount(), 3);
    }

    void aBrokenQueryIsShownWithTheDriversText()
    {
        suite->writeReport("QPA000", "r", "Quebrado", "SELECT * FROM NO_SUCH_TABLE");
        openForm();
        QTest::mouseClick(form->sbtPreview, Qt::LeftButton);
        QCOMPARE(script->errors.size(), 1);
        // The table name can only come from the driver's message, as the test looks for no wording
        // of the screen's own.
        QVERIFY2(script->errors[0].text.contains("NO_SUCH_TABLE"), qPrintable(script->errors[0].text));
        QVERIFY(script->outputs.isEmpty());
    }
};

// The .moc include after it is needed because classes with Q_OBJECT are defined in this source
// file.
QPA_GUI_TEST_MAIN(tst_Report)
#include "tst_report.moc"
