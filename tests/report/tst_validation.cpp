// Print, Preview and Save-as check the choices in a fixed order before any output.
#include "common/screenactions.h"

#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QFile>

// Each test opens a fresh suite and screen, sets the choices with action strings, triggers an
// output command and then reads what the scripted interaction recorded: errors, prompts and
// outputs. A slot whose name ends in _data supplies the rows of the slot it is named after, and
// cleanup() runs after each row, so no row starts with the choices of another.
class tst_Validation : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    vcl::ScriptedInteraction *script = nullptr;
    TfrmRelacFornAF *screen = nullptr;
    // Set by open() and handed on by both press() and somethingProduced(), so those two need
    // open() to have run first.
    QString savedFile;

    // The settings go into the fixture before the screen opens, so a mode such as user/per_branch
    // is in place from the start. The scripted interaction is installed before that as well,
    // because prepareOutput() takes it.
    void open(const QMap<QString, QVariant> &settings = {})
    {
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        script = &vcl::ScriptedInteraction::install();
        savedFile = screenactions::prepareOutput(*suite, *script);
        screen = screentest::open();
        QVERIFY(screen);
    }

    // Takes the object name of a button, or a shortcut written as "key:" plus its text, such as
    // "key:Ctrl+P".
    void press(const QString &button)
    {
        screenactions::pressOutput(screen, *script, savedFile, button);
    }

    bool somethingProduced() const { return screenactions::outputProduced(*script, savedFile); }

    static void addButtons() { QTest::addColumn<QString>("button"); }

private Q_SLOTS:
    // Runs once, before the first test. The focus checks read QApplication::focusWidget(), which
    // is null while no window of the application is active.
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        // The screen is closed while the fixture it was opened on still exists; only then is the
        // fixture released.
        screentest::closeAll();
        suite.reset();
    }

    // A row that breaks two checks at once pins their order. "region before branch" clicks the
    // branch list first and the region list second, yet expects the region text, so the order of
    // the checks decides and not the order of the clicks.
    void failingCheckShowsItsTextFocusesItsControlAndStopsTheCommand_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<bool>("focusWhileShown"); // the list checks focus before the message
        struct Case
        {
            const char *name;
            QStringList actions;
            const char *message;
            const char *focus;
            bool before;
        };
        // The list rows switch a criterion to its list and pick nothing, which is what makes the
        // check fail. Each row starts from a state that passes every check, so it fails only
        // through its own actions.
        const QList<Case> cases = {
            {"region",
             {"click:rbtListaRegiao"},
             "Região deve ser informada.",
             "rbtListaRegiao",
             true},
            {"branch",
             {"click:rbtListaFilial"},
             "Filial deve ser informada.",
             "rbtListaFilial",
             true},
            {"buyer",
             {"click:rbtListaComprador"},
             "Comprador deve ser informado.",
             "rbtListaComprador",
             true},
            {"subgroup",
             {"click:rbtLSubGrup"},
             "Sub-Grupo deve ser informado.",
             "rbtLSubGrup",
             true},
            {"supplier",
             {"click:rbtListaFornecedor"},
             "Fornecedor deve ser informado.",
             "rbtListaFornecedor",
             true},
            {"assessment",
             {"click:rbtListaApur"},
             "Apuração deve ser informada.",
             "rbtListaApur",
             true},
            {"region before branch",
             {"click:rbtListaFilial", "click:rbtListaRegiao"},
             "Região deve ser informada.",
             "rbtListaRegiao",
             true},
            {"subgroup before supplier",
             {"click:rbtListaFornecedor", "click:rbtLSubGrup"},
             "Sub-Grupo deve ser informado.",
             "rbtLSubGrup",
             true},
            {"list checks before product, period and AF",
             {"type:medProdutoInicial=01010001", "type:depDtGerIni=01122026", "clear:situacao",
              "click:rbtListaApur"},
             "Apuração deve ser informada.",
             "rbtListaApur",
             true},
            {"no AF situation",
             {"clear:situacao"},
             "Situação da AF deve ser informada.",
             "chbParcial",
             false},
            {"no AF situation nor sending",
             {"clear:situacao", "clear:envio"},
             "Situação da AF deve ser informada.",
             "chbParcial",
             false},
            {"no AF sending",
             {"clear:envio"},
             "Envio de AF deve ser informado.",
             "chbNormal",
             false},
        };
        // the keys run the same checks as the buttons, wherever the focus stands
        for (const QString &button : screenactions::outputWays)
            for (const Case &c : cases)
                QTest::addRow("%s: %s", qPrintable(button), c.name)
                    << button << c.actions << QString(c.message) << QString(c.focus) << c.before;
    }
    void failingCheckShowsItsTextFocusesItsControlAndStopsTheCommand()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, actions);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        QFETCH(bool, focusWhileShown);
        open();
        screenactions::apply(screen, actions);
        // Focus starts on a field that no row expects at the end, so the last focus check cannot
        // pass just because a click had left the focus there.
        screen->medAgrupFilial->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        // a real message box takes the focus away while it shows
        script->onError = [this](const QString &) { screen->medAgrupFilial->setFocus(); };
        press(button);
        // Comparing the whole list also proves that the command stopped at the first failing
        // check: a second message would make it longer.
        QCOMPARE(script->errorTexts(), QStringList{message});
        QVERIFY(script->errors[0].focus);
        // The list checks have already moved the focus to their radio button when the message
        // appears. The check box rows still have it on medAgrupFilial at that moment and get it on
        // the box only afterwards.
        if (focusWhileShown)
            QCOMPARE(script->errors[0].focus->objectName(), focus);
        else
            QCOMPARE(script->errors[0].focus->objectName(), QString("medAgrupFilial"));
        QVERIFY(QApplication::focusWidget());
        // By now onError has pulled the focus back to medAgrupFilial, so this holds only if the
        // screen sets the focus after the message has closed, for the list checks a second time.
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        QVERIFY(!somethingProduced());
        QCOMPARE(script->prompts, QStringList()); // Save-as asked nothing
    }

    void startStatePassesEveryCheckAndReachesTheOutput_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("actions");
        // The passing side of each kind of check: one ticked box per group is enough, a list with
        // one code is enough, and an empty list does not matter once its criterion is back on
        // "all".
        const QList<QPair<const char *, QStringList>> cases = {
            {"start state", {}},
            {"one situation and one sending box",
             {"clear:situacao", "clear:envio", "click:chbCancelada", "click:chbEdi"}},
            {"a list with a pick", {"click:rbtListaRegiao", "list:Regiao=_001_"}},
            {"a list and back to all", {"click:rbtListaComprador", "click:rbtTodosComprador"}},
        };
        for (const QString &button : screenactions::outputWays)
            for (const auto &c : cases)
                QTest::addRow("%s: %s", qPrintable(button), c.first) << button << c.second;
    }
    void startStatePassesEveryCheckAndReachesTheOutput()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, actions);
        open();
        screenactions::apply(screen, actions);
        press(button);
        // Checked before the output, so that an unexpected refusal is reported with its own text.
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QVERIFY(somethingProduced());
    }

    void eachKeyRunsItsButtonAndIsNamedInItsHint_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("output"); // "print", "preview" or "save"
        QTest::addColumn<QString>("focus");  // where the focus stands when the keys are typed
        QTest::newRow("Ctrl+P in an edit") << "Ctrl+P"
                                           << "sbtPrint"
                                           << "print"
                                           << "medAgrupFilial";
        QTest::newRow("Ctrl+P on a radio") << "Ctrl+P"
                                           << "sbtPrint"
                                           << "print"
                                           << "rbtTodosRegiao";
        QTest::newRow("Ctrl+Shift+P in a date edit") << "Ctrl+Shift+P"
                                                     << "sbtPreview"
                                                     << "preview"
                                                     << "depDtGerIni";
        QTest::newRow("F5 on a check box") << "F5"
                                           << "sbtPreview"
                                           << "preview"
                                           << "chbParcial";
        QTest::newRow("Ctrl+S in the report list") << "Ctrl+S"
                                                   << "sbtSalvarComo"
                                                   << "save"
                                                   << "cbbReportNames";
    }
    void eachKeyRunsItsButtonAndIsNamedInItsHint()
    {
        QFETCH(QString, keys);
        QFETCH(QString, button);
        QFETCH(QString, output);
        QFETCH(QString, focus);
        open();
        auto *target = screen->findChild<QWidget *>(focus);
        QVERIFY(target);
        target->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        // The keys go through the same helper as the buttons, but are typed while the focus is on
        // the row's control, which could otherwise take them for itself.
        press("key:" + keys);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // Saving must leave a file and record no output, while printing and previewing must record
        // exactly one output of the right kind and ask nothing.
        if (output == "save") {
            QVERIFY(script->outputs.isEmpty());
            // value(0) gives an empty text when nothing was asked, so a missing prompt fails the
            // comparison instead of reading past the end.
            QCOMPARE(script->prompts.value(0), QString("Título do relatório"));
            QVERIFY(QFile::exists(savedFile));
        } else {
            QCOMPARE(script->outputs.size(), 1);
            QCOMPARE(script->outputs[0].kind, output);
            QCOMPARE(script->prompts, QStringList());
        }
        const QString hint = screen->findChild<TSpeedButton *>(button)->Hint();
        // The row's text is turned into the platform's own notation first, because the hint is
        // expected to show the keys in that form.
        QVERIFY2(hint.contains(QKeySequence(keys).toString(QKeySequence::NativeText)),
                 qPrintable(hint));
    }

    void pickingAfterAFailureLetsTheSameCommandPass()
    {
        // Both commands run on one screen and one script, so the recorded errors and outputs add
        // up over the two presses.
        open();
        screenactions::apply(screen, {"click:rbtListaFornecedor"});
        press("sbtPrint");
        QCOMPARE(script->errorTexts(), QStringList{"Fornecedor deve ser informado."});
        screenactions::apply(screen, {"list:Fornecedor=_000000000000000000001_"});
        press("sbtPrint");
        // Still one error, the one from the first press, and one output, which must come from the
        // second.
        QCOMPARE(script->errors.size(), 1);
        QCOMPARE(script->outputs.size(), 1);
    }

    void branchCheckNeverFailsInThePerBranchMode()
    {
        // No branch is picked here. In the normal mode the same state, branch list chosen and
        // empty, is refused with "Filial deve ser informada.".
        open({{"user/per_branch", true}});
        QVERIFY(screen->rbtListaFilial->Checked());
        press("sbtPreview");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->outputs.size(), 1);
    }
};

QPA_GUI_TEST_MAIN(tst_Validation)
#include "tst_validation.moc"
