// The library's date edit, flat button and lookup button.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/lib/btnpesquisa.h"
#include "platform/lib/buttonflat.h"
#include "platform/lib/dateeditplus.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QAction>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

// Drives a date edit, a flat button and a lookup button on a small form, both through calls and
// through key presses. ControlHost creates the controls and names its own slots as their handlers;
// when a control's text changes, those slots write the date, its emptiness and a change count into
// the form's lists, which the tests then compare. A script stands in for the messages a user would
// see. The form and the script are set up anew before each test and the form is destroyed after
// it, so the records start empty.
class ControlHost : public TForm
{
    Q_OBJECT
public:
    explicit ControlHost(QWidget *parent = nullptr) : TForm(parent)
    {
        setProperty("FormStyle", QStringLiteral("fsMDIChild"));
        date = new TDateEditPlus(this);
        date->setObjectName(QStringLiteral("date"));
        date->setGeometry(10, 10, 93, 21);
        // The handlers are bound by slot name, as text. Renaming dateChanged or changed without
        // these strings still compiles, but the events are then no longer recorded.
        date->setProperty("OnDateChange", QStringLiteral("dateChanged"));
        date->setProperty("OnChange", QStringLiteral("changed"));
        code = new TEdit(this);
        code->setObjectName(QStringLiteral("code"));
        code->setGeometry(10, 40, 93, 21);
        lookup = new TBtnPesquisa(this);
        lookup->setObjectName(QStringLiteral("lookup"));
        // The lookup button stores the name and not a pointer, so it has to equal the object name
        // given to the edit above.
        lookup->setProperty("Associate", QStringLiteral("code"));
        flat = new TButtonFlat(this);
        flat->setObjectName(QStringLiteral("flat"));
        flat->setGeometry(110, 40, 21, 21);
        resize(240, 80);
    }
    TDateEditPlus *date;
    TEdit *code;
    TBtnPesquisa *lookup;
    TButtonFlat *flat;
    // dates and empties grow together, one entry each per OnDateChange, so the same index belongs
    // to the same event. Both are needed because the zero date stands for empty text as well as
    // for an unfinished date.
    QList<QDateTime> dates;
    QList<bool> empties;
    int changes = 0;
    // When set, dateChanged throws, but only after it has recorded the event.
    bool fail = false;

public Q_SLOTS:
    void dateChanged(TObject *)
    {
        dates << date->GetDate();
        empties << date->IsEmpty();
        if (fail)
            throw Exception(QStringLiteral("handler failed"));
    }
    void changed(TObject *) { ++changes; }
};

class tst_LibControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt gives the keyboard focus to a widget of the active window only, and several tests wait
    // for hasFocus.
    void initTestCase() { testsupport::activateMainWindow(); }
    // Qt Test calls init and cleanup around every row of a data-driven test as well, so text left
    // by one row cannot reach the next.
    void init()
    {
        m_script = &vcl::ScriptedInteraction::install();
        // CreateForm stores the new form in m_host. After cleanup that pointer is stale until the
        // next init.
        Application->CreateForm(m_host);
    }
    void cleanup() { Application->DestroyForms(); }

    void zeroDateIsARealDateBeforeEveryOther()
    {
        const QDateTime zero = TDateEditPlus::ZeroDate();
        QVERIFY(zero.isValid() && !zero.isNull());
        // Being a valid value, the zero date can be compared and sorted like any other, which a
        // null QDateTime would not allow in a meaningful way.
        QCOMPARE(zero, QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
        QVERIFY(zero < QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    }

    void getDateReadsTheTextOrGivesTheZeroDate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date"); // invalid: the zero date
        // Separate from the date because empty text has no valid date and still passes
        // CheckValidDate.
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << "" << QDate() << true;
        QTest::newRow("valid") << "12/05/2024" << QDate(2024, 5, 12) << true;
        QTest::newRow("leap day") << "29/02/2024" << QDate(2024, 2, 29) << true;
        // Blanks left in the mask are skipped within day and month, so this reads as 1 May.
        QTest::newRow("blank in day and month") << "1 /5 /2024" << QDate(2024, 5, 1) << true;
        QTest::newRow("no leap day") << "29/02/2023" << QDate() << false;
        QTest::newRow("day 31 of April") << "31/04/2024" << QDate() << false;
        QTest::newRow("month 13") << "01/13/2024" << QDate() << false;
        // A year of two digits is refused and not completed to a century.
        QTest::newRow("year incomplete") << "12/05/20" << QDate() << false;
        QTest::newRow("month missing") << "12/  /2024" << QDate() << false;
    }
    void getDateReadsTheTextOrGivesTheZeroDate()
    {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        QFETCH(bool, accepted);
        TDateEditPlus *edit = m_host->date;
        edit->SetText(text);
        const QDateTime expected =
            date.isValid() ? QDateTime(date, QTime(0, 0)) : TDateEditPlus::ZeroDate();
        QCOMPARE(edit->GetDate(), expected);
        QCOMPARE(edit->HasValidDate(), date.isValid());
        // For accepted text the call must simply return; an exception here would fail the test.
        if (accepted) {
            edit->CheckValidDate();
        } else {
            try {
                edit->CheckValidDate();
                QFAIL("an invalid date was accepted");
            } catch (const Exception &e) {
                QVERIFY2(e.Message().contains("não é uma data válida"), qPrintable(e.Message()));
            }
        }
    }

    void saveTimeKeepsTheTimeOfDay()
    {
        const QDateTime afternoon(QDate(2024, 5, 12), QTime(13, 45));
        m_host->date->SetDate(afternoon);
        // The edit shows the day alone, with or without SaveTime, so the time has to be kept
        // beside the text.
        QCOMPARE(m_host->date->Text(), QString("12/05/2024"));
        QCOMPARE(m_host->date->GetDate(), QDateTime(QDate(2024, 5, 12), QTime(0, 0)));
        // Has to be set before SetDate: without it 13:45 is dropped and the date reads back as
        // midnight.
        m_host->date->SetSaveTime(true);
        m_host->date->SetDate(afternoon);
        QCOMPARE(m_host->date->GetDate(), afternoon);
        // Setting the zero date empties the edit instead of writing 30/12/1899.
        m_host->date->SetDate(TDateEditPlus::ZeroDate());
        QVERIFY(m_host->date->IsEmpty());
    }

    void typingFiresDateChangeWheneverTheDateOrItsEmptinessChanges()
    {
        TDateEditPlus *edit = m_host->date;
        edit->SetFocus();
        QTRY_VERIFY(edit->hasFocus());
        edit->setCursorPosition(0);
        // Seven of eight digits give 12/05/202, which is not a date yet.
        QTest::keyClicks(edit, "1205202");
        // Leaving empty counts; the digits before the last leave the date at zero.
        QCOMPARE(m_host->dates, QList<QDateTime>{TDateEditPlus::ZeroDate()});
        QTest::keyClick(edit, Qt::Key_4);
        QCOMPARE(edit->Text(), QString("12/05/2024"));
        QCOMPARE(m_host->dates.last(), QDateTime(QDate(2024, 5, 12), QTime(0, 0)));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(m_host->dates.last(), TDateEditPlus::ZeroDate());
        QCOMPARE(m_host->empties.last(), false);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QVERIFY(edit->IsEmpty());
        QCOMPARE(m_host->empties.last(), true);
        // The four events are: leaving empty, the date complete, the date lost by Backspace, and
        // empty again. The last changes the emptiness alone, since the date was zero already.
        QCOMPARE(m_host->dates.size(), 4);
        // Eight digits and one Backspace alone make nine changes of the text.
        QVERIFY(m_host->changes >= 9);
    }

    void aFailingHandlerReachesCodeButIsShownForTheUser()
    {
        m_host->fail = true;
        const int changesBefore = m_host->changes;
        // A call from code gets the handler's exception itself, and nothing is shown to the user.
        QVERIFY_THROWS_EXCEPTION(Exception, m_host->date->SetText("01/01/2024"));
        QVERIFY(m_script->errors.isEmpty());
        // The failure waited for Qt's text change to return: the text is set, OnChange did
        // not run after the failure, and the edit still tells the user's own typing.
        QCOMPARE(m_host->date->Text(), QStringLiteral("01/01/2024"));
        QCOMPARE(m_host->changes, changesBefore);
        m_host->fail = false;
        m_host->date->SetFocus();
        QTRY_VERIFY(m_host->date->hasFocus());
        m_host->date->setCursorPosition(0);
        QTest::keyClick(m_host->date, Qt::Key_2);
        QCOMPARE(m_host->changes, changesBefore + 1);
        m_host->fail = true;
        QTRY_VERIFY(m_host->date->hasFocus());
        m_host->date->selectAll();
        // A key press has no calling code that could catch the exception, and it may not travel
        // through Qt's event handling, so it ends as a shown error.
        QTest::keyClick(m_host->date, Qt::Key_Delete);
        QCOMPARE(m_script->errorTexts(), QStringList{"handler failed"});
    }

    void validDateShowsInItsColour()
    {
        TDateEditPlus *edit = m_host->date;
        const QColor normal = QApplication::palette(edit).color(QPalette::Active, QPalette::Text);
        edit->SetValidDateColor(QColor(Qt::blue));
        // The year is unfinished, so the text keeps the ordinary colour.
        edit->SetText("12/05/20");
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), normal);
        edit->SetText("12/05/2024");
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::blue));
        // The new colour must take effect at once, without another change of the text.
        edit->SetValidDateColor(QColor(Qt::darkGreen));
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), QColor(Qt::darkGreen));
    }

    void calendarButtonWritesThePickedDate()
    {
        TDateEditPlus *edit = m_host->date;
        edit->SetText("10/03/2024");
        // SetText has just recorded an event; cleared here, the list shows what the calendar alone
        // causes.
        m_host->dates.clear();
        const QList<QAction *> actions = edit->actions();
        QCOMPARE(actions.size(), 1);
        QVERIFY(!actions.first()->icon().isNull());
        actions.first()->trigger();
        QCalendarWidget *calendar = edit->calendar();
        QVERIFY(calendar);
        QVERIFY(calendar->isVisible());
        QCOMPARE(calendar->selectedDate(), QDate(2024, 3, 10));
        // The keys must go to the widget inside the calendar that takes the focus, and it gets it
        // a moment after opening.
        QTRY_VERIFY(QApplication::focusWidget() &&
                    calendar->isAncestorOf(QApplication::focusWidget()));
        // A day on, a week on, two days back, then Enter, as the user would.
        QWidget *grid = QApplication::focusWidget();
        QTest::keyClick(grid, Qt::Key_Right);
        QTest::keyClick(grid, Qt::Key_Down);
        QTest::keyClick(grid, Qt::Key_Left);
        QTest::keyClick(grid, Qt::Key_Left);
        QTest::keyClick(grid, Qt::Key_Return);
        // 10 + 1 + 7 - 2 = 16.
        QCOMPARE(edit->Text(), QString("16/03/2024"));
        QVERIFY(!calendar->isVisible());
        // Moving through the grid wrote nothing; the single event came with Enter.
        QCOMPARE(m_host->dates, QList<QDateTime>{QDateTime(QDate(2024, 3, 16), QTime(0, 0))});
    }

    void lookupButtonResolvesItsEditByName()
    {
        QCOMPARE(m_host->lookup->Associate(), m_host->code);
        m_host->lookup->SetAssociate(m_host->date);
        QCOMPARE(m_host->lookup->Associate(), static_cast<TEdit *>(m_host->date));
        // Associating by pointer also updates the name that the property holds.
        QCOMPARE(m_host->lookup->property("Associate").toString(), QString("date"));

        TBtnPesquisa orphan(m_host);
        orphan.setObjectName("orphan");
        QVERIFY(orphan.Associate() == nullptr);
        // Setting an unknown name is accepted; the failure comes when the button looks for the
        // edit.
        orphan.setProperty("Associate", QStringLiteral("noSuchEdit"));
        try {
            orphan.Associate();
            QFAIL("an unknown edit was accepted");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains("noSuchEdit"), qPrintable(e.Message()));
        }
    }

    void flatButtonSplitsItsGlyphAndCanHideItsHint()
    {
        // The glyph is two pictures of 16 by 16 side by side, the left for the normal state and
        // the right for the disabled one. The red and grey halves show which was used.
        QPixmap strip(32, 16);
        strip.fill(Qt::red);
        {
            QPainter p(&strip);
            p.fillRect(16, 0, 16, 16, Qt::gray);
        }
        m_host->flat->SetGlyph(strip);
        const QImage normal = m_host->flat->icon().pixmap(16, 16, QIcon::Normal).toImage();
        const QImage disabled = m_host->flat->icon().pixmap(16, 16, QIcon::Disabled).toImage();
        QCOMPARE(normal.pixelColor(8, 8), QColor(Qt::red));
        QCOMPARE(disabled.pixelColor(8, 8), QColor(Qt::gray));
        QVERIFY(m_host->flat->Flat());

        m_host->flat->SetHint("Pesquisar");
        m_host->flat->SetShowHint(false);
        // The event is sent directly, so the test need not rest the mouse on the button and wait.
        QHelpEvent hidden(QEvent::ToolTip, QPoint(5, 5), m_host->flat->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(m_host->flat, &hidden);
        QVERIFY(!QToolTip::isVisible());
        m_host->flat->SetShowHint(true);
        QHelpEvent shown(QEvent::ToolTip, QPoint(5, 5), m_host->flat->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(m_host->flat, &shown);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QString("Pesquisar"));
        // A tip left open would still be visible to a later test.
        QToolTip::hideText();
    }

private:
    vcl::ScriptedInteraction *m_script = nullptr;
    ControlHost *m_host = nullptr;
};

QPA_GUI_TEST_MAIN(tst_LibControls)
#include "tst_libcontrols.moc"
