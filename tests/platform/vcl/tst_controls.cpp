// Controls: events from user actions and from code, key codes, edit masks.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/lib/consiste.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/scriptedinteraction.h"

// Puts radio buttons, edits and a speed button on a small form and checks which events they raise
// for user input and for calls from code. The handlers append to calls or keys, and the tests
// compare those lists, so the number and order of events count as much as their content. init
// makes a new form for each test, and the scripted interaction collects the errors that the
// framework shows. The mask tests use a TMaskEdit of their own or its static conversion instead of
// the form's controls.
class ControlsForm : public TForm
{
    Q_OBJECT
public:
    explicit ControlsForm(QWidget *parent = nullptr) : TForm(parent)
    {
        setProperty("FormStyle", QStringLiteral("fsMDIChild"));
        resize(300, 200);
        group = new TGroupBox(this);
        group->setGeometry(0, 0, 150, 120);
        all = make<TRadioButton>(group, "all", 10);
        list = make<TRadioButton>(group, "list", 40);
        all->SetCaption(QStringLiteral("Todas"));
        list->SetCaption(QStringLiteral("Lista"));
        // Chosen before its OnClick is named, so the starting choice leaves nothing in calls.
        all->setChecked(true);
        all->setProperty("OnClick", QStringLiteral("radioClick"));
        list->setProperty("OnClick", QStringLiteral("radioClick"));
        list->setProperty("OnKeyDown", QStringLiteral("listKeyDown"));
        first = make<TEdit>(this, "first", 130);
        first->setProperty("OnChange", QStringLiteral("editChange"));
        first->setProperty("OnExit", QStringLiteral("editExit"));
        second = make<TEdit>(this, "second", 160);
        button = make<TSpeedButton>(this, "button", 70);
        // make puts it at (10, 70), under the group that covers 150 by 120; x = 200 brings it
        // clear, so a click reaches it.
        button->move(200, 10);
    }
    // The parent owns the widget. The object name is needed because radioClick records it, and
    // just the height on the form varies: x, width and height are the same for all.
    template <class T> T *make(QWidget *parent, const char *name, int y)
    {
        auto *w = new T(parent);
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(10, y, 120, 22);
        return w;
    }

    TGroupBox *group;
    TRadioButton *all;
    TRadioButton *list;
    TEdit *first;
    TEdit *second;
    TSpeedButton *button;
    QStringList calls;
    // Key codes with the shift state that came with them, in order of arrival, including the
    // modifier keys themselves.
    QList<QPair<Word, TShiftState>> keys;
    // Set by a test to make radioClick throw. The call is recorded before the throw, so a failing
    // click still shows in calls.
    bool failOnClick = false;

public Q_SLOTS:
    void radioClick(TObject *Sender)
    {
        calls << QStringLiteral("click:") + Sender->objectName();
        if (failOnClick)
            throw Exception(QStringLiteral("click failed"));
    }
    void listKeyDown(TObject *, Word &Key, TShiftState Shift) { keys.append({Key, Shift}); }
    void editChange(TObject *) { calls << QStringLiteral("change:") + first->Text(); }
    void editExit(TObject *) { calls << QStringLiteral("exit"); }
};

class tst_Controls : public QObject
{
    Q_OBJECT

    ControlsForm *form = nullptr;
    vcl::ScriptedInteraction *script = nullptr;

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        script = &vcl::ScriptedInteraction::install();
        Application->CreateForm(form);
        form->Show();
        // The form lives inside the main window, so that window has to be the active one before a
        // control can hold the focus.
        QApplication::setActiveWindow(Application->MainForm());
    }
    void cleanup() { Application->DestroyForms(); }

    void radioClickRunsWhenTheButtonBecomesChosen()
    {
        // The point is at half of the height of 22 and close to the left edge, over the indicator.
        // The default centre, at x = 60, may fall beyond the short caption, where a click does not
        // count.
        QTest::mouseClick(form->list, Qt::LeftButton, {}, QPoint(8, 11));
        QCOMPARE(form->calls, QStringList{"click:list"});
        // the chosen one again: nothing
        QTest::mouseClick(form->list, Qt::LeftButton, {}, QPoint(8, 11));
        form->list->SetChecked(true);
        QCOMPARE(form->calls, QStringList{"click:list"});
        // chosen by code: runs at once, and the other one is unchosen
        form->all->SetChecked(true);
        // One new entry: the button that lost its choice raises no click.
        QCOMPARE(form->calls, (QStringList{"click:list", "click:all"}));
        QVERIFY(!form->list->Checked());
    }

    void failureOfACodeDrivenEventReachesTheCode()
    {
        form->failOnClick = true;
        // The caller of SetChecked gets the exception itself, so the framework must not show it as
        // well. The choice has already moved to list by then, which makes the later click on all a
        // change again.
        QVERIFY_THROWS_EXCEPTION(Exception, form->list->SetChecked(true));
        QVERIFY(script->errors.isEmpty());
        // the same failure from a user action is shown by the framework
        QTest::mouseClick(form->all, Qt::LeftButton, {}, QPoint(8, 11));
        QCOMPARE(script->errorTexts(), QStringList{"click failed"});
    }

    void keyDownGetsVirtualKeyCodesAndShiftState_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("shift");
        // The codes are the platform's virtual keys: F1 is 112, so F9 is 112 + 8 = 120.
        QTest::newRow("F9") << int(Qt::Key_F9) << int(Qt::NoModifier) << 120 << 0;
        QTest::newRow("Ctrl+F9") << int(Qt::Key_F9) << int(Qt::ControlModifier) << 120
                                 << int(TShiftStateFlag::ssCtrl);
        QTest::newRow("Shift+Alt+F9")
            << int(Qt::Key_F9) << int(Qt::ShiftModifier | Qt::AltModifier) << 120
            << int(TShiftStateFlag::ssShift | TShiftStateFlag::ssAlt);
        QTest::newRow("F8") << int(Qt::Key_F8) << int(Qt::NoModifier) << 119 << 0;
        QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << 13 << 0;
        QTest::newRow("A") << int(Qt::Key_A) << int(Qt::NoModifier) << 65 << 0;
    }
    void keyDownGetsVirtualKeyCodesAndShiftState()
    {
        QFETCH(int, qtKey);
        QFETCH(int, modifiers);
        QFETCH(int, code);
        QFETCH(int, shift);
        form->list->SetFocus();
        QTest::keyClick(form->list, Qt::Key(qtKey), Qt::KeyboardModifiers(modifiers));
        // the modifier keys arrive as keys of their own first, as on the platform
        QVERIFY(!form->keys.isEmpty());
        // The last entry is the key under test. Ctrl+F9 arrives as two entries, Control and then
        // 120.
        QCOMPARE(int(form->keys.last().first), code);
        QCOMPARE(int(form->keys.last().second.toInt()), shift);
        // Stops one short of the end, so the entries before the key are held to be modifiers and
        // the key itself is not.
        for (qsizetype i = 0; i + 1 < form->keys.size(); ++i)
            QVERIFY(form->keys[i].first == VK::Shift || form->keys[i].first == VK::Control ||
                    form->keys[i].first == VK::Menu);
    }

    void editChangeRunsForTypingAndForCode()
    {
        form->first->SetFocus();
        QTest::keyClicks(form->first, "ab");
        form->first->SetText("xyz");
        form->first->SetText("xyz"); // no change, no event
        // Typing raises one event per character with the text so far, while a text set by code
        // raises a single one.
        QCOMPARE(form->calls, (QStringList{"change:a", "change:ab", "change:xyz"}));
    }

    void exitRunsWhenTheFocusGoesToAnotherControlOnly()
    {
        form->first->setFocus(Qt::TabFocusReason);
        QVERIFY(form->first->hasFocus());
        // a click on a speed button keeps the focus where it is
        QTest::mouseClick(form->button, Qt::LeftButton);
        // Pending events are handled first, so an exit that was merely delayed would be seen by
        // the check that follows.
        QCoreApplication::processEvents();
        QVERIFY(!form->calls.contains("exit"));
        form->second->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(form->calls.contains("exit"));
        // Waiting for the event does not rule out a second one, so the count is checked too.
        QCOMPARE(form->calls.count("exit"), 1);
    }

    void maskedEditTextKeepsLiteralsAndBlanks_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        // In the second part of the mask, 1 keeps the literals in the text. The blanks come back
        // as spaces although the field shows "_", and a text of separators and spaces still counts
        // as empty.
        QTest::newRow("date empty") << "!99/99/0000;1;_"
                                    << ""
                                    << "  /  /    " << true;
        QTest::newRow("date typed") << "!99/99/0000;1;_"
                                    << "31122026"
                                    << "31/12/2026" << false;
        // The third digit takes the first place of the month; the second place stays a space, so
        // the slashes keep their positions.
        QTest::newRow("date partial") << "!99/99/0000;1;_"
                                      << "311"
                                      << "31/1 /    " << false;
        QTest::newRow("product empty") << "00.00.0000;1;_"
                                       << ""
                                       << "  .  .    " << true;
        QTest::newRow("product typed") << "00.00.0000;1;_"
                                       << "0102"
                                       << "01.02.    " << false;
        // With 0 in the second part both the dots and the unfilled places are dropped, leaving
        // just the typed characters.
        QTest::newRow("literals not kept") << "00.00.0000;0;_"
                                           << "0102"
                                           << "0102" << false;
        QTest::newRow("no mask") << ""
                                 << "abc"
                                 << "abc" << false;
        QTest::newRow("no mask empty") << ""
                                       << ""
                                       << "" << true;
    }
    void maskedEditTextKeepsLiteralsAndBlanks()
    {
        QFETCH(QString, mask);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(bool, empty);
        // Lives on the stack although the form is its parent: it is destroyed at the end of the
        // test, before the form, and takes itself off the parent then.
        TMaskEdit edit(form);
        edit.SetEditMask(mask);
        edit.show();
        edit.setFocus();
        // Typing into a mask starts at the caret, so it is moved to the first place in case the
        // focus left it elsewhere.
        edit.home(false);
        QTest::keyClicks(&edit, typed);
        QCOMPARE(edit.Text(), text);
        QCOMPARE(Consiste::EmptyString(edit.Text()), empty);
    }

    void platformMasksBecomeQtMasks_data()
    {
        QTest::addColumn<QString>("editMask");
        QTest::addColumn<QString>("inputMask");
        // The digits trade places: 9 is an optional digit on the platform and a required one in
        // Qt, and 0 is the reverse. The leading "!" and the middle part have no place in the
        // result.
        QTest::newRow("date") << "!99/99/0000;1;_"
                              << "00/00/9999;_";
        QTest::newRow("letters") << ">LLL<l;1; "
                                 << ">AAA<a; ";
        // The escaped 0 stays a literal and is not turned into a 9, while the bare A and a become
        // N and n.
        QTest::newRow("escaped digit") << "\\0A-a;1;_"
                                       << "\\0N-n;_";
        // H and x are plain letters on the platform but slots in Qt, so they are escaped; the
        // zeros are still converted.
        QTest::newRow("literal that Qt reads as a slot") << "Hx00;0;*"
                                                         << "\\H\\x99;*";
        // No mask must stay wholly empty, without a separator or blank character added.
        QTest::newRow("empty") << ""
                               << "";
    }
    void platformMasksBecomeQtMasks()
    {
        QFETCH(QString, editMask);
        QFETCH(QString, inputMask);
        QCOMPARE(TMaskEdit::toInputMask(editMask), inputMask);
    }
};

QPA_GUI_TEST_MAIN(tst_Controls)
#include "tst_controls.moc"
