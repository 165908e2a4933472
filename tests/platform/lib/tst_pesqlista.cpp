// The library's list picker: what it offers the user, what it writes into the code list,
// and the real dialog driven with the keyboard.
#include "common/testsupport.h"

#include "data/lookupqueries.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/pesqlista.h"
#include "platform/vcl/picklist.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>
#include <QToolTip>

#include <memory>

using vcl::ScriptedInteraction;

namespace {

// Five rows keyed by a hidden code, with a marker column in front as the suite's server
// lists have.
struct Lookup
{
    // The dataset, the data source and the fields are children of this object and go with it.
    // Members are initialised in the order they are declared, so it must stay above the two that
    // call owner.get().
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    TClientDataSet *dataSet = new TClientDataSet(owner.get());
    TDataSource *source = new TDataSource(owner.get());

    // Without the marker the dataset has no IDMARCADO field, as with a list that does not come
    // with a marker column. The fill routines need no change for this.
    explicit Lookup(bool marker = true)
    {
        dataSet->setObjectName("cdsLookup");
        // The test of a closed dataset looks for this name in the exception's message.
        source->setObjectName("dtsLookup__");
        // An empty label or a width of 0 leaves the choice to the field: the caption is then the
        // field name and the width its size. IDMARCADO is thus offered with its own name and width
        // 1, NMITEM with width 30, and CDSHOWN with the 9 given here.
        struct Def
        {
            const char *name;
            const char *label;
            int size;
            int width;
            bool visible;
        };
        // The key is hidden, so the picker must collect a value it does not show as a column.
        QList<Def> defs = {{"CDKEY", "", 3, 0, false},
                           {"NMITEM", "Nome", 30, 0, true},
                           {"CDSHOWN", "Código", 6, 9, true}};
        if (marker)
            defs.prepend({"IDMARCADO", "", 1, 0, true});
        for (const Def &d : defs) {
            auto *f = new TStringField(owner.get());
            f->SetFieldName(d.name);
            f->SetDisplayLabel(QString::fromUtf8(d.label));
            f->SetSize(d.size);
            f->SetDisplayWidth(d.width);
            f->SetVisible(d.visible);
            // Joining the dataset in this loop's order sets the field order, and the picker's
            // columns follow it.
            f->SetDataSet(dataSet);
        }
        source->SetDataSet(dataSet);
    }

    // One row per name, keyed C01, C02, ... with the shown code S1, S2, ...
    void fillNames(const QStringList &names)
    {
        QJsonArray fields;
        for (const char *name : {"IDMARCADO", "CDKEY", "NMITEM", "CDSHOWN"})
            fields.append(QJsonObject{{"name", name}, {"type", "string"}});
        QJsonArray data;
        // The number is padded to two digits, so row 3 gets C03 and keys sort like their rows up
        // to row 99.
        for (int r = 1; r <= names.size(); ++r)
            data.append(QJsonArray{"N", QString("C%1").arg(r, 2, 10, QChar('0')), names.at(r - 1),
                                   QString("S%1").arg(r)});
        dataSet->SetData(QJsonObject{{"fields", fields}, {"rows", data}});
    }

    // One row per key, in the order given.
    void fillKeys(const QStringList &keys)
    {
        QJsonArray fields;
        for (const char *name : {"IDMARCADO", "CDKEY", "NMITEM", "CDSHOWN"})
            fields.append(QJsonObject{{"name", name}, {"type", "string"}});
        QJsonArray data;
        // The shown code is the first six characters of the key, which is the size of its field.
        for (const QString &key : keys)
            data.append(QJsonArray{"N", key, QString("Item ") + key, key.left(6)});
        dataSet->SetData(QJsonObject{{"fields", fields}, {"rows", data}});
    }

    // With 0 rows the dataset is open and empty. That differs from a Lookup never filled, whose
    // dataset is closed and is refused by the picker.
    void fill(int rows)
    {
        QJsonArray fields;
        for (const char *name : {"IDMARCADO", "CDKEY", "NMITEM", "CDSHOWN"})
            fields.append(QJsonObject{{"name", name}, {"type", "string"}});
        QJsonArray data;
        for (int r = 1; r <= rows; ++r)
            data.append(QJsonArray{"N", QString("C%1").arg(r, 2, 10, QChar('0')),
                                   QString("Item %1").arg(r), QString("S%1").arg(r)});
        dataSet->SetData(QJsonObject{{"fields", fields}, {"rows", data}});
    }
};

// Must build the keys just as fill does, since tests compare the two.
QStringList keysOf(int rows)
{
    QStringList keys;
    for (int r = 1; r <= rows; ++r)
        keys << QString("C%1").arg(r, 2, 10, QChar('0'));
    return keys;
}

} // namespace

// The position gives the key: C01 João, C02 JOANA, C03 Márcia, C04 Mario, C05 Conceição, C06 Jose
// Mário. The expected lists of the search, sorting and paste tests rest on this order and on the
// mix of accents and letter case, so a name changed or moved here changes them all.
const QStringList kNames = {"João Silva", "JOANA Prado",     "Márcia Reis",
                            "Mario Luz",  "Conceição Alves", "Jose Mário"};

// The keys of the rows a picker's table shows, in their order.
QStringList shownKeys(QDialog *dialog)
{
    // A filter or a sort makes the table's rows differ from the rows of the dataset, so each is
    // translated with sourceRow before its key is read. Without a table or the expected model the
    // result is empty.
    QStringList keys;
    auto *table = dialog->findChild<QTableView *>("pickTable");
    auto *list = table ? qobject_cast<vcl::PickList *>(table->model()) : nullptr;
    for (int r = 0; list && r < list->rowCount(); ++r)
        keys << list->keyAt(list->sourceRow(r));
    return keys;
}

// The picker is tested in two ways. With the script in place, PesquisaLista opens no window and
// takes its answer from a queue; with QtInteraction it opens the real dialog, and scheduleDialog
// works it from inside. A test that switches to QtInteraction takes its results from the dialog
// and the returned list, not from script.
class tst_Pesqlista : public QObject
{
    Q_OBJECT

    ScriptedInteraction *script = nullptr;

    // Runs steps on the picker dialog once it shows: a key name ("Space", "Down", "Enter",
    // "Esc") sent to the focused control, or "click:<button>". inspect sees the dialog
    // before each step. A dialog still open afterwards is closed and reported.
    void scheduleDialog(const QStringList &steps,
                        std::function<void(QDialog *, int step)> inspect = {})
    {
        // Shared between the queued steps and the test, because the steps run after this method
        // has returned and the test reads the text after the dialog has closed.
        auto failure = std::make_shared<QString>();
        m_dialogFailure = failure;
        // PesquisaLista does not return until its modal dialog closes, so the steps must be queued
        // before it is called and run inside the dialog's own event loop. The test's locals that
        // inspect captures by reference are still alive then.
        QTimer::singleShot(0, this, [steps, inspect, failure] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                *failure = "no modal dialog";
                return;
            }
            // keys go where the user's would: to the focused control of the active dialog
            if (!QTest::qWaitForWindowActive(dialog) || !QTest::qWaitFor([dialog] {
                    return QApplication::focusWidget() &&
                           QApplication::focusWidget()->window() == dialog;
                }))
                *failure = "the dialog never took the focus;";
            static const QMap<QString, Qt::Key> keys = {
                {"Space", Qt::Key_Space},   {"Down", Qt::Key_Down},    {"Up", Qt::Key_Up},
                {"Right", Qt::Key_Right},   {"Enter", Qt::Key_Return}, {"Esc", Qt::Key_Escape},
                {"Tab", Qt::Key_Tab},       {"Home", Qt::Key_Home},    {"End", Qt::Key_End},
                {"PgDn", Qt::Key_PageDown}, {"PgUp", Qt::Key_PageUp}};
            // A step that closes the dialog, such as Enter, ends the loop, and steps left over are
            // not run.
            for (int i = 0; i < steps.size() && dialog->isVisible(); ++i) {
                const QString &step = steps.at(i);
                // At step i inspect sees what step i - 1 left behind, and it is not called after
                // the last step. A test that wants to look at the outcome of a step therefore puts
                // another one, such as Enter or Esc, behind it.
                if (inspect)
                    inspect(dialog, i);
                auto *table = dialog->findChild<QTableView *>("pickTable");
                if (step.startsWith("text:")) {
                    // typed key by key; a letter beyond ASCII comes as its text
                    for (const QChar ch : step.mid(5)) {
                        // Asked for again at each character, so the typing follows the focus if a
                        // key moves it.
                        QWidget *target = QApplication::focusWidget();
                        // QTest::keyClick takes a plain char, which cannot hold a letter such as
                        // á. Such a letter is sent as a key press that carries its text.
                        if (ch.unicode() < 128) {
                            QTest::keyClick(target, char(ch.unicode()));
                        } else {
                            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier,
                                            QString(ch));
                            QApplication::sendEvent(target, &press);
                        }
                    }
                } else if (step == "Ctrl+V") {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
                } else if (step.startsWith("header:") && table) {
                    // a click on the caption of a column
                    QHeaderView *header = table->horizontalHeader();
                    // "header:1" clicks the second column. The click lands in the middle of the
                    // caption, away from the edges, where a header takes the mouse for resizing.
                    const int section = step.mid(7).toInt();
                    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                                      QPoint(header->sectionViewportPosition(section) +
                                                 header->sectionSize(section) / 2,
                                             header->height() / 2));
                } else if (step.startsWith("check:")) {
                    auto *box = dialog->findChild<QAbstractButton *>(step.mid(6));
                    if (!box) {
                        *failure = "no check box " + step;
                        break;
                    }
                    // Clicks near the left edge, where the mark is. A check box reacts on its mark
                    // and label only, so the middle of one stretched by its layout might miss.
                    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
                } else if (step.startsWith("click:")) {
                    auto *button = dialog->findChild<QAbstractButton *>(step.mid(6));
                    if (!button) {
                        *failure = "no button " + step;
                        break;
                    }
                    // Needs neither mouse nor focus, and does nothing if the button is disabled.
                    button->click();
                } else {
                    QWidget *target = QApplication::focusWidget();
                    // A key sent to another window would change nothing in the dialog and leave a
                    // puzzling result, so the run stops and names the step.
                    if (!target || target->window() != dialog) {
                        *failure = "the focus is outside the dialog at " + step;
                        break;
                    }
                    QTest::keyClick(target, keys.value(step));
                }
            }
            // Without this the dialog would wait for a user and PesquisaLista would not return.
            // The text is appended so that an earlier failure, the likely cause, is kept.
            if (dialog->isVisible()) {
                *failure += " the dialog stayed open";
                dialog->reject();
            }
        });
    }
    // Set anew by each scheduleDialog; empty after the run means that all went as planned. Tests
    // check it before the picked list, since a dialog that went wrong explains a wrong list.
    std::shared_ptr<QString> m_dialogFailure;

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    // Puts the script back before every test and every data row, also after one that switched to
    // the real dialog.
    void init() { script = &ScriptedInteraction::install(); }

    void captionGivesTitleAndEmptyText_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("emptyText");
        QTest::newRow("title and empty text") << "Região|Não há região cadastrada."
                                              << "Região"
                                              << "Não há região cadastrada.";
        QTest::newRow("title alone") << "Filial"
                                     << "Filial"
                                     << "Nenhum registro.";
        // A bar with nothing behind it gives the same default text as no bar at all.
        QTest::newRow("nothing after the bar") << "Filial|"
                                               << "Filial"
                                               << "Nenhum registro.";
        QTest::newRow("only the first bar splits") << "A|b|c"
                                                   << "A"
                                                   << "b|c";
    }
    void captionGivesTitleAndEmptyText()
    {
        QFETCH(QString, caption);
        QFETCH(QString, title);
        QFETCH(QString, emptyText);
        Lookup lookup;
        lookup.fill(0);
        QString list = "_C01_";
        // a list without rows asks nothing: no answer is queued
        QVERIFY(!Pesqlista::PesquisaLista(lookup.source, "CDKEY", caption, false, list));
        // The dataset is open but empty, so the call returns false and leaves the caller's list
        // alone.
        QCOMPARE(list, QString("_C01_"));
        QCOMPARE(script->picks.size(), 1);
        const ScriptedInteraction::Pick &pick = script->picks.first();
        QCOMPARE(pick.caption, caption);
        QCOMPARE(pick.title, title);
        QCOMPARE(pick.emptyText, emptyText);
        QCOMPARE(pick.rows, 0);
    }

    void confirmedPickWritesTheKeysInRowOrder_data()
    {
        // start is the list handed in and startPicked the keys that must be ticked when the picker
        // opens. written is the value returned, true for a confirmed pick, and result is the list
        // afterwards.
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QStringList>("startPicked");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("result");
        // The answer names C03 first, and the list still follows the rows.
        QTest::newRow("two keys, given out of order")
            << "" << false << QStringList{"C03", "C01"} << QStringList{} << true << "_C01_C03_";
        QTest::newRow("one key") << "" << false << QStringList{"C05"} << QStringList{} << true
                                 << "_C05_";
        QTest::newRow("cancel keeps the list")
            << "_C02_" << true << QStringList{} << QStringList{"C02"} << false << "_C02_";
        QTest::newRow("cancel keeps an empty list")
            << "" << true << QStringList{} << QStringList{} << false << "";
        // Confirming with nothing ticked returns true and empties the list, whereas a cancel
        // returns false and keeps it.
        QTest::newRow("confirming nothing empties the list")
            << "_C02_" << false << QStringList{} << QStringList{"C02"} << true << "";
        // C99 is in the list but not among the rows, so it does not start ticked and is gone from
        // the list after confirming.
        QTest::newRow("codes of the list start picked, in row order; codes not offered go")
            << "_C04_C99_C02_" << false << QStringList{"C02", "C04"} << QStringList{"C02", "C04"}
            << true << "_C02_C04_";
        // "T" means every code. After confirming, the list spells the codes out and does not go
        // back to "T".
        QTest::newRow("all starts with every row picked")
            << "T" << false << keysOf(5) << keysOf(5) << true << "_C01_C02_C03_C04_C05_";
        // Looking for the codes as parts of the text would tick C01, which "_C011_" contains and
        // "_C0_" begins.
        QTest::newRow("a code is matched whole")
            << "_C0_C011_" << true << QStringList{} << QStringList{} << false << "_C0_C011_";
    }
    void confirmedPickWritesTheKeysInRowOrder()
    {
        QFETCH(QString, start);
        QFETCH(bool, cancel);
        QFETCH(QStringList, answer);
        QFETCH(QStringList, startPicked);
        QFETCH(bool, written);
        QFETCH(QString, result);
        Lookup lookup;
        lookup.fill(5);
        // No value means the user cancels; a value that is an empty list means the user confirms
        // nothing.
        script->pickAnswers.enqueue(cancel ? std::nullopt : std::optional<QStringList>(answer));
        QString list = start;
        QCOMPARE(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens|Nada.", false, list),
                 written);
        QCOMPARE(list, result);
        QCOMPARE(script->picks.size(), 1);
        QCOMPARE(script->picks.first().startPicked, startPicked);
        // The answer was used up, so the picker really asked.
        QVERIFY(script->pickAnswers.isEmpty());
    }

    // A scripted answer finds each code's row by its whole text, whatever its characters or
    // length, however many rows there are and in whatever order the codes come.
    void answeredCodesPickTheirRows_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("repeated and out of order")
            << keysOf(5) << QStringList{"C05", "C02", "C05", "C02"} << "_C02_C05_";
        // Near twins: two keys differ in the case of one letter, two in their last digit, and
        // "12345678" is the beginning of "123456789". A comparison that folds case or stops early
        // would tick the wrong row.
        const QStringList accented{"Ação", "ação",      "AÇÃO-000000000001", "AÇÃO-000000000002",
                                   "x",    "ÇÇÇÇÇÇÇÇÇ", "12345678",          "123456789"};
        QTest::newRow("letters beyond ASCII, keys of and past eight bytes")
            << accented << QStringList{"ÇÇÇÇÇÇÇÇÇ", "ação", "AÇÃO-000000000002", "12345678"}
            << "_ação_AÇÃO-000000000002_ÇÇÇÇÇÇÇÇÇ_12345678_";
        QStringList many;
        for (int i = 1; i <= 3000; ++i)
            many << QString("K%1").arg(i, 6, 10, QChar('0'));
        // The answer comes in reverse and the result is still expected in row order.
        QStringList reversed(many.rbegin(), many.rend());
        QTest::newRow("every row of thousands, backwards")
            << many << reversed << "_" + many.join('_') + "_";
        // Starts at index 1, so it takes K000002, K000004 and so on, 1500 keys with a gap between
        // each two.
        QStringList odd;
        for (int i = 1; i < 3000; i += 2)
            odd << many.at(i);
        QTest::newRow("every other row of thousands") << many << odd << "_" + odd.join('_') + "_";
    }
    void answeredCodesPickTheirRows()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, answer);
        QFETCH(QString, result);
        Lookup lookup;
        lookup.fillKeys(keys);
        script->pickAnswers.enqueue(answer);
        QString list;
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens|Nada.", false, list));
        QCOMPARE(list, result);
    }

    void aCodeNoRowHasIsNamed()
    {
        Lookup lookup;
        lookup.fillKeys({"Ação", "C01"});
        // A scripted answer is matched exactly, unlike the dialog's search, which ignores accents:
        // "Acao" does not stand for "Ação". The failure must name the code, so that a mistyped
        // answer can be found.
        script->pickAnswers.enqueue(QStringList{"C01", "Acao"});
        QString list;
        try {
            Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens|Nada.", false, list);
            QFAIL("a code that no row has was taken");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains("no row has the key \"Acao\""), qPrintable(e.Message()));
        }
    }

    void offersTheVisibleFieldsInFieldOrder()
    {
        Lookup lookup;
        lookup.fill(3);
        // The answer cancels, as this test is about what is offered and not about what is picked.
        script->pickAnswers.enqueue(std::nullopt);
        QString list;
        // The key field is asked for in lower case and reported below in the field's own spelling.
        Pesqlista::PesquisaLista(lookup.source, "cdkey", "Itens", false, list);
        const ScriptedInteraction::Pick &pick = script->picks.first();
        // The data source itself is the table model handed to the picker, not a copy of its rows.
        QCOMPARE(pick.model.data(), static_cast<QAbstractItemModel *>(lookup.source));
        QCOMPARE(pick.keyField, QString("CDKEY"));
        // the key is hidden and still the value collected
        QCOMPARE(pick.fields, (QStringList{"IDMARCADO", "NMITEM", "CDSHOWN"}));
        QCOMPARE(pick.labels, (QStringList{"IDMARCADO", "Nome", "Código"}));
        QCOMPARE(pick.widths, (QList<int>{1, 30, 9}));
        QCOMPARE(pick.markerColumn, 0);
        QCOMPARE(pick.rows, 3);
        QCOMPARE(pick.keys, keysOf(3));

        // Without the marker field no column is reserved for it, which is reported as -1.
        Lookup plain(false);
        plain.fill(2);
        script->pickAnswers.enqueue(std::nullopt);
        Pesqlista::PesquisaLista(plain.source, "CDKEY", "Itens", false, list);
        QCOMPARE(script->picks.last().markerColumn, -1);
        QCOMPARE(script->picks.last().labels, (QStringList{"Nome", "Código"}));
    }

    void refusesWhatItCannotShow_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no data source") << "source"
                                        << "no data source";
        QTest::newRow("dataset closed") << "closed"
                                        << "dtsLookup__ is not open";
        QTest::newRow("no such key field") << "key"
                                           << "CDNADA";
    }
    void refusesWhatItCannotShow()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        Lookup lookup;
        // A dataset that is never filled stays closed, and this is the fault wanted.
        if (fault != "closed")
            lookup.fill(2);
        QString list = "_C01_";
        try {
            Pesqlista::PesquisaLista(fault == "source" ? nullptr : lookup.source,
                                     fault == "key" ? "CDNADA" : "CDKEY", "Itens", false, list);
            QFAIL("no failure");
        } catch (const Exception &e) {
            QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
        }
        // The checks come before the picker opens: the list is untouched and no pick is recorded.
        QCOMPARE(list, QString("_C01_"));
        QVERIFY(script->picks.isEmpty());
    }

    void aRequiredPickRefusesNothing()
    {
        Lookup lookup;
        lookup.fill(2);
        // A confirmed but empty answer. With true as the fourth argument it raises an exception
        // and keeps the list; the real dialog prevents it by keeping OK disabled.
        script->pickAnswers.enqueue(QStringList{});
        QString list = "_C01_";
        QVERIFY_THROWS_EXCEPTION(
            Exception, Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", true, list));
        QCOMPARE(list, QString("_C01_"));
    }

    // A test that forgets to queue an answer must fail and not go on as if the user had cancelled.
    // The second call does have an answer, but C07 is not among the two rows.
    void aPickerWithoutAnAnswerFailsLoudly()
    {
        Lookup lookup;
        lookup.fill(2);
        QString list = "_C01_";
        QVERIFY_THROWS_EXCEPTION(
            Exception, Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        script->pickAnswers.enqueue(QStringList{"C07"});
        QVERIFY_THROWS_EXCEPTION(
            Exception, Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QCOMPARE(list, QString("_C01_"));
    }

    void codeListsSplitAndJoin_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QString>("joined");
        // "T" splits into no codes, just as an empty list does. Whoever splits a list has to tell
        // the two apart beforehand.
        QTest::newRow("all") << "T" << QStringList{} << "";
        QTest::newRow("empty") << "" << QStringList{} << "";
        QTest::newRow("two") << "_001_003_" << QStringList{"001", "003"} << "_001_003_";
        QTest::newRow("per-branch") << "_0001_" << QStringList{"0001"} << "_0001_";
        // Empty parts between underscores are dropped, so splitting and joining "__001__" gives
        // "_001_".
        QTest::newRow("blank segments") << "__001__" << QStringList{"001"} << "_001_";
    }
    void codeListsSplitAndJoin()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, codes);
        QFETCH(QString, joined);
        QCOMPARE(Pesqlista::splitCodes(list), codes);
        QCOMPARE(Pesqlista::joinCodes(codes), joined);
    }

    void theDialogIsUsedWithTheKeyboard_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("result");
        // The dialog opens with the focus in the search, hence the Tab. Space ticks C01, two steps
        // down lead to C03.
        QTest::newRow("Tab to the rows, Space ticks two, Enter confirms")
            << "" << QStringList{"Tab", "Space", "Down", "Down", "Space", "Enter"} << "_C01_C03_";
        QTest::newRow("Space works in any column of the row")
            << "" << QStringList{"Tab", "Down", "Right", "Right", "Space", "Enter"} << "_C02_";
        // The cursor starts on C04 because it is picked. Space takes its tick away, Up leads to
        // C03, and Space ticks that one.
        QTest::newRow("the cursor starts on the first picked row; Space unpicks it")
            << "_C04_" << QStringList{"Tab", "Space", "Up", "Space", "Enter"} << "_C03_";
        // The cursor moves from C01 to C03 while the focus stays in the search; Tab then goes to
        // the rows without moving it.
        QTest::newRow("Down in the search moves through the rows")
            << "" << QStringList{"Down", "Down", "Tab", "Space", "Enter"} << "_C03_";
        QTest::newRow("End goes to the last row, Home to the first")
            << "" << QStringList{"Tab", "End", "Space", "Home", "Space", "Enter"} << "_C01_C05_";
        // Five rows fit on one page, so a page down ends on C05 and a page up on C01.
        QTest::newRow("PgDn and PgUp move by a page")
            << "" << QStringList{"Tab", "PgDn", "Space", "PgUp", "Space", "Enter"} << "_C01_C05_";
        // The blank in "Item 2" belongs to the search text. If it reached the rows, it would tick
        // one.
        QTest::newRow("a space typed into the search ticks nothing")
            << "" << QStringList{"text:Item 2", "Enter"} << "";
        QTest::newRow("Esc cancels") << "_C05_" << QStringList{"Tab", "Space", "Esc"} << "_C05_";
        // Space ticks C03, but the second Esc cancels, and with that the tick is lost and the list
        // stays as given.
        QTest::newRow("the first Esc clears the search, the second cancels")
            << "_C05_" << QStringList{"text:Item 3", "Tab", "Space", "Esc", "Esc"} << "_C05_";
        // The search leaves C04 alone in view. C02, hidden by it, keeps its tick and is written
        // too.
        QTest::newRow("Enter confirms from the search")
            << "_C02_" << QStringList{"text:item 4", "Tab", "Space", "Enter"} << "_C02_C04_";
        QTest::newRow("Marcar todos picks every row")
            << "" << QStringList{"click:pickAll", "Enter"} << "_C01_C02_C03_C04_C05_";
        QTest::newRow("Desmarcar todos unpicks every row")
            << "_C01_C02_" << QStringList{"click:pickNone", "Enter"} << "";
        QTest::newRow("Cancel button")
            << "_C01_" << QStringList{"click:pickAll", "click:pickCancel"} << "_C01_";
    }
    void theDialogIsUsedWithTheKeyboard()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(QString, result);
        // Replaces the script by the real dialog until init installs the script again.
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fill(5);
        QStringList headers;
        int rows = 0;
        QString focus;
        scheduleDialog(steps, [&](QDialog *dialog, int step) {
            auto *table = dialog->findChild<QTableView *>("pickTable");
            // Before the first key: the captions, the row count and the focus are those the dialog
            // opens with.
            if (step != 0 || !table)
                return;
            for (int c = 0; c < table->model()->columnCount(); ++c)
                headers << table->model()->headerData(c, Qt::Horizontal).toString();
            rows = table->model()->rowCount();
            focus = QApplication::focusWidget()->objectName();
        });
        QString list = start;
        Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens|Nada.", false, list);
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QCOMPARE(list, result);
        // the check marks take the marker column's place, under a check-mark caption
        QCOMPARE(headers, (QStringList{"\u2713", "Nome", "Código"}));
        QCOMPARE(rows, 5);
        QCOMPARE(focus, QString("pickSearch"));
    }

    // The keys expected follow from the order of kNames; "MARIO", for one, is in Mario Luz and in
    // Jose Mário, hence C04 and C06.
    void theSearchFindsByCodeOrNameLetterCaseAndAccentsAside_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("no accent finds the accented") << "joao" << QStringList{"C01"};
        QTest::newRow("upper case finds lower") << "MARIO" << QStringList{"C04", "C06"};
        // An accent in the search does not narrow it: "már" finds Mario as well as Márcia and
        // Mário.
        QTest::newRow("an accent typed finds the plain")
            << "már" << QStringList{"C03", "C04", "C06"};
        QTest::newRow("cedilla and tilde") << "conceicao" << QStringList{"C05"};
        // The key column is not shown, yet its codes can be searched.
        QTest::newRow("the hidden key") << "c02" << QStringList{"C02"};
        QTest::newRow("a shown code") << "s3" << QStringList{"C03"};
        QTest::newRow("blanks around are no part of it") << "  joana " << QStringList{"C02"};
        QTest::newRow("nothing found") << "xyz" << QStringList{};
    }
    void theSearchFindsByCodeOrNameLetterCaseAndAccentsAside()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fillNames(kNames);
        QStringList seen;
        QString count;
        scheduleDialog({"text:" + typed, "click:pickAll", "Enter"}, [&](QDialog *dialog, int step) {
            // Step 1 comes after the typing and before "click:pickAll", so the rows are filtered
            // and none is ticked yet.
            if (step == 1) {
                seen = shownKeys(dialog);
                count = dialog->findChild<QLabel *>("pickCount")->text();
            }
        });
        QString list;
        // Confirming returns true even in the row that finds nothing, where the list stays empty.
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QCOMPARE(seen, shown);
        // the count tells what the search found beside what is ticked
        QCOMPARE(count, QString("%1 %2 · 0 de 6 marcados")
                            .arg(shown.size())
                            .arg(shown.size() == 1 ? "encontrado" : "encontrados"));
        // ticking every row shown ticked those found and no other
        QCOMPARE(list, Pesqlista::joinCodes(shown));
    }

    void tickingEveryRowShownKeepsTheRowsHidden_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("result");
        // "mar" shows C03, C04 and C06, and these get ticked. C02 is not in view and keeps the
        // tick it started with.
        QTest::newRow("mark all of a search, then the search cleared")
            << "_C02_" << QStringList{"text:mar", "click:pickAll", "Esc", "Enter"}
            << "_C02_C03_C04_C06_";
        // "jo" shows João, JOANA and Jose, which are C01, C02 and C06. They lose their ticks and
        // the other three keep theirs.
        QTest::newRow("unmark all of a search leaves the rest ticked")
            << "T" << QStringList{"text:jo", "click:pickNone", "Esc", "Enter"} << "_C03_C04_C05_";
        // With the ticked rows alone in view, unmarking all of them empties the list. The call
        // still counts as confirmed.
        QTest::newRow("only the ticked ones, then unmark them all")
            << "_C01_C05_" << QStringList{"check:pickOnlyTicked", "click:pickNone", "Enter"} << "";
    }
    void tickingEveryRowShownKeepsTheRowsHidden()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(QString, result);
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fillNames(kNames);
        scheduleDialog(steps);
        QString list = start;
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QCOMPARE(list, result);
    }

    void onlyTheTickedShowsThemAndTheCountStaysInView()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fillNames(kNames);
        QList<QStringList> shown;
        QStringList counts;
        // Seven steps give seven entries in shown and counts, each taken before its step runs.
        scheduleDialog({"check:pickOnlyTicked", "text:j", "Esc", "check:pickOnlyTicked", "Tab",
                        "Space", "Enter"},
                       [&](QDialog *dialog, int) {
                           shown << shownKeys(dialog);
                           counts << dialog->findChild<QLabel *>("pickCount")->text();
                       });
        // The codes are given out of order; view and result both follow the rows.
        QString list = "_C06_C03_C01_";
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        const QStringList all{"C01", "C02", "C03", "C04", "C05", "C06"};
        // First all rows, then the three ticked ones, then of these the two with a "j", João and
        // Jose. Esc clears the search but leaves the ticked-only view on, so the three come back.
        // The last three entries follow the second click on the check box and show every row.
        QCOMPARE(
            shown,
            (QList<QStringList>{
                all, {"C01", "C03", "C06"}, {"C01", "C06"}, {"C01", "C03", "C06"}, all, all, all}));
        // With no search and no restriction to ticked rows, the text gives the ticks alone,
        // without a number found.
        QCOMPARE(counts.first(), QString("3 de 6 marcados"));
        // Space on the first row took its tick away
        QCOMPARE(list, QString("_C03_C06_"));
    }

    void pastedCodesAreTickedAndTheUnknownListedOnce_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("fromTheRows");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("result");
        // A bare line feed and a carriage return with line feed both end a code.
        QTest::newRow("one a line, from the rows") << "C02\nC05\r\n"
                                                   << true << "2 códigos marcados."
                                                   << "_C02_C05_";
        // C01 is pasted twice and counted once, so two codes are found. The unknown ones are
        // listed in the order they came.
        QTest::newRow("commas, semicolons and blanks, unknown ones listed")
            << "C01, C09;X1  C03\tC01" << true << "2 códigos marcados. Não encontrados (2): C09, X1"
            << "_C01_C03_";
        QTest::newRow("a spreadsheet's row and column, tabs and line ends")
            << "C01\tC02\tC03\r\nC05\r\n"
            << true << "4 códigos marcados."
            << "_C01_C02_C03_C05_";
        // The message names the first 20 of the 25 unknown codes and counts the other 5, which
        // keeps it short however much is pasted.
        QString many;
        for (int i = 1; i <= 25; ++i)
            many += QString("Z%1\n").arg(i);
        QTest::newRow("of many unknown ones the first are named")
            << many + "C06" << true
            << "1 código marcado. Não encontrados (25): Z1, Z2, Z3, Z4, Z5, Z6, Z7, Z8, Z9, Z10, "
               "Z11, Z12, Z13, Z14, Z15, Z16, Z17, Z18, Z19, Z20 e mais 5"
            << "_C06_";
        // Several codes pasted into the search are ticked like those pasted into the rows and are
        // not used as search text.
        QTest::newRow("several codes into the search are codes too")
            << "C04;C06" << false << "2 códigos marcados."
            << "_C04_C06_";
        QTest::newRow("nothing but unknown codes")
            << "Z1 Z2" << true << "0 códigos marcados. Não encontrados (2): Z1, Z2"
            << "";
    }
    void pastedCodesAreTickedAndTheUnknownListedOnce()
    {
        QFETCH(QString, clipboard);
        QFETCH(bool, fromTheRows);
        QFETCH(QString, message);
        QFETCH(QString, result);
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fillNames(kNames);
        QGuiApplication::clipboard()->setText(clipboard);
        QString shownMessage, searchText;
        // The dialog opens in the search, so pasting there needs no Tab.
        QStringList steps =
            fromTheRows ? QStringList{"Tab", "Ctrl+V", "Enter"} : QStringList{"Ctrl+V", "Enter"};
        scheduleDialog(steps, [&](QDialog *dialog, int step) {
            // The last step is Enter, so this reads the message while the pasted codes are ticked
            // and the dialog is still open.
            if (step == steps.size() - 1) {
                shownMessage = dialog->findChild<QLabel *>("pickMessage")->text();
                searchText = dialog->findChild<QLineEdit *>("pickSearch")->text();
            }
        });
        QString list;
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QCOMPARE(shownMessage, message);
        // The paste must leave nothing in the search; text there would filter the rows.
        QCOMPARE(searchText, QString());
        QCOMPARE(list, result);
    }

    void aSingleWordPastedIntoTheSearchIsSearched()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fillNames(kNames);
        // One word without a separator is taken as search text, and it finds Márcia Reis, C03.
        QGuiApplication::clipboard()->setText("reis");
        QStringList shown;
        // The first Esc clears the search and the second cancels, which is why the call returns
        // false and the list is kept.
        scheduleDialog({"Ctrl+V", "Esc", "Esc"}, [&](QDialog *dialog, int step) {
            if (step == 1)
                shown = shownKeys(dialog);
        });
        QString list = "_C01_";
        QVERIFY(!Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QCOMPARE(shown, QStringList{"C03"});
        QCOMPARE(list, QString("_C01_"));
    }

    void aClickOnACaptionSorts()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fillNames(kNames);
        QList<QStringList> orders;
        // column 1 is "Nome"; the third click on the check column puts the ticked first
        QStringList focus;
        scheduleDialog({"header:1", "header:1", "header:0", "Tab", "Home", "Space", "Enter"},
                       [&](QDialog *dialog, int step) {
                           // Steps 1 to 3 each follow a click on a caption: names ascending, names
                           // descending, ticked rows first.
                           if (step >= 1 && step <= 3)
                               orders << shownKeys(dialog);
                           focus << QApplication::focusWidget()->objectName();
                       });
        QString list = "_C04_";
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        // by name, accents aside: Conceição, JOANA, João, Jose, Márcia, Mario
        QCOMPARE(orders.value(0), (QStringList{"C05", "C02", "C01", "C06", "C03", "C04"}));
        // The second click on the same caption gives the exact reverse.
        QCOMPARE(orders.value(1), (QStringList{"C04", "C03", "C06", "C01", "C02", "C05"}));
        // Only the first row is checked, since the order of the unticked rows among themselves is
        // not what this test is about.
        QCOMPARE(orders.value(2).first(), QString("C04"));
        // a click on a caption leaves the keyboard in the search
        QCOMPARE(focus.mid(0, 4),
                 (QStringList{"pickSearch", "pickSearch", "pickSearch", "pickSearch"}));
        // Home went to the first row shown, the ticked one, and Space unticked it
        QCOMPARE(list, QString(""));
    }

    void columnsFitTheirTextsAndACutTextTellsItselfWhole()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        const QString longName = "Distribuidora de Alimentos Nacional do Centro-Oeste Brasileiro "
                                 "e Comércio de Produtos de Limpeza Ltda";
        lookup.fillNames({"Ana", longName});
        // Both start as false and shortTip as a text no tooltip has, so a check inside the dialog
        // that ends early makes the test fail.
        bool codeFits = false, captionFits = false;
        QString tip, shortTip = "none";
        scheduleDialog({"Esc"}, [&](QDialog *dialog, int) {
            auto *table = dialog->findChild<QTableView *>("pickTable");
            const QFontMetrics fm = table->fontMetrics();
            // "Código" is the third column: its texts and caption are whole
            codeFits = table->columnWidth(2) >= fm.horizontalAdvance("S2") &&
                       table->columnWidth(2) >=
                           table->horizontalHeader()->fontMetrics().horizontalAdvance("Código");
            captionFits = table->columnWidth(0) >=
                          table->horizontalHeader()->fontMetrics().horizontalAdvance("\u2713");
            // narrow the name column so both names are cut, then ask for each tooltip
            table->setColumnWidth(1, fm.horizontalAdvance("Ana") + 4);
            // A stretched last column takes the space left over and would override the width set
            // for it on the next line.
            table->horizontalHeader()->setStretchLastSection(false);
            table->setColumnWidth(2, 40);
            // Sends the tooltip event to the middle of a name cell, as if the mouse rested there,
            // and returns the text shown, or empty text if no tip appears.
            const auto tipAt = [table](int row) {
                const QRect cell = table->visualRect(table->model()->index(row, 1));
                QHelpEvent help(QEvent::ToolTip, cell.center(),
                                table->viewport()->mapToGlobal(cell.center()));
                QApplication::sendEvent(table->viewport(), &help);
                return QToolTip::isVisible() ? QToolTip::text() : QString();
            };
            tip = tipAt(1);
            QToolTip::hideText();
            // A tooltip disappears with a delay. Without the wait the long name's tip could still
            // be visible and be taken for that of the short one.
            if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
                return;
            // 40 pixels more than the text leave room for the cell's margins, so "Ana" is no
            // longer cut.
            table->setColumnWidth(1, fm.horizontalAdvance("Ana") + 40);
            shortTip = tipAt(0);
        });
        QString list;
        Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, list);
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QVERIFY(codeFits);
        QVERIFY(captionFits);
        QCOMPARE(tip, longName);
        // a text shown whole needs no tooltip
        QCOMPARE(shortTip, QString());
    }

    void aLongLookupOpensBeforeItsLastRowsAreReadAndPicksThemToo_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("picked");
        QTest::addColumn<QString>("lastCode");
        // Product 299 lies beyond the rows read when the dialog opens. Its code must not be
        // dropped as unknown just because its row has not been read yet.
        QTest::newRow("a code of a row not read at the start stays picked")
            << "_0000000299_" << QStringList{"Enter"} << 1 << "0000000299";
        // "T" has to cover the rows still to come: the list written names all 300 codes.
        QTest::newRow("all stays all") << "T" << QStringList{"Enter"} << 300 << "";
        QTest::newRow("mark all before the rest came")
            << "" << QStringList{"click:pickAll", "Enter"} << 300 << "";
        // The code is not among the first rows, so the paste can find it only once the others have
        // been read.
        QTest::newRow("paste of a code the first rows lack")
            << "" << QStringList{"Tab", "Ctrl+V", "Enter"} << 1 << "0000000300";
    }
    void aLongLookupOpensBeforeItsLastRowsAreReadAndPicksThemToo()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, steps);
        QFETCH(int, picked);
        QFETCH(QString, lastCode);
        testsupport::SuiteFixture suite; // the small demo database: 300 products
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QObject owner;
        auto *query = new TADOIBQuery(&owner);
        query->SQL() << "SELECT CDPRODUTO, NMPRODUTO FROM PRODUTO ORDER BY CDPRODUTO";
        auto *source = new TDataSource(&owner);
        source->SetDataSet(query->Query());
        query->Open();
        // Set for every data row, though only the paste row uses it.
        QGuiApplication::clipboard()->setText("0000000300");
        int rowsAtOpen = 0;
        scheduleDialog(steps, [&](QDialog *dialog, int step) {
            if (step == 0)
                rowsAtOpen = dialog->findChild<QTableView *>("pickTable")->model()->rowCount();
        });
        QString list = start;
        QVERIFY(Pesqlista::PesquisaLista(source, "CDPRODUTO", "Produto", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        // The dialog opens with the first portion of rows alone and does not wait for the whole
        // result.
        QCOMPARE(rowsAtOpen, TADOIBQuery::kFirstRows);
        const QStringList codes = Pesqlista::splitCodes(list);
        QCOMPARE(codes.size(), picked);
        // Rows of the table that expect all products leave lastCode empty; their last code must
        // then be that of product 300.
        if (!lastCode.isEmpty())
            QCOMPARE(codes.last(), lastCode);
        else
            QCOMPARE(codes.last(), QString("0000000300"));
        // The query is closed before its connection, and both before the locals they depend on are
        // destroyed.
        query->Close();
        dtmDBGeral->Close();
    }

    void aReadFailingHalfwayKeepsTheRowsReadAndTellsTheUser()
    {
        testsupport::SuiteFixture suite;
        QObject owner;
        auto *query = new TADOIBQuery(&owner);
        query->setObjectName("qryFalha");
        // SQLite refuses abs() of the lowest integer: the rows after the hundredth fail
        query->SQL() << "SELECT CDPRODUTO, CASE WHEN CDPRODUTO > '0000000100' THEN "
                        "abs(-9223372036854775807 - 1) ELSE 0 END AS X FROM PRODUTO "
                        "ORDER BY CDPRODUTO";
        auto *source = new TDataSource(&owner);
        source->SetDataSet(query->Query());
        query->Open();
        // The first portion was read without meeting the failing rows, so there must be more to
        // fetch.
        QVERIFY(source->canFetchMore());
        // a view's fetch lets no failure through Qt's event handling
        while (source->canFetchMore())
            source->fetchMore();
        // The rows before the failure stay. After it canFetchMore has to turn false, or the loop
        // above would not end.
        QCOMPARE(source->rowCount(), 100);
        // The error is shown a little after the failed fetch, so the check waits for it. One
        // failure gives one message, and the message names the query.
        QTRY_COMPARE(script->errors.size(), 1);
        QVERIFY2(script->errors.first().text.contains("qryFalha"),
                 qPrintable(script->errors.first().text));
        // whoever reads the rows in code meets the failure itself
        query->Close();
        query->Open();
        // Counting the records needs every row, so this call reads on to the failing one and gets
        // the exception itself.
        QVERIFY_THROWS_EXCEPTION(Exception, query->Query()->RecordCount());
        QCOMPARE(query->Query()->fetchedCount(), 100);
        query->Close();
        dtmDBGeral->Close();
    }

    // A code finds its row as people write it: the key with or without its zeros, the
    // CNPJ/CPF of a shown column with or without its punctuation and the zeros a spreadsheet
    // drops from a number.
    void aPastedCodeFindsItsRowAsPeopleWriteIt_data()
    {
        // found counts the codes recognised, while picked lists the rows ticked; the two can
        // differ when two codes mean the same row.
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<int>("found");
        QTest::addColumn<QStringList>("unknown");
        const QString k1 = "000000000000000000001", k2 = "000000000000000000002",
                      k12 = "000000000000000000012";
        QTest::newRow("the key as it is") << k2 << "_" + k2 + "_" << 1 << QStringList{};
        // Leading zeros do not count: "12" stands for the long key that ends in 12, not for those
        // ending in 1 or 2.
        QTest::newRow("a key without its zeros") << "12"
                                                 << "_" + k12 + "_" << 1 << QStringList{};
        QTest::newRow("a key with more zeros") << "00000000000000000000002"
                                               << "_" + k2 + "_" << 1 << QStringList{};
        QTest::newRow("a CNPJ as written") << "12.345.678/0001-95"
                                           << "_" + k1 + "_" << 1 << QStringList{};
        QTest::newRow("a CNPJ as digits") << "12345678000195"
                                          << "_" + k1 + "_" << 1 << QStringList{};
        QTest::newRow("a CPF as written") << "012.345.678-90"
                                          << "_" + k12 + "_" << 1 << QStringList{};
        // The digits of 012.345.678-90 are 01234567890; read as a number they lose the first zero.
        QTest::newRow("a CPF whose leading zero a spreadsheet dropped")
            << "1234567890"
            << "_" + k12 + "_" << 1 << QStringList{};
        // The second row's 00.987.654/0001-10 has the digits 00987654000110, which as a number
        // lose two zeros.
        QTest::newRow("a CNPJ whose leading zeros a spreadsheet dropped")
            << "987654000110"
            << "_" + k2 + "_" << 1 << QStringList{};
        // The CNPJ and the key 1 both lead to the first row, so three codes are found and two rows
        // are ticked.
        QTest::newRow("a row of a spreadsheet: CNPJ, code and a text key")
            << "12345678000195\t1\tABC"
            << "_" + k1 + "_ABC_" << 3 << QStringList{};
        // Semicolon and comma separate codes, while the dots, slash and hyphen within a CNPJ do
        // not. The unknown ones come back as they were written.
        QTest::newRow("unknown ones, a CNPJ among them")
            << "99.999.999/9999-99;77,xyz;12.345.678/0001-95"
            << "_" + k1 + "_" << 1 << QStringList{"99.999.999/9999-99", "77", "xyz"};
        QTest::newRow("a key's text needs its letter case") << "abc"
                                                            << "" << 0 << QStringList{"abc"};
        QTest::newRow("a CNPJ written with a zero missing is no CNPJ")
            << "1.234.567/0001-95"
            << "" << 0 << QStringList{"1.234.567/0001-95"};
    }
    void aPastedCodeFindsItsRowAsPeopleWriteIt()
    {
        QFETCH(QString, clipboard);
        QFETCH(QString, picked);
        QFETCH(int, found);
        QFETCH(QStringList, unknown);
        QObject owner;
        auto *dataSet = new TClientDataSet(&owner);
        auto *source = new TDataSource(&owner);
        dataSet->setObjectName("cdsForn");
        source->setObjectName("dtsForn__");
        // The key is hidden and the other two columns are shown, so the CNPJ or CPF is found in a
        // shown column and the code in the hidden one.
        for (const auto &[name, visible] :
             {std::pair{"CDKEY", false}, std::pair{"NRINS", true}, std::pair{"NMITEM", true}}) {
            auto *f = new TStringField(&owner);
            f->SetFieldName(name);
            // The long keys have 21 characters.
            f->SetSize(21);
            f->SetVisible(visible);
            f->SetDataSet(dataSet);
        }
        source->SetDataSet(dataSet);
        QJsonArray fields;
        for (const char *name : {"CDKEY", "NRINS", "NMITEM"})
            fields.append(QJsonObject{{"name", name}, {"type", "string"}});
        const QJsonArray rows = {
            QJsonArray{"000000000000000000001", "12.345.678/0001-95", "Alfa Ltda"},
            QJsonArray{"000000000000000000002", "00.987.654/0001-10", "Beta S.A."},
            QJsonArray{"000000000000000000012", "012.345.678-90", "Gama da Silva"},
            QJsonArray{"ABC", "", "Delta"}};
        dataSet->SetData(QJsonObject{{"fields", fields}, {"rows", rows}});
        vcl::PickList::PasteResult result;
        // The action works on the picker's list as a user would on the dialog; returning true
        // confirms and false cancels. It runs inside PesquisaLista, so result is filled when that
        // call returns.
        script->pickActions.enqueue([&](vcl::PickList &list) {
            result = list.paste(clipboard);
            return true;
        });
        QString list;
        QVERIFY(Pesqlista::PesquisaLista(source, "CDKEY", "Fornecedor", false, list));
        QCOMPARE(list, picked);
        QCOMPARE(result.ticked, found);
        QCOMPARE(result.unknown, unknown);
    }

    // On the screen's own supplier lookup over the large demo data: every form a user pastes,
    // through "Colar códigos" of the real dialog, with what it did not find.
    void pastingOnTheLargeSupplierLookup_data()
    {
        // form chooses how the test writes each supplier, and separator is what stands between
        // them on the clipboard.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("separator");
        QTest::newRow("codes with their zeros, one a line") << "code"
                                                            << "\n";
        QTest::newRow("codes as a spreadsheet shows them, one a line") << "number"
                                                                       << "\r\n";
        QTest::newRow("CNPJ/CPF as written, separated by semicolons") << "written"
                                                                      << ";";
        QTest::newRow("CNPJ/CPF as digits, a spreadsheet's row") << "digits"
                                                                 << "\t";
        QTest::newRow("CNPJ/CPF as a spreadsheet's numbers, separated by commas") << "spreadsheet"
                                                                                  << ", ";
    }
    void pastingOnTheLargeSupplierLookup()
    {
        QFETCH(QString, form);
        QFETCH(QString, separator);
        QString why;
        // Gives the settings of the large database; why receives the reason if it cannot be had.
        // Both go into the check on the next line, which must come before the fixture built on
        // these settings.
        const QMap<QString, QVariant> settings = testsupport::largeDemoDatabase(&why);
        QPA_REQUIRE_BACKEND(settings, why);
        testsupport::SuiteFixture suite(settings);
        QObject owner;
        CreateLookupQueries(&owner);
        auto *query = owner.findChild<TADOIBQuery *>("qryFornecedor");
        auto *source = owner.findChild<TDataSource *>("dtsFornecedor__");
        // The two are looked up by object name, so this also notices if the screen's query or
        // source gets another name.
        QVERIFY(query && source);
        query->Open();

        // Suppliers from all over the lookup, persons and companies, leading zeros or not.
        QStringList codes, given;
        {
            // The inner block destroys this query before the connection is closed at the end of
            // the test.
            QSqlQuery q(dtmDBGeral->database());
            QVERIFY(q.exec("SELECT CDFORNECED, NRINSJURFORN FROM FORNECEDOR ORDER BY CDFORNECED"));
            int n = 0;
            while (q.next()) {
                const QString insc = q.value(1).toString().trimmed();
                QString digits = insc;
                digits.remove(QRegularExpression("[^0-9]"));
                // Takes every 997th supplier from the first one on, 101 of 100,000 rows, and
                // besides these any whose digits begin with a zero while fewer than 140 are
                // collected. The increment stands in the first part of the condition so that each
                // row is counted.
                if (n++ % 997 != 0 && !(digits.startsWith('0') && codes.size() < 140))
                    continue;
                const QString code = q.value(0).toString().trimmed();
                codes << code;
                // codes keeps the key as stored, for comparing later; given holds the same
                // supplier in the form to be pasted. Converting to a number drops the leading
                // zeros, as a spreadsheet would, and takes a 64-bit type because a CNPJ has 14
                // digits.
                if (form == "code")
                    given << code;
                else if (form == "number")
                    given << QString::number(code.toLongLong());
                else if (form == "written")
                    given << insc;
                else if (form == "digits")
                    given << digits;
                else
                    given << QString::number(digits.toLongLong());
            }
        }
        // Makes sure that the selection really spread over the lookup, so that a nearly empty
        // table cannot pass.
        QVERIFY(codes.size() > 100);
        // One unknown code looks like a CNPJ and one like a plain code; both must be reported just
        // as written, after all that were found.
        const QStringList unknown = {"00.000.000/0000-00", "999999999"};
        QGuiApplication::clipboard()->setText((given + unknown).join(separator));

        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QString message, count;
        scheduleDialog({"click:pickPaste", "Enter"}, [&](QDialog *dialog, int step) {
            // After the click on the paste button and before Enter, while both labels can still be
            // read.
            if (step == 1) {
                message = dialog->findChild<QLabel *>("pickMessage")->text();
                count = dialog->findChild<QLabel *>("pickCount")->text();
            }
        });
        QString list;
        QVERIFY(Pesqlista::PesquisaLista(source, "CDFORNECED", "Fornecedor", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QCOMPARE(message, QString("%1 códigos marcados. Não encontrados (2): %2")
                              .arg(codes.size())
                              .arg(unknown.join(", ")));
        // The total is written with a dot between the thousands, as is usual in Brazil.
        QCOMPARE(count, QString("%1 de 100.000 marcados").arg(codes.size()));
        QStringList picked = Pesqlista::splitCodes(list);
        // Both lists are sorted because this test compares which suppliers were picked, not their
        // order.
        picked.sort();
        codes.sort();
        QCOMPARE(picked, codes);
        query->Close();
        dtmDBGeral->Close();
        // a large lookup hands its rows back to the system a moment after it closes
        QTest::qWait(300);
    }

    // After a search the rows found are counted, and the columns are as wide as the CNPJs and
    // names they show.
    void theLargeSupplierLookupShowsWhatItFindsWhole()
    {
        QString why;
        const QMap<QString, QVariant> settings = testsupport::largeDemoDatabase(&why);
        QPA_REQUIRE_BACKEND(settings, why);
        testsupport::SuiteFixture suite(settings);
        QObject owner;
        CreateLookupQueries(&owner);
        auto *query = owner.findChild<TADOIBQuery *>("qryFornecedor");
        auto *source = owner.findChild<TDataSource *>("dtsFornecedor__");
        query->Open();
        int found = 0;
        {
            QSqlQuery q(dtmDBGeral->database());
            // The database counts the names itself, which gives a number to hold the picker's
            // search against.
            QVERIFY(q.exec("SELECT COUNT(*) FROM FORNECEDOR WHERE NMRAZSOCFORN LIKE '%Ltda%'"));
            QVERIFY(q.next());
            found = q.value(0).toInt();
        }
        QVERIFY(found > 0);
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        QString count;
        QStringList cut;
        // Collects texts wider than their column, with 6 pixels allowed for margins, from the
        // first 40 rows at most. It leaves out column 0, which has the check marks, and the last
        // column.
        const auto cutCells = [&cut](QTableView *table) {
            const QFontMetrics fm = table->fontMetrics();
            for (int r = 0; r < 40 && r < table->model()->rowCount(); ++r)
                for (int c = 1; c + 1 < table->model()->columnCount(); ++c) {
                    const QString text = table->model()->index(r, c).data().toString();
                    if (fm.horizontalAdvance(text) + 6 > table->columnWidth(c))
                        cut << text;
                }
        };
        scheduleDialog({"Down", "text:ltda", "Esc", "Esc"}, [&](QDialog *dialog, int step) {
            auto *table = dialog->findChild<QTableView *>("pickTable");
            // Checked twice, on opening and after the search, because the search brings other and
            // perhaps longer texts into view.
            if (step == 0 || step == 2)
                cutCells(table);
            if (step == 2)
                count = dialog->findChild<QLabel *>("pickCount")->text();
        });
        QString list;
        QVERIFY(!Pesqlista::PesquisaLista(source, "CDFORNECED", "Fornecedor", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        // On failure the texts that were cut are printed, one a line.
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join('\n')));
        // The number found is formatted with Brazilian separators too, since it can exceed a
        // thousand.
        QCOMPARE(count, QString("%1 encontrados · 0 de 100.000 marcados")
                            .arg(QLocale(QLocale::Portuguese, QLocale::Brazil).toString(found)));
        query->Close();
        dtmDBGeral->Close();
        QTest::qWait(300); // the rows handed back, as above
    }

    void theScriptedTwinWorksTheSameList()
    {
        Lookup lookup;
        lookup.fillNames(kNames);
        QStringList unknown;
        script->pickActions.enqueue([&](vcl::PickList &list) {
            // "MAR" shows C03, C04 and C06, which the next line ticks. With the filter cleared,
            // the paste adds C05, and C01 was ticked from the start, so C02 alone stays out.
            list.setFilterText("MAR");
            list.setAllShown(true);
            list.setFilterText({});
            unknown = list.paste("C05 C77").unknown;
            list.setOnlyTicked(true);
            return true;
        });
        QString codes = "_C01_";
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, codes));
        QCOMPARE(codes, QString("_C01_C03_C04_C05_C06_"));
        QCOMPARE(unknown, QStringList{"C77"});
        const ScriptedInteraction::Pick &pick = script->picks.first();
        // The view was restricted to the ticked rows at the end, so C02 is missing here.
        QCOMPARE(pick.endShown, (QStringList{"C01", "C03", "C04", "C05", "C06"}));
        // The restriction to ticked rows counts as a filter too, so the text begins with the
        // number found although the search is empty.
        QCOMPARE(pick.endCount, QString("5 encontrados · 5 de 6 marcados"));

        // a cancelled pick leaves the list as it was, whatever was ticked
        script->pickActions.enqueue([](vcl::PickList &list) {
            list.setAllShown(true);
            return false;
        });
        // Every row was ticked before the cancel, and still C02 does not enter the list.
        QVERIFY(!Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", false, codes));
        QCOMPARE(codes, QString("_C01_C03_C04_C05_C06_"));
    }

    void theDialogMarksThePickedRowsInTheMarkerColumn()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fill(3);
        QList<QVariant> marks;
        QVariant markerText;
        QString title;
        scheduleDialog({"Esc"}, [&](QDialog *dialog, int) {
            title = dialog->windowTitle();
            auto *table = dialog->findChild<QTableView *>("pickTable");
            // The state of each check mark is read from column 0, where the marker field would
            // otherwise show its text.
            for (int r = 0; r < 3; ++r)
                marks << table->model()->index(r, 0).data(Qt::CheckStateRole);
            markerText = table->model()->index(0, 0).data(Qt::DisplayRole);
        });
        QString list = "_C02_";
        Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens|Nada.", false, list);
        // The title is the part of the caption before the bar.
        QCOMPARE(title, QString("Itens"));
        QCOMPARE(marks, (QList<QVariant>{Qt::Unchecked, Qt::Checked, Qt::Unchecked}));
        // the marker's own text ("N") would contradict the check mark
        QVERIFY(!markerText.isValid());
    }

    void theDialogOfAnEmptyListShowsItsText()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fill(0);
        QString shown;
        // rows and okEnabled start with values that the checks below refuse, so the test fails if
        // the dialog is never looked at.
        int rows = -1;
        bool okEnabled = true;
        scheduleDialog({"Esc"}, [&](QDialog *dialog, int) {
            // The label is looked for with care: if it is missing, shown stays empty and the
            // comparison below reports it.
            if (auto *label = dialog->findChild<QLabel *>("pickEmpty"))
                shown = label->text();
            rows = dialog->findChild<QTableView *>("pickTable")->model()->rowCount();
            okEnabled = dialog->findChild<QAbstractButton *>("pickOk")->isEnabled();
        });
        QString list = "_C01_";
        // The dialog does open for an empty list, but with OK disabled it can only be left by
        // cancelling, hence false.
        QVERIFY(
            !Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens|Não há itens.", false, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        QCOMPARE(shown, QString("Não há itens."));
        // the same window, with nothing to pick
        QCOMPARE(rows, 0);
        QVERIFY(!okEnabled);
        QCOMPARE(list, QString("_C01_"));
    }

    void aRequiredPickKeepsOkOffUntilARowIsPicked()
    {
        vcl::setInteraction(std::make_unique<vcl::QtInteraction>());
        Lookup lookup;
        lookup.fill(3);
        QList<bool> okEnabled;
        scheduleDialog({"Tab", "Enter", "Space", "Enter"}, [&](QDialog *dialog, int step) {
            // Step 0 comes before the Tab and is left out; the three values recorded are those
            // before Enter, before Space and before the last Enter.
            if (step == 0)
                return;
            okEnabled << dialog->findChild<QAbstractButton *>("pickOk")->isEnabled();
        });
        QString list;
        QVERIFY(Pesqlista::PesquisaLista(lookup.source, "CDKEY", "Itens", true, list));
        QVERIFY2(m_dialogFailure->isEmpty(), qPrintable(*m_dialogFailure));
        // the first Enter did nothing; Space picked the first row and enabled OK
        QCOMPARE(okEnabled, (QList<bool>{false, false, true}));
        QCOMPARE(list, QString("_C01_"));
    }
};

QPA_GUI_TEST_MAIN(tst_Pesqlista)
#include "tst_pesqlista.moc"
