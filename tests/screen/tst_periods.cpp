// The generation and conclusion periods: the weekday beside each date, the coincide box that
// follows the generation dates, and the period check of Print, Preview and Save-as.
#include "common/screenactions.h"

#include "platform/core/sysutils.h"
#include "platform/lib/dateeditplus.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QCalendarWidget>
#include <QDir>
#include <QFile>

namespace {

// The order is fixed: generation initial, generation final, conclusion initial, conclusion final.
// weekdays() reads the boxes in this order, and the "boxes" column lists its expected names in the
// same one, so reordering this list means reordering those rows.
const QStringList weekdayBoxes = {"edtDtGerIni", "edtDtGerFin", "edtDtConcIni", "edtDtConcFin"};

// Both texts are compared in full with what the screen shows. They are expected when one date of a
// period is given and the other is not; a period with neither date passes.
const QString generationMissing = QStringLiteral("Período de geração deve ser informado.");
const QString conclusionMissing = QStringLiteral("Período de conclusão deve ser informado.");

} // namespace

// Each test builds its own fixture, script and screen through open(), drives the screen with act()
// and then compares what the script recorded. cleanup() takes it all down again, so no row sees
// the dates or messages of the row before.
class tst_Periods : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Set by open() and never deleted here. It records the errors, prompts and outputs that the
    // tests compare.
    vcl::ScriptedInteraction *script = nullptr;
    // Null until open() has run and again after cleanup(), so the helpers that use it may be
    // called in between only.
    TfrmRelacFornAF *screen = nullptr;
    QString savedFile;

    // The order matters: the output is prepared from the fixture and the script, and both are in
    // place before the screen opens, so nothing the screen does at its start goes past the script.
    void open()
    {
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &vcl::ScriptedInteraction::install();
        savedFile = screenactions::prepareOutput(*suite, *script);
        screen = screentest::open();
        QVERIFY(screen);
    }

    // Finds the edit by its object name. An unknown name is a mistake in a test row, so it ends
    // the program instead of failing one row, and callers can use the result without a null check.
    TDateEditPlus *dateEdit(const QString &name) const
    {
        auto *edit = screen->findChild<TDateEditPlus *>(name);
        if (!edit)
            qFatal("no date edit %s", qPrintable(name));
        return edit;
    }

    // Beyond the shared actions:
    //   "retype:<date edit>=<position>:<keys>"  put the cursor there, type over, Tab away
    //   "pick:<date edit>=<dd/MM/yyyy>"        choose the day in the edit's calendar
    void act(const QStringList &actions)
    {
        // The actions run strictly in order, because many rows depend on it: a box cleared by hand
        // before a date changes ends differently from one cleared after it.
        for (const QString &action : actions) {
            const QString verb = action.section(':', 0, 0);
            // Takes everything after the first colon, so later colons survive.
            // "retype:depDtConcFin=1:5" gives the verb "retype" and the rest "depDtConcFin=1:5",
            // which splits at the equals sign into the edit and "1:5": position 1, key 5.
            const QString rest = action.section(':', 1);
            if (verb == "retype") {
                TDateEditPlus *edit = dateEdit(rest.section('=', 0, 0));
                const QString where = rest.section('=', 1);
                edit->setFocus(Qt::TabFocusReason);
                // The cursor is placed after the edit has the focus, since gaining the focus by
                // Tab can itself move the cursor or select the text. Positions count from 0 and
                // include the slashes, so in 02/12/2026 the month starts at 3.
                edit->setCursorPosition(where.section(':', 0, 0).toInt());
                QTest::keyClicks(edit, where.section(':', 1));
                // Tab makes the edit lose the focus, which is when its date is checked. The events
                // are then processed so that the next action or comparison finds the screen
                // settled.
                QTest::keyClick(edit, Qt::Key_Tab);
                QCoreApplication::processEvents();
            } else if (verb == "pick") {
                TDateEditPlus *edit = dateEdit(rest.section('=', 0, 0));
                edit->setFocus(Qt::TabFocusReason);
                // The calendar is opened first and asked for afterwards, and it must be visible
                // before a day is selected in it.
                edit->DropDown();
                QCalendarWidget *calendar = edit->calendar();
                QVERIFY(calendar && calendar->isVisible());
                // Selecting the day does not finish the choice; the Return key further down does,
                // and the calendar must be hidden after it.
                calendar->setSelectedDate(QDate::fromString(rest.section('=', 1), "dd/MM/yyyy"));
                // Return is sent to whatever widget has the focus, so the test waits until that is
                // the calendar or something inside it. Sent earlier, the key could reach another
                // widget, or there might be no focused widget at all.
                QTRY_VERIFY(QApplication::focusWidget() &&
                            calendar->isAncestorOf(QApplication::focusWidget()));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                QVERIFY(!calendar->isVisible());
                // offscreen, no window manager gives the main window back its activation
                testsupport::activateMainWindow();
                // The focus has to be back in the edit before Tab is pressed, otherwise the Tab
                // would not count as leaving this edit. The cast gives both operands the same
                // type.
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(edit));
                QTest::keyClick(edit, Qt::Key_Tab);
                QCoreApplication::processEvents();
            } else {
                // Verbs not handled above go to the shared actions one at a time, which keeps them
                // in sequence with "retype" and "pick".
                screenactions::apply(screen, {action});
            }
            // A failed check inside a called helper returns from that helper alone. Asking here
            // stops the remaining actions from running on a screen in an unexpected state.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // What a date edit's own check says of its text; empty when it accepts it.
    QString ownRefusal(const QString &name) const
    {
        // The edit reports a refusal by throwing, and the message is taken from there, so the
        // tests need no copy of its wording. The answer depends on the text the edit holds at this
        // moment, not on the text it held when the screen showed its error.
        try {
            dateEdit(name)->CheckValidDate();
        } catch (const Exception &e) {
            return e.Message();
        }
        return QString();
    }

    // "own:<date edit>" stands for that edit's own refusal.
    QStringList expectedTexts(const QStringList &messages) const
    {
        // Plain texts are passed through and the order is kept, so a list may mix both kinds.
        // "own:" is four characters long, hence mid(4) below: "own:depDtGerFin" asks the edit
        // depDtGerFin.
        QStringList texts;
        for (const QString &m : messages) {
            if (!m.startsWith("own:")) {
                texts << m;
                continue;
            }
            const QString refusal = ownRefusal(m.mid(4));
            // A row that expects a refusal from an edit that accepts its text contradicts itself.
            // Without this stop an empty string would enter the expected list and the failure
            // would be hard to read.
            if (refusal.isEmpty())
                qFatal("%s accepts its text", qPrintable(m));
            texts << refusal;
        }
        return texts;
    }

    // Reads the boxes as they stand, without moving the focus or processing events, so the actions
    // before it must already have left the date edits.
    QStringList weekdays() const
    {
        QStringList shown;
        for (const QString &name : weekdayBoxes)
            shown << screen->findChild<TEdit *>(name)->Text();
        return shown;
    }

    // The button is given by its object name, such as "sbtPreview". The path from open() goes
    // along, the same one somethingProduced() looks at afterwards.
    void press(const QString &button)
    {
        screenactions::pressOutput(screen, *script, savedFile, button);
    }

    // Gives one yes or no for all three commands, so the rows for Print, Preview and Save-as can
    // share a single comparison.
    bool somethingProduced() const { return screenactions::outputProduced(*script, savedFile); }

private Q_SLOTS:
    // Runs once, before the first test. The tests depend on real focus changes, and a widget gets
    // the keyboard focus only in an active window.
    void initTestCase() { testsupport::activateMainWindow(); }
    // Qt Test calls this after each data row, also after a failed one. The screens are closed
    // while the fixture still exists, and the fixture goes last.
    void cleanup()
    {
        screentest::closeAll();
        screen = nullptr;
        suite.reset();
    }

    // The four dates fall on four different weekdays, so a box that read a neighbour's date would
    // show a wrong name: 06/12/2026 is a Sunday, 12/12 a Saturday, 02/12 a Wednesday and 04/12 a
    // Friday.
    void weekdayBoxShowsTheLibraryNameOfItsOwnDate_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>(
            "boxes"); // generation initial, final; conclusion initial, final

        const QStringList allFour = {"type:depDtGerIni=06122026", "type:depDtGerFin=12122026",
                                     "type:depDtConcIni=02122026", "type:depDtConcFin=04122026"};
        QTest::newRow("new screen") << QStringList() << QStringList{"", "", "", ""};
        QTest::newRow("initial generation")
            << QStringList{"type:depDtGerIni=06122026"} << QStringList{"Domingo", "", "", ""};
        QTest::newRow("final generation")
            << QStringList{"type:depDtGerFin=12122026"} << QStringList{"", "Sábado", "", ""};
        QTest::newRow("initial conclusion")
            << QStringList{"type:depDtConcIni=02122026"} << QStringList{"", "", "Quarta-feira", ""};
        QTest::newRow("final conclusion")
            << QStringList{"type:depDtConcFin=04122026"} << QStringList{"", "", "", "Sexta-feira"};
        QTest::newRow("all four") << allFour
                                  << QStringList{"Domingo", "Sábado", "Quarta-feira",
                                                 "Sexta-feira"};
        QTest::newRow("a date typed over")
            << QStringList{"type:depDtGerIni=06122026", "type:depDtGerIni=01122026"}
            << QStringList{"Terça-feira", "", "", ""};
        // Typing 5 at position 1 turns 04/12/2026 into 05/12/2026, one day on from Friday. The
        // name must follow a change of a single digit, not just a date typed anew.
        QTest::newRow("one digit changed")
            << QStringList{"type:depDtConcFin=04122026", "retype:depDtConcFin=1:5"}
            << QStringList{"", "", "", "Sábado"};
        // An action with nothing after the equals sign empties the edit. The names shown before
        // must disappear, not stay behind from the old dates.
        QTest::newRow("all four emptied")
            << allFour + QStringList{"type:depDtGerIni=", "type:depDtGerFin=", "type:depDtConcIni=",
                                     "type:depDtConcFin="}
            << QStringList{"", "", "", ""};
        QTest::newRow("one emptied, the others kept")
            << allFour + QStringList{"type:depDtConcIni="}
            << QStringList{"Domingo", "Sábado", "", "Sexta-feira"};
        // A text that is no date has no weekday, whatever date the edit falls back on.
        QTest::newRow("half-typed date")
            << QStringList{"type:depDtGerIni=0612"} << QStringList{"", "", "", ""};
        // February 2026 ends on the 28th, so day 31 is complete as text but no date.
        QTest::newRow("impossible date")
            << QStringList{"type:depDtGerFin=31022026"} << QStringList{"", "", "", ""};
        // Position 3 is the first digit of the month, so 02/12/2026 becomes 02/13/2026. The
        // Wednesday shown for the valid date has to go.
        QTest::newRow("a date made impossible")
            << QStringList{"type:depDtConcIni=02122026", "retype:depDtConcIni=3:13"}
            << QStringList{"", "", "", ""};
        // Typing 28 from position 0 makes 28/02/2026 out of 31/02/2026, and that day is a
        // Saturday.
        QTest::newRow("an impossible date corrected")
            << QStringList{"type:depDtGerFin=31022026", "retype:depDtGerFin=0:28"}
            << QStringList{"", "Sábado", "", ""};
        QTest::newRow("picked in the calendar")
            << QStringList{"pick:depDtConcFin=20/12/2026"} << QStringList{"", "", "", "Domingo"};
    }
    // All four boxes are compared in every row, so a date that wrote into another date's box would
    // be caught as well.
    void weekdayBoxShowsTheLibraryNameOfItsOwnDate()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, boxes);
        open();
        act(actions);
        QCOMPARE(weekdays(), boxes);
    }

    // The rule these rows pin down: with both generation dates or neither, the box is enabled;
    // with just one, it is disabled and unchecked. A changed generation date checks it again when
    // both are present, while conclusion dates leave it alone.
    void coincideBoxFollowsTheGenerationDates_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");

        const QStringList both = {"type:depDtGerIni=01122026", "type:depDtGerFin=15122026"};
        const QStringList concl = {"type:depDtConcIni=02122026", "type:depDtConcFin=04122026"};
        QTest::newRow("new screen, no date") << QStringList() << true << true;
        QTest::newRow("only the initial date") << QStringList{both[0]} << false << false;
        QTest::newRow("only the final date") << QStringList{both[1]} << false << false;
        QTest::newRow("both dates") << both << true << true;
        // What counts here is whether there is text, not whether it is a date: "15" alone already
        // makes the second date present.
        QTest::newRow("a half-typed date counts as given")
            << QStringList{both[0], "type:depDtGerFin=15"} << true << true;
        QTest::newRow("initial emptied")
            << both + QStringList{"type:depDtGerIni="} << false << false;
        QTest::newRow("final emptied") << both + QStringList{"type:depDtGerFin="} << false << false;
        QTest::newRow("emptied, then typed again")
            << both + QStringList{"type:depDtGerIni=", "type:depDtGerIni=03122026"} << true << true;
        QTest::newRow("cleared by hand")
            << both + QStringList{"click:chbCoincPer"} << false << true;
        // The 6 at position 1 turns 15/12/2026 into 16/12/2026. That is a new date, so it
        // overrides the user's earlier click and the box is checked again.
        QTest::newRow("cleared by hand, then a digit changed")
            << both + QStringList{"click:chbCoincPer", "retype:depDtGerFin=1:6"} << true << true;
        QTest::newRow("cleared by hand, then a day picked")
            << both + QStringList{"click:chbCoincPer", "pick:depDtGerIni=05/12/2026"} << true
            << true;
        // The first date disables the box and the second brings it back checked, so the click made
        // on the empty screen leaves no trace.
        QTest::newRow("cleared by hand at the start, then both dates")
            << QStringList{"click:chbCoincPer"} + both << true << true;
        QTest::newRow("conclusion period alone") << concl << true << true;
        QTest::newRow("conclusion date emptied")
            << concl + QStringList{"type:depDtConcIni="} << true << true;
        // Typing the conclusion dates must not undo the click, unlike a change to a generation
        // date.
        QTest::newRow("cleared by hand, then the conclusion period")
            << both + QStringList{"click:chbCoincPer"} + concl << false << true;
        QTest::newRow("disabled, then the conclusion period")
            << QStringList{both[0]} + concl << false << false;
    }
    void coincideBoxFollowsTheGenerationDates()
    {
        QFETCH(QStringList, actions);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        open();
        act(actions);
        QCOMPARE(screen->chbCoincPer->Checked(), checked);
        QCOMPARE(screen->chbCoincPer->Enabled(), enabled);
    }

    // The "messages" column lists the expected errors in order, with "own:" entries resolved by
    // expectedTexts(). An empty list means that leaving the edits showed no error.
    void leavingADateEditChecksItsOwnDate_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("a valid date") << QStringList{"type:depDtGerIni=06122026"} << QStringList();
        // An empty edit is accepted, so erasing a date causes no message even where a valid one
        // stood before.
        QTest::newRow("emptied") << QStringList{"type:depDtConcFin=04122026", "type:depDtConcFin="}
                                 << QStringList();
        QTest::newRow("impossible initial generation")
            << QStringList{"type:depDtGerIni=31022026"} << QStringList{"own:depDtGerIni"};
        QTest::newRow("impossible final generation")
            << QStringList{"type:depDtGerFin=32122026"} << QStringList{"own:depDtGerFin"};
        QTest::newRow("impossible initial conclusion")
            << QStringList{"type:depDtConcIni=01132026"} << QStringList{"own:depDtConcIni"};
        // Day and month without a year are refused just like an impossible day.
        QTest::newRow("half-typed final conclusion")
            << QStringList{"type:depDtConcFin=0412"} << QStringList{"own:depDtConcFin"};
        // The 4 at position 0 turns 12/12/2026 into 42/12/2026, so a date accepted on the first
        // leaving is refused on the second.
        QTest::newRow("a date made impossible")
            << QStringList{"type:depDtGerFin=12122026", "retype:depDtGerFin=0:4"}
            << QStringList{"own:depDtGerFin"};
        // The impossible date stays in its edit while two others are filled in and left. One
        // message is expected; a check of all the edits on each leaving would repeat it.
        QTest::newRow("leaving another edit checks only that one")
            << QStringList{"type:depDtGerIni=31022026", "type:depDtGerFin=12122026",
                           "type:depDtConcIni=02122026"}
            << QStringList{"own:depDtGerIni"};
    }
    // The whole list is compared, so an extra or repeated message fails the row as much as a
    // missing one.
    void leavingADateEditChecksItsOwnDate()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, messages);
        open();
        act(actions);
        QCOMPARE(script->errorTexts(), expectedTexts(messages));
    }

    // Rows are built by crossing the cases with the three buttons, since Print, Preview and
    // Save-as have to refuse the same screens with the same texts.
    void periodCheckComesBeforeAnyOutput_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("messages"); // none: the output is produced
        QTest::addColumn<QString>("focus");        // the focus once the command ended

        // An empty messages list also says that output is expected, because the test derives that
        // from it. The focus is the object name of a widget.
        struct Case
        {
            const char *name;
            QStringList actions;
            QStringList messages;
            const char *focus;
        };
        const QString gerIni = "type:depDtGerIni=06122026", gerFin = "type:depDtGerFin=12122026",
                      concIni = "type:depDtConcIni=02122026",
                      concFin = "type:depDtConcFin=04122026";
        // The focus starts on the report list; the period check leaves it there.
        const char *stays = "cbbReportNames";
        // Together the cases fix the order of the checks: the report list first, then whether the
        // dates are valid, then whether the periods are complete, then the AF fields. Generation
        // comes before conclusion, and the first failure ends the command with a single message.
        // An initial date later than the final one is not refused.
        const QList<Case> cases = {
            {"both periods empty", {}, {}, stays},
            {"both periods complete", {gerIni, gerFin, concIni, concFin}, {}, stays},
            {"initial dates later than final dates",
             {"type:depDtGerIni=15122026", "type:depDtGerFin=01122026",
              "type:depDtConcIni=20122026", "type:depDtConcFin=02122026"},
             {},
             stays},
            {"only the initial generation date", {gerIni}, {generationMissing}, stays},
            {"only the final generation date", {gerFin}, {generationMissing}, stays},
            {"generation emptied again",
             {gerIni, gerFin, "type:depDtGerFin="},
             {generationMissing},
             stays},
            {"generation complete, only the final conclusion date",
             {gerIni, gerFin, concFin},
             {conclusionMissing},
             stays},
            {"only the initial conclusion date", {concIni}, {conclusionMissing}, stays},
            {"generation before conclusion", {gerIni, concFin}, {generationMissing}, stays},
            {"period check before the AF check",
             {gerFin, "clear:situacao"},
             {generationMissing},
             stays},
            {"AF check after a passing period check",
             {gerIni, gerFin, "clear:envio"},
             {"Envio de AF deve ser informado."},
             "chbNormal"},
            {"list check before the period check",
             {"click:rbtListaComprador", gerIni},
             {"Comprador deve ser informado."},
             "rbtListaComprador"},
            {"list check before the date check",
             {"click:rbtListaRegiao", "type:depDtConcIni=31022026"},
             {"Região deve ser informada."},
             "rbtListaRegiao"},
            {"impossible date", {gerIni, "type:depDtGerFin=31022026"}, {"own:depDtGerFin"}, stays},
            {"half-typed date", {"type:depDtConcIni=0212", concFin}, {"own:depDtConcIni"}, stays},
            {"impossible date before a missing one",
             {gerIni, "type:depDtConcFin=32122026"},
             {"own:depDtConcFin"},
             stays},
            {"first impossible date in order",
             {"type:depDtConcIni=32122026", "type:depDtGerFin=31022026"},
             {"own:depDtGerFin"},
             stays},
            {"impossible date before the AF check",
             {"type:depDtGerIni=00122026", "clear:situacao"},
             {"own:depDtGerIni"},
             stays},
        };
        // The button's name goes into the row name, which keeps the names distinct: "sbtPrint:
        // both periods empty" and "sbtPreview: both periods empty" are separate rows.
        for (const char *button : {"sbtPrint", "sbtPreview", "sbtSalvarComo"})
            for (const Case &c : cases)
                QTest::addRow("%s: %s", button, c.name)
                    << QString(button) << c.actions << c.messages << QString(c.focus);
    }
    void periodCheckComesBeforeAnyOutput()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, messages);
        QFETCH(QString, focus);
        open();
        act(actions);
        // The actions can leave the focus in various places. Putting it on the report list gives
        // every row the same start, so a different focus at the end was set by the command itself.
        screen->cbbReportNames->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        script->errors.clear(); // leaving an impossible date refused it already
        press(button);
        // The "own:" texts are asked for after the command, which works because the refused text
        // is still in its edit.
        QCOMPARE(script->errorTexts(), expectedTexts(messages));
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        // Ties the two results together: a message means no output, and no message means output.
        QCOMPARE(somethingProduced(), messages.isEmpty());
        if (!messages.isEmpty())
            QCOMPARE(script->prompts, QStringList()); // Save-as asked nothing
    }

    // The underscores stand for places of the date still blank. A slash typed early moves on to
    // the next part, so "1/2/2024" shows as 1_/2_/2024 until the edit is left and then becomes
    // 01/02/2024.
    void aDateTypedShortIsWrittenOutOnceLeft_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("typed"); // what the edit shows while the user types
        QTest::addColumn<QString>("left");  // and once it is left
        QTest::addColumn<QString>("weekday");
        QTest::addColumn<bool>("refused");
        QTest::newRow("day and month short") << "1/2/2024"
                                             << "1_/2_/2024"
                                             << "01/02/2024"
                                             << "Quinta-feira" << false;
        QTest::newRow("month short") << "31/1/2024"
                                     << "31/1_/2024"
                                     << "31/01/2024"
                                     << "Quarta-feira" << false;
        QTest::newRow("day short") << "9/12/2026"
                                   << "9_/12/2026"
                                   << "09/12/2026"
                                   << "Quarta-feira" << false;
        // With all eight digits typed there is nothing to fill in, so the text is the same before
        // and after leaving.
        QTest::newRow("typed whole") << "01022024"
                                     << "01/02/2024"
                                     << "01/02/2024"
                                     << "Quinta-feira" << false;
        // what is no date stays as typed, for the user to correct
        QTest::newRow("impossible day") << "31/2/2024"
                                        << "31/2_/2024"
                                        << "31/2_/2024"
                                        << "" << true;
        // Two digits of a year are not completed to four: the text stays 1_/2_/24__ and is
        // refused.
        QTest::newRow("year short") << "1/2/24"
                                    << "1_/2_/24__"
                                    << "1_/2_/24__"
                                    << "" << true;
    }
    void aDateTypedShortIsWrittenOutOnceLeft()
    {
        QFETCH(QString, keys);
        QFETCH(QString, typed);
        QFETCH(QString, left);
        QFETCH(QString, weekday);
        QFETCH(bool, refused);
        open();
        TDateEditPlus *edit = dateEdit("depDtGerIni");
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(edit, keys);
        // Compared before the Tab, to show that the text is completed on leaving and not while the
        // user types.
        QCOMPARE(edit->displayText(), typed);
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(edit->displayText(), left);
        QCOMPARE(screen->findChild<TEdit *>("edtDtGerIni")->Text(), weekday);
        // expectedTexts() is called only for refused rows. For an accepted date it would end the
        // program, because the edit has no refusal to give.
        QCOMPARE(script->errorTexts(),
                 refused ? expectedTexts({"own:depDtGerIni"}) : QStringList());
        // The steps below need a real date in the edit, so the refused rows stop here.
        if (refused)
            return;
        // the date the screen reads is the one typed
        QCOMPARE(edit->GetDate().date(), QDate::fromString(left, "dd/MM/yyyy"));
        // The same short text goes into the final date, which makes the period complete and the
        // box checked and enabled. The click then clears the box.
        act({"type:depDtGerFin=" + keys, "click:chbCoincPer"});
        QCOMPARE(dateEdit("depDtGerFin")->displayText(), left);
        // the box cleared by hand stays cleared: writing the date out is no new date
        QVERIFY(!screen->chbCoincPer->Checked());
        QVERIFY(screen->chbCoincPer->Enabled());
        // The period is complete with equal dates, so Preview passes and leaves exactly one
        // output.
        press("sbtPreview");
        QCOMPARE(script->errorTexts(), QStringList());
        QCOMPARE(script->outputs.size(), 1);
    }

    // Runs one command three times on the same screen: refused for an impossible date, refused for
    // a missing one, then accepted. This shows that a refusal leaves nothing behind that blocks
    // the next attempt.
    void correctingThePeriodLetsTheSameCommandPass()
    {
        open();
        act({"type:depDtGerIni=06122026", "type:depDtGerFin=31022026"});
        // Leaving the impossible date has already shown its message. Dropping it here makes the
        // list start with the errors of the command.
        script->errors.clear();
        press("sbtPreview");
        QCOMPARE(script->errorTexts(), expectedTexts({"own:depDtGerFin"}));
        act({"type:depDtGerFin="});
        press("sbtPreview");
        // The first message is skipped because it can no longer be rebuilt: the edit is empty now
        // and would accept its text. The second must be the one for a missing date.
        QCOMPARE(script->errorTexts().mid(1), QStringList{generationMissing});
        act({"type:depDtGerFin=12122026"});
        press("sbtPreview");
        // Still the two earlier errors, so the third attempt added none, and the single output is
        // its own.
        QCOMPARE(script->errors.size(), 2);
        QCOMPARE(script->outputs.size(), 1);
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated meta-object code has to
// be included here as well, after the class.
QPA_GUI_TEST_MAIN(tst_Periods)
#include "tst_periods.moc"
