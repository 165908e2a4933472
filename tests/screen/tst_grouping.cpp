// The branch grouping: the code checked against the application server's groupings when the
// edit is left and before any output, the name beside it, the lookup button's two handlers,
// and the branch search that offers the grouping's branches as the server hands them.
#include "appserver/appserverfixture.h"
#include "common/screenactions.h"
#include "common/scriptedserver.h"

#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"
#include "platform/db/params.h"
#include "platform/lib/consiste.h"
#include "platform/lib/showavi.h"
#include "platform/reportui/reportdesigner.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using appserverfixture::AppServerProcess;
using scriptedserver::ScriptedServer;
using vcl::ScriptedInteraction;

namespace {

// Compared with the whole text of the error, so a wording change on the screen fails these tests.
// The failing-call tests also use it the other way round, to show that a broken call is not
// reported as an unknown code.
const QString notRegistered = QStringLiteral("Agrupamento de Filial não cadastrado.");

// Builds a JSON-RPC 2.0 response whose result holds the method's reply and, beside it, the values
// handed back for by-reference parameters, in order. Without by-reference values that array is
// empty. The text is not valid JSON until the %ID% marker has been replaced by a request id.
QByteArray rpcAnswer(const QJsonObject &reply, const QJsonArray &byref = {})
{
    QByteArray text =
        QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                  {"id", 999999},
                                  {"result", QJsonObject{{"reply", reply}, {"byref", byref}}}})
            .toJson(QJsonDocument::Compact);
    // The id goes in as a number and is swapped afterwards, so the marker stands bare; a string
    // value would have kept its quotes. The replacement hits each run of 999999 in the text, so no
    // reply may contain those digits.
    return text.replace("999999", "%ID%");
}

// A reply with a data packet; a dropped field is missing from it.
QJsonObject packetReply(const QStringList &fields, const QList<QStringList> &rows,
                        const QString &dropped = QString())
{
    // The definitions and the rows skip the same column, so the packet stays well formed and only
    // lacks the field. For example, the fields CDGRUPFILI and NMGRUPFILI with NMGRUPFILI dropped
    // turn the row 0000000001, Grupo into the single cell 0000000001.
    QJsonArray fieldDefs;
    for (const QString &name : fields)
        if (name != dropped)
            fieldDefs.append(QJsonObject{{"name", name}, {"type", "string"}});
    QJsonArray rowList;
    for (const QStringList &cells : rows) {
        QJsonArray row;
        // Cells are matched to fields by position, so a row needs at least as many cells as there
        // are fields, the dropped one included.
        for (int c = 0; c < fields.size(); ++c)
            if (fields.at(c) != dropped)
                row.append(cells.at(c));
        rowList.append(row);
    }
    return {{"ok", true}, {"packet", QJsonObject{{"fields", fieldDefs}, {"rows", rowList}}}};
}

// GetAgrupFilial as the scripted server answers it: code and name of each grouping.
QByteArray groupingsAnswer(const QList<QStringList> &rows)
{
    return rpcAnswer(packetReply({"CDGRUPFILI", "NMGRUPFILI"}, rows));
}

// Holds more groupings than the one a test types, so the check has to find the right row in the
// answer and not just take what comes back.
const QList<QStringList> someGroupings = {{"0000000001", "Regional Sudeste"},
                                          {"0000000002", "Regional Sul"},
                                          {"00000000AB", "Grupo Letras"}};

// GetFiliAgrupFili as the scripted server answers it: branch, name and region of each row,
// and the region list it hands back.
QByteArray branchesAnswer(const QList<QStringList> &branches, const QString &regions,
                          const QString &dropped = QString())
{
    // Each branch is given as code, name and region, and the other four columns are constant.
    // 0004, Filial Porto Alegre, 001 becomes N, 0004, 0000000001, Filial Porto Alegre, N, 0001,
    // 001. The grouping column reads 0000000001 whatever grouping the test types.
    QList<QStringList> rows;
    for (const QStringList &b : branches)
        rows.append({"N", b.at(0), "0000000001", b.at(1), "N", "0001", b.at(2)});
    return rpcAnswer(packetReply({"IDMARCADO", "CDFILIAL", "CDGRUPFILI", "NMFILIAL", "IDCNTRRESC",
                                  "CDFILCENTCMP", "CDREGIAO"},
                                 rows, dropped),
                     QJsonArray{regions});
}

} // namespace

// Drives the grouping controls of the form through real key and mouse events and reads back texts,
// focus and recorded messages. A test first changes the data, then starts the real server or a
// scripted one, prepares the output if it needs any, and opens the screen last. The real server
// shows what the stored data gives; the scripted one counts calls, inspects their parameters and
// forces odd answers.
class tst_Grouping : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Set by startServer alone; it stays null in tests that talk to a ScriptedServer.
    std::unique_ptr<AppServerProcess> server;
    // Not owned: it points at the object install() returns, renewed before each test, and records
    // errors, prompts, searches, picks and outputs while handing out the queued answers.
    ScriptedInteraction *script = nullptr;
    // Not owned; valid from openScreen until cleanup closes the screens.
    TfrmRelacFornAF *screen = nullptr;
    // Path returned by prepareOutput and needed by press and somethingProduced, so a test that
    // presses an output button has to prepare the output first.
    QString savedFile;

    // The real application server over this test's copy of the demo database.
    void startServer()
    {
        QString failure;
        server = appserverfixture::serveSuite(*suite, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void openScreen()
    {
        screen = screentest::open();
        QVERIFY(screen);
    }

    // Runs one statement straight on the suite's SQLite file through a connection of its own. It
    // also serves while the application server is running, as when a grouping is renamed between
    // two checks. A failure ends the whole test program, since the later comparisons would mean
    // nothing.
    void sql(const QString &statement)
    {
        {
            // The inner block destroys the query and the database handle before removeDatabase is
            // called; Qt warns that a connection is still in use if either is alive at that point.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
            if (!db.open())
                qFatal("cannot open the suite database: %s", qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            if (!q.exec(statement))
                qFatal("%s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase("fixture");
    }

    // The demo groupings are all digits; this one has letters, stored in upper case.
    void addLetterGrouping()
    {
        // Raises the number of groupings from five to six, the count the search tests expect.
        sql("INSERT INTO AGRUPFILIAL (CDGRUPFILI, NMGRUPFILI) VALUES ('00000000AB', 'Grupo "
            "Letras')");
        // The branches go in as 0012, 0007 while the branch search expects 0007, 0012, so the
        // order seen there cannot simply be the order of insertion.
        sql("INSERT INTO FILIAGRUPFILI (CDGRUPFILI, CDFILIAL) VALUES ('00000000AB', '0012'), "
            "('00000000AB', '0007')");
    }

    // Types into the grouping edit and stays there.
    void enter(const QString &text)
    {
        // Since the edit is not left, no check runs and the text stays exactly as typed, without
        // zero filling. The closing comparison catches a character the edit refused and any rest
        // of the old text.
        TMaskEdit *edit = screen->medAgrupFilial;
        edit->setFocus(Qt::TabFocusReason);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->Text(), text);
    }

    // Goes into the grouping edit and leaves it with Tab.
    void revisit()
    {
        // Nothing is typed in between, so a check seen after this comes from leaving the edit and
        // not from a change of its text. Pending events are processed before the caller compares
        // anything.
        screen->medAgrupFilial->setFocus(Qt::TabFocusReason);
        QTest::keyClick(screen->medAgrupFilial, Qt::Key_Tab);
        QCoreApplication::processEvents();
    }

    void prepareOutput() { savedFile = screenactions::prepareOutput(*suite, *script); }

    void press(const QString &button)
    {
        screenactions::pressOutput(screen, *script, savedFile, button);
    }

    bool somethingProduced() const { return screenactions::outputProduced(*script, savedFile); }

    // Runs the report parameter handler over a query using these names; their texts.
    QMap<QString, QString> reportParams(const QStringList &names)
    {
        // Builds a query that names each parameter once, for example SELECT :P_CDGRUPFILI AS
        // P_CDGRUPFILI, so that the parameters exist for the handler to fill.
        QStringList selects;
        for (const QString &n : names)
            selects << ":" + n + " AS " + n;
        ReportDefinition definition;
        definition.title = "t";
        definition.query = "SELECT " + selects.join(", ");
        TParams params;
        // Runs the screen's parameter handler without producing a report. The handler checks the
        // grouping itself, so this call can ask the server, show an error or throw.
        screen->rpddPadrao->PrepareParams(definition, params);
        QMap<QString, QString> texts;
        // The word untouched tells a parameter the handler never assigned from one it set to an
        // empty text.
        for (const QString &n : names)
            texts[n] = params.ParamByName(n)->Assigned() ? params.ParamByName(n)->AsString()
                                                         : QStringLiteral("untouched");
        return texts;
    }

    QWidget *focused() const { return QApplication::focusWidget(); }

private Q_SLOTS:
    // Qt reports a focus widget only while a window of the application is active, and many tests
    // here compare the focus.
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        // Qt Test runs all tests on one object, so members outlive a test and have to be renewed
        // here. Each data row gets its own suite, and what one row writes to the database does not
        // reach the next.
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &ScriptedInteraction::install();
        savedFile.clear();
    }
    void cleanup()
    {
        // The screens go first, while the server can still answer them, then the server, and last
        // the suite whose database that server has open. Qt Test runs this after a failed test
        // too.
        screentest::closeAll();
        screen = nullptr;
        server.reset();
        suite.reset();
    }

    // The rows follow the adjustment of a code: outer blanks go, then zeros fill it on the left up
    // to ten characters. The adjusted text stays in the edit even when the code is refused.
    void leavingTheEditChecksTheCode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("edit"); // the edit's text afterwards
        QTest::addColumn<QString>("name"); // the name box afterwards
        QTest::addColumn<bool>("refused");
        QTest::newRow("a stored code") << "0000000002"
                                       << "0000000002"
                                       << "Regional Sul" << false;
        // One character gets nine zeros in front, giving 0000000001.
        QTest::newRow("typed short") << "1"
                                     << "0000000001"
                                     << "Regional Sudeste" << false;
        QTest::newRow("blanks around a short code") << " 4 "
                                                    << "0000000004"
                                                    << "Nordeste e Norte" << false;
        // The match ignores case, yet the edit keeps the letters as typed; the stored 00000000AB
        // is not copied back into it.
        QTest::newRow("lower case for upper") << "00000000ab"
                                              << "00000000ab"
                                              << "Grupo Letras" << false;
        QTest::newRow("lower case, typed short") << "aB"
                                                 << "00000000aB"
                                                 << "Grupo Letras" << false;
        QTest::newRow("unregistered") << "9"
                                      << "0000000009"
                                      << "" << true;
        // Letters are filled like digits: seven zeros and xyz make ten characters, and the refusal
        // comes from the lookup, not from the kind of character.
        QTest::newRow("letters of no grouping") << "xyz"
                                                << "0000000xyz"
                                                << "" << true;
        // typed as the beginning of 0000000001, zero-filled into a code of its own
        QTest::newRow("the beginning of a stored code") << "000000000"
                                                        << "0000000000"
                                                        << "" << true;
        // Eleven characters are neither filled nor cut. Cut to ten, the code would be 0000000002,
        // a registered grouping, and would wrongly pass.
        QTest::newRow("a stored code with more after it") << "00000000021"
                                                          << "00000000021"
                                                          << "" << true;
    }
    void leavingTheEditChecksTheCode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, edit);
        QFETCH(QString, name);
        QFETCH(bool, refused);
        addLetterGrouping();
        startServer();
        openScreen();
        // a known grouping first, so that a refused one is seen not to keep its name
        screenactions::apply(screen, {"type:medAgrupFilial=2"});
        QCOMPARE(screen->edtAgrupFilial->Text(), QString("Regional Sul"));

        // The type action also leaves the edit, which is what starts the check.
        screenactions::apply(screen, {"type:medAgrupFilial=" + typed});
        QCOMPARE(screen->medAgrupFilial->Text(), edit);
        QCOMPARE(screen->edtAgrupFilial->Text(), name);
        // The next control in the tab order, where the focus lands once the edit is left.
        QWidget *next = screen->rbtTodosRegiao;
        if (!refused) {
            QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
            QCOMPARE(focused(), next);
            return;
        }
        QCOMPARE(script->errorTexts(), QStringList{notRegistered});
        // shown where the user went, then the focus is back in the edit
        QCOMPARE(script->errors.first().focus.data(), next);
        QCOMPARE(focused(), static_cast<QWidget *>(screen->medAgrupFilial));
    }

    // The comparison has to cover the whole code. The stored 00000000012 has eleven characters,
    // and its first ten are 0000000001, just what a typed 1 is filled to, so a match on the
    // beginning would accept it.
    void aStoredCodeLongerThanTheTypedOneIsNoMatch()
    {
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, "scripted",
                                  groupingsAnswer({{"00000000012", "Grupo Longo"}}));
        openScreen();
        screenactions::apply(screen, {"type:medAgrupFilial=1"});
        QCOMPARE(script->errorTexts(), QStringList{notRegistered});
        QCOMPARE(screen->medAgrupFilial->Text(), QString("0000000001"));
        QCOMPARE(screen->edtAgrupFilial->Text(), QString(""));

        // Filled to 0000000012, this equals the last ten characters of the stored code, so a match
        // on the end is ruled out as well. The second error in the list is this refusal.
        screenactions::apply(screen, {"type:medAgrupFilial=12"});
        QCOMPARE(script->errors.size(), 2);
        // Typed in full the code is found: the error count stays at two and the name appears.
        screenactions::apply(screen, {"type:medAgrupFilial=00000000012"});
        QCOMPARE(script->errors.size(), 2);
        QCOMPARE(screen->edtAgrupFilial->Text(), QString("Grupo Longo"));
    }

    void anUnregisteredCodeStopsTheOutput_data()
    {
        QTest::addColumn<QString>("button"); // "parameters": the report parameter handler
        // The first three are buttons of the screen; the last is no widget and sends the test
        // through reportParams instead.
        for (const char *button : {"sbtPrint", "sbtPreview", "sbtSalvarComo", "parameters"})
            QTest::newRow(button) << QString(button);
    }
    void anUnregisteredCodeStopsTheOutput()
    {
        QFETCH(QString, button);
        startServer();
        prepareOutput();
        openScreen();
        // later checks that would fail too
        screenactions::apply(
            screen, {"click:rbtListaRegiao", "type:depDtGerIni=01122026", "clear:situacao"});
        // The focus stays in the edit, so no check has run yet, and the single error expected
        // below must come from the output itself.
        enter("9");
        // a real message box takes the focus away while it shows
        script->onError = [this](const QString &) {
            // Moves the focus off the edit at the moment the error shows. The comparison further
            // down therefore holds only if the focus is put back after the message has closed.
            screen->chbNormal->setFocus(Qt::ActiveWindowFocusReason);
        };
        if (button == "parameters") {
            // EAbort is the VCL's silent exception: it stops the report although the message has
            // already been shown, and adds no second one.
            QVERIFY_THROWS_EXCEPTION(EAbort, reportParams({"P_CDGRUPFILI", "L_CDREGIAO"}));
        } else {
            press(button);
            QCOMPARE(script->prompts, QStringList()); // Save-as asked nothing
        }
        // Exactly one message: the refused grouping ends the chain before the spoiled region, date
        // and situation criteria are reported.
        QVERIFY2(script->errorTexts() == QStringList{notRegistered},
                 qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(focused(), static_cast<QWidget *>(screen->medAgrupFilial));
        QCOMPARE(screen->medAgrupFilial->Text(), QString("0000000009"));
        QCOMPARE(screen->edtAgrupFilial->Text(), QString(""));
        QVERIFY(!somethingProduced());
    }

    // Each row lists steps and the number of GetAgrupFilial calls they cause. Leaving the edit,
    // the chain before an output and the report parameter handler each ask once when a code is
    // given, and nothing is remembered between them.
    void theCheckAsksTheServerEachTimeAndOnlyForAGivenCode_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("calls");   // GetAgrupFilial
        QTest::addColumn<int>("outputs"); // printed or previewed
        QTest::newRow("nothing typed, the edit left") << QStringList{"revisit"} << 0 << 0;
        // Blanks count as no code, so the server is not asked.
        QTest::newRow("blanks typed") << QStringList{"type:   "} << 0 << 0;
        // The 12 is never checked, because enter stays in the edit and the text is gone by the
        // time the edit is left.
        QTest::newRow("typed and erased") << QStringList{"enter:12", "type:"} << 0 << 0;
        QTest::newRow("nothing typed, Print") << QStringList{"press:sbtPrint"} << 0 << 1;
        QTest::newRow("nothing typed, report parameters") << QStringList{"params"} << 0 << 0;
        QTest::newRow("a known code left") << QStringList{"type:1"} << 1 << 0;
        QTest::newRow("a known code left twice") << QStringList{"type:1", "revisit"} << 2 << 0;
        // One call for leaving the edit and one for the parameter handler.
        QTest::newRow("a known code, report parameters")
            << QStringList{"type:1", "params"} << 2 << 0;
        // the chain, then the report parameter handler, each check asking again
        QTest::newRow("a known code, Print") << QStringList{"type:1", "press:sbtPrint"} << 3 << 1;
        // Pressing the button does not count as leaving the edit, so the two calls are the chain's
        // and the parameter handler's.
        QTest::newRow("a known code typed, Preview without leaving")
            << QStringList{"enter:1", "press:sbtPreview"} << 2 << 1;
    }
    void theCheckAsksTheServerEachTimeAndOnlyForAGivenCode()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, calls);
        QFETCH(int, outputs);
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, "scripted", groupingsAnswer(someGroupings));
        prepareOutput();
        openScreen();
        for (const QString &step : steps) {
            // A step is split at its first colon, and the rest keeps its blanks: the step with
            // three blanks gives the verb type and a text of three blanks. A step without a colon
            // has an empty rest.
            const QString verb = step.section(':', 0, 0);
            const QString rest = step.section(':', 1);
            if (verb == "type") {
                screenactions::apply(screen, {"type:medAgrupFilial=" + rest});
            } else if (verb == "enter") {
                enter(rest);
            } else if (verb == "revisit") {
                revisit();
            } else if (verb == "press") {
                press(rest);
            } else {
                // Any verb not named above means the report parameters. An empty grouping reaches
                // the report as T, a given one as its filled code; the steps that come here with a
                // code type 1, hence the fixed expectation.
                const bool empty = Consiste::EmptyString(screen->medAgrupFilial->Text());
                QCOMPARE(reportParams({"P_CDGRUPFILI"}).value("P_CDGRUPFILI"),
                         empty ? QString("T") : QString("0000000001"));
            }
        }
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(scripted.paramsOf("GetAgrupFilial").size(), calls);
        QCOMPARE(script->outputs.size(), outputs);
        // Without a call there is no name to expect, so the name box is compared only for the rows
        // that ask the server.
        if (calls > 0)
            QCOMPARE(screen->edtAgrupFilial->Text(), QString("Regional Sudeste"));
    }

    void aFailingCallWithinTheCheckReturnsTheFocus_data()
    {
        // Supplies the three columns as well as the common failure rows; the rows added here
        // follow the same order of server kind, answer and expected part of the message.
        scriptedserver::addFailureRows();
        QTest::newRow("the method refuses")
            << "scripted" << rpcAnswer(QJsonObject{{"ok", false}, {"message", "Recusado"}})
            << "Recusado";
        // The code column is present and matches, so the check finds its row and fails only on
        // reading the name. The message has to mention the missing field.
        QTest::newRow("a reply lacking the name")
            << "scripted"
            << rpcAnswer(packetReply({"CDGRUPFILI", "NMGRUPFILI"}, {{"0000000001", "Grupo"}},
                                     "NMGRUPFILI"))
            << "NMGRUPFILI";
    }
    void aFailingCallWithinTheCheckReturnsTheFocus()
    {
        QFETCH(QString, serverKind);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, serverKind, answer);
        prepareOutput();
        openScreen();
        screenactions::apply(screen, {"type:medAgrupFilial=1"});
        QCOMPARE(script->errors.size(), 1);
        const QString text = script->errors.first().text;
        // A failed call must show its own cause; reporting the code as unregistered would blame
        // the user for a server fault.
        QVERIFY2(text.contains(shown) && text != notRegistered, qPrintable(text));
        QCOMPARE(focused(), static_cast<QWidget *>(screen->medAgrupFilial));
        // the failure came before the code was adjusted
        QCOMPARE(screen->medAgrupFilial->Text(), QString("1"));
        QCOMPARE(screen->edtAgrupFilial->Text(), QString(""));

        // before output, from elsewhere: the focus is back in the edit before the message
        screen->chbNormal->setFocus(Qt::ActiveWindowFocusReason);
        press("sbtPrint");
        QCOMPARE(script->errors.size(), 2);
        // The same failure gives the same text whether it comes from leaving the edit or from the
        // output chain.
        QCOMPARE(script->errors.last().text, text);
        QCOMPARE(script->errors.last().focus.data(),
                 static_cast<QWidget *>(screen->medAgrupFilial));
        QCOMPARE(focused(), static_cast<QWidget *>(screen->medAgrupFilial));
        QVERIFY(!somethingProduced());
    }

    void pickingThroughTheButtonsEventsFillsCodeAndName_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("a grouping of digits") << "0000000003"
                                              << "Centrais de Compra";
        QTest::newRow("a grouping with letters") << "00000000AB"
                                                 << "Grupo Letras";
    }
    void pickingThroughTheButtonsEventsFillsCodeAndName()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        addLetterGrouping();
        startServer();
        openScreen();
        TBtnPesquisa *button = screen->btnAgrupFilial;
        // Makes sure the events are bound to the intended handlers before they are fired by hand.
        QCOMPARE(button->OnBeforePesq.handlerName(), QByteArray("btnAgrupFilialBeforePesq"));
        QCOMPARE(button->OnAfterPesq.handlerName(), QByteArray("btnAgrupFilialAfterPesq"));
        // Starts from a known grouping, so the picked code and name are seen to replace earlier
        // ones.
        screenactions::apply(screen, {"type:medAgrupFilial=2"});
        QCOMPARE(screen->edtAgrupFilial->Text(), QString("Regional Sul"));

        // what the button does: before the search, then the chosen row made current
        const int animations = Showavi::ShownCount();
        // Starts as true and must still be true afterwards: the handler lets the search go on.
        bool proceed = true;
        QVERIFY(button->OnBeforePesq.fire(vcl::Origin::Code, button, proceed));
        QVERIFY(proceed);
        // ShownCount is a running total, so it is compared with the value taken before. One more
        // showing with none active means the animation was opened and closed again.
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        TClientDataSet *groupings = screen->cdsAgrupFilial;
        QVERIFY(groupings->Active());
        // The five demo groupings and the one with letters.
        QCOMPARE(groupings->RecordCount(), 6);
        // Makes the chosen row current in the data set, which is where the handler after the
        // search finds code and name.
        QVERIFY(groupings->Locate("CDGRUPFILI", code));
        QVERIFY(button->OnAfterPesq.fire(vcl::Origin::Code, button));
        QCOMPARE(screen->medAgrupFilial->Text(), code);
        QCOMPARE(screen->edtAgrupFilial->Text(), name);

        // leaving the edit afterwards asks the server again: a renamed grouping shows so
        sql("UPDATE AGRUPFILIAL SET NMGRUPFILI = 'Renomeado' WHERE CDGRUPFILI = '" + code + "'");
        revisit();
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(screen->medAgrupFilial->Text(), code);
        QCOMPARE(screen->edtAgrupFilial->Text(), QString("Renomeado"));
        QCOMPARE(Showavi::ShownCount(), animations + 1); // the check shows no animation
    }

    void pickingWithTheSearchButtonFillsCodeAndName_data()
    {
        // The same groupings are picked here by a real click, so both ways of picking are held to
        // the same results.
        pickingThroughTheButtonsEventsFillsCodeAndName_data();
    }
    void pickingWithTheSearchButtonFillsCodeAndName()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        addLetterGrouping();
        startServer();
        openScreen();
        const int animations = Showavi::ShownCount();
        // Queued before the click, because the search opens and is answered while the click is
        // still being handled.
        script->searchAnswers.enqueue(vcl::ScriptedInteraction::SearchAnswer::find(code));
        QTest::mouseClick(screen->btnAgrupFilial, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->searches.size(), 1);
        QCOMPARE(script->searches[0].title, QString("Agrupamento de Filial"));
        QCOMPARE(script->searches[0].labels, (QStringList{"Código", "Nome"}));
        QCOMPARE(script->searches[0].rows, 6);
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        QCOMPARE(screen->medAgrupFilial->Text(), code);
        QCOMPARE(screen->edtAgrupFilial->Text(), name);
    }

    void aFailingGroupingSearchLeavesTheHandler_data() { scriptedserver::addFailureRows(); }
    void aFailingGroupingSearchLeavesTheHandler()
    {
        QFETCH(QString, serverKind);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, serverKind, answer);
        openScreen();
        // The event is fired directly instead of clicking, so the exception reaches this test
        // rather than the button's own error handling.
        TBtnPesquisa *button = screen->btnAgrupFilial;
        const int animations = Showavi::ShownCount();
        bool proceed = true;
        try {
            button->OnBeforePesq.fire(vcl::Origin::Code, button, proceed);
            QFAIL("the failure did not leave the handler");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(shown), qPrintable(e.Message()));
        }
        // The animation must be closed on the failing path too, otherwise it would stay on screen
        // after the exception.
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        QVERIFY(!screen->cdsAgrupFilial->Active());
        QVERIFY(script->errors.isEmpty()); // the button decides what to show
    }

    void changingTheCodeClearsTheNameAtOnce_data()
    {
        QTest::addColumn<QList<int>>("keys"); // typed at the end of the known code
        QTest::newRow("a character removed") << QList<int>{Qt::Key_Backspace};
        QTest::newRow("a character added") << QList<int>{Qt::Key_5};
        // Turns 0000000002 into 0000000003, which is itself a registered grouping. The name still
        // has to be empty, as no check has looked the new code up.
        QTest::newRow("a character replaced") << QList<int>{Qt::Key_Backspace, Qt::Key_3};
        QTest::newRow("the first character removed") << QList<int>{Qt::Key_Home, Qt::Key_Delete};
    }
    void changingTheCodeClearsTheNameAtOnce()
    {
        QFETCH(QList<int>, keys);
        startServer();
        openScreen();
        screenactions::apply(screen, {"type:medAgrupFilial=2"});
        QCOMPARE(screen->edtAgrupFilial->Text(), QString("Regional Sul"));
        TMaskEdit *edit = screen->medAgrupFilial;
        edit->setFocus(Qt::TabFocusReason);
        // Getting the focus by Tab selects the whole text; this puts the cursor at the end without
        // a selection, so that Backspace removes one character and not the whole code.
        edit->end(false);
        for (int key : keys)
            QTest::keyClick(edit, Qt::Key(key));
        QVERIFY(screen->medAgrupFilial->Text() != "0000000002");
        // still in the edit: no check has run since
        QVERIFY(edit->hasFocus());
        QCOMPARE(screen->edtAgrupFilial->Text(), QString(""));
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
    }

    // The expected region list is T when all regions are meant, and otherwise codes set between
    // underscores. The picker is expected to open for each row, even with nothing to offer.
    void branchSearchOffersTheGroupingsBranches_data()
    {
        QTest::addColumn<QString>("grouping");
        QTest::addColumn<QStringList>("actions"); // the region criterion
        QTest::addColumn<QStringList>("branches");
        QTest::addColumn<QString>("regions"); // the region list afterwards
        QTest::newRow("all regions")
            << "0000000001" << QStringList{} << QStringList{"0001", "0002", "0003"} << "T";
        QTest::newRow("typed short")
            << "2" << QStringList{} << QStringList{"0004", "0005", "0006"} << "T";
        QTest::newRow("typed in lower case")
            << "ab" << QStringList{} << QStringList{"0007", "0012"} << "T";
        // The list goes out as _002_001_ and the screen ends up with _001_002_, which shows that
        // the server's version replaces the screen's own.
        QTest::newRow("regions out of order, handed back sorted")
            << "3" << QStringList{"click:rbtListaRegiao", "list:Regiao=_002_001_"}
            << QStringList{"0001", "0004"} << "_001_002_";
        // Lista with nothing picked is an empty list and not T, so it matches no branch instead of
        // all of them.
        QTest::newRow("regions on Lista, none picked")
            << "1" << QStringList{"click:rbtListaRegiao"} << QStringList{} << "";
        QTest::newRow("a grouping without branches")
            << "5" << QStringList{} << QStringList{} << "T";
        // Unlike the check on leaving the edit, the branch search refuses no code: an unknown
        // grouping gives an empty picker and no message.
        QTest::newRow("an unregistered grouping") << "9" << QStringList{} << QStringList{} << "T";
    }
    void branchSearchOffersTheGroupingsBranches()
    {
        QFETCH(QString, grouping);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, branches);
        QFETCH(QString, regions);
        addLetterGrouping();
        startServer();
        openScreen();
        screenactions::apply(screen, actions + QStringList{"click:rbtListaFilial"});
        enter(grouping);
        // The last branch is picked, so for 0001, 0002, 0003 the branch list must end as _0003_.
        // With no branches there is nothing to pick, no answer is queued and the list stays empty.
        if (!branches.isEmpty())
            script->pickAnswers.enqueue(QStringList{branches.last()});
        QList<bool> animationWhilePicking;
        script->onPick = [&](const ScriptedInteraction::Pick &) {
            // Recorded while the picker is open. The single false expected below proves both that
            // it opened once and that the animation was closed before it did.
            animationWhilePicking << Showavi::IsActive();
        };
        const int animations = Showavi::ShownCount();
        QTest::mouseClick(screen->sbtPesqFilial, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->picks.size(), 1);
        const ScriptedInteraction::Pick &pick = script->picks.first();
        QCOMPARE(pick.model.data(), static_cast<QAbstractItemModel *>(screen->dtsFiliAgrupFili__));
        QCOMPARE(pick.keyField, QString("CDFILIAL"));
        QCOMPARE(pick.caption, QString("Filial"));
        QCOMPARE(pick.labels, (QStringList{"IDMARCADO", "Código", "Nome"}));
        QCOMPARE(pick.fields, (QStringList{"IDMARCADO", "CDFILIAL", "NMFILIAL"}));
        QCOMPARE(pick.keys, branches);
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QCOMPARE(animationWhilePicking, QList<bool>{false});
        QVERIFY(!Showavi::IsActive());
        // the database lookup had no part in it, and the code went as typed
        QVERIFY(!screen->qryFilial->Active());
        QCOMPARE(screen->medAgrupFilial->Text(), grouping);
        QCOMPARE(ScreenProbe::list(screen, "Regiao"), regions);
        QCOMPARE(ScreenProbe::list(screen, "Filial"),
                 branches.isEmpty() ? QString("") : "_" + branches.last() + "_");
    }

    void branchSearchSendsTheGroupingAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("actions"); // the region criterion
        QTest::addColumn<QString>("sent");        // the region list sent
        QTest::addColumn<QString>("handedBack");
        QTest::newRow("all regions") << "1" << QStringList{} << "T"
                                     << "T";
        // Neither trimming nor upper case is applied before sending; making sense of such a code
        // is left to the server.
        QTest::newRow("blanks and lower case, a region list")
            << " ab" << QStringList{"click:rbtListaRegiao", "list:Regiao=_001_"} << "_001_"
            << "_001_";
        QTest::newRow("another region list handed back")
            << "2" << QStringList{"click:rbtListaRegiao", "list:Regiao=_002_001_"} << "_002_001_"
            << "_001_";
    }
    void branchSearchSendsTheGroupingAsTyped()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, actions);
        QFETCH(QString, sent);
        QFETCH(QString, handedBack);
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, "scripted",
                                  branchesAnswer({{"0004", "Filial Porto Alegre", "001"},
                                                  {"0005", "Filial Caxias do Sul", "001"}},
                                                 handedBack));
        openScreen();
        screenactions::apply(screen, actions + QStringList{"click:rbtListaFilial"});
        enter(typed);
        script->pickAnswers.enqueue(QStringList{"0005"});
        QTest::mouseClick(screen->sbtPesqFilial, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // Comparing the whole list of calls also proves that one click asks exactly once.
        QCOMPARE(scripted.paramsOf("GetFiliAgrupFili"),
                 QList<QJsonArray>{QJsonArray({typed, sent})});
        QCOMPARE(script->picks.size(), 1);
        QCOMPARE(script->picks.first().keys, (QStringList{"0004", "0005"}));
        QCOMPARE(ScreenProbe::list(screen, "Regiao"), handedBack);
        QCOMPARE(ScreenProbe::list(screen, "Filial"), QString("_0005_"));

        // the report sees the region list handed back and the code as the check leaves it
        scripted.answer = groupingsAnswer(someGroupings);
        const QMap<QString, QString> params =
            reportParams({"L_CDREGIAO", "L_CDREGIAO1", "L_CDFILIAL", "P_CDGRUPFILI"});
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(params.value("L_CDREGIAO"), handedBack);
        QCOMPARE(params.value("L_CDREGIAO1"), handedBack);
        QCOMPARE(params.value("L_CDFILIAL"), QString("_0005_"));
        // The branch search left the edit as typed, and the check inside the parameter handler
        // adjusts it now: 1 becomes 0000000001 and the blank with ab becomes 00000000ab.
        QCOMPARE(params.value("P_CDGRUPFILI"), Consiste::Ajusta(typed, 10));

        // a failure inside the picker leaves the handler, the animation already closed
        scripted.answer = branchesAnswer({{"0004", "Filial Porto Alegre", "001"}}, handedBack);
        // The one queued answer went to the first click, so this picker opens with none waiting.
        // Two recorded picks show that it was reached, and the branch list keeps the earlier
        // choice.
        QTest::mouseClick(screen->sbtPesqFilial, Qt::LeftButton);
        QCOMPARE(script->errors.size(), 1);
        QCOMPARE(script->picks.size(), 2);
        QVERIFY(!Showavi::IsActive());
        QCOMPARE(ScreenProbe::list(screen, "Filial"), QString("_0005_"));
    }

    void aFailingBranchSearchChangesNothing_data()
    {
        scriptedserver::addFailureRows();
        // A region list handed back together with a refusal must not reach the screen.
        QTest::newRow("the method refuses, handing a region list back")
            << "scripted"
            << rpcAnswer(QJsonObject{{"ok", false}, {"message", "Recusado"}}, QJsonArray{"_005_"})
            << "Recusado";
        QTest::newRow("a reply lacking a field, handing a region list back")
            << "scripted"
            << branchesAnswer({{"0004", "Filial Porto Alegre", "001"}}, "_005_", "CDREGIAO")
            << "CDREGIAO";
    }
    void aFailingBranchSearchChangesNothing()
    {
        QFETCH(QString, serverKind);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, serverKind, answer);
        openScreen();
        // Both lists are filled beforehand with values that differ from the _005_ handed back, so
        // an overwritten or emptied list would show.
        screenactions::apply(screen, {"click:rbtListaRegiao", "list:Regiao=_001_",
                                      "click:rbtListaFilial", "list:Filial=_0002_"});
        enter("1");
        const int animations = Showavi::ShownCount();
        QTest::mouseClick(screen->sbtPesqFilial, Qt::LeftButton);
        QVERIFY2(script->errors.size() == 1, qPrintable(script->errorTexts().join('\n')));
        QVERIFY2(script->errors.first().text.contains(shown),
                 qPrintable(script->errors.first().text));
        QVERIFY(script->picks.isEmpty());
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        QCOMPARE(ScreenProbe::list(screen, "Regiao"), QString("_001_"));
        QCOMPARE(ScreenProbe::list(screen, "Filial"), QString("_0002_"));
        // After a failure the data set is left open but empty, so it holds no branches of a search
        // that did not succeed.
        QVERIFY(screen->cdsFiliAgrupFili->Active());
        QCOMPARE(screen->cdsFiliAgrupFili->RecordCount(), 0);
        // The call can be counted only where the scripted server is the one that answers; there a
        // failed search is not repeated.
        if (serverKind == "scripted")
            QCOMPARE(scripted.paramsOf("GetFiliAgrupFili").size(), 1);
    }

    void perBranchModeLeavesTheGroupingOut()
    {
        ScriptedServer scripted;
        scriptedserver::useServer(*suite, scripted, "scripted", groupingsAnswer(someGroupings));
        // Set before the screen is opened, so that the controls are seen in the state the setting
        // gives them from the start.
        suite->set("user/per_branch", true);
        prepareOutput();
        openScreen();
        for (QWidget *w :
             std::initializer_list<QWidget *>{screen->lblAgrupFilial, screen->medAgrupFilial,
                                              screen->btnAgrupFilial, screen->edtAgrupFilial})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // A click on a disabled edit must not bring the focus in, since leaving it again would
        // start the check.
        QTest::mouseClick(screen->medAgrupFilial, Qt::LeftButton);
        QVERIFY(!screen->medAgrupFilial->hasFocus());
        press("sbtPrint");
        // With the grouping left out, both parameters are still assigned, and T stands for all
        // groupings.
        QCOMPARE(reportParams({"P_CDGRUPFILI", "L_TODOSGRUPFILI"}),
                 (QMap<QString, QString>{{"P_CDGRUPFILI", "T"}, {"L_TODOSGRUPFILI", "T"}}));
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->outputs.size(), 1);
        // Print and the parameter handler have both run by now, so neither asked for the
        // groupings.
        QVERIFY(scripted.paramsOf("GetAgrupFilial").isEmpty());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QPA_GUI_TEST_MAIN(tst_Grouping)
#include "tst_grouping.moc"
