// The lookup button's search: its order of events, what ends it early, where PesqChave
// starts it, and the real search window driven by the keyboard.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/btnpesquisa.h"
#include "platform/vcl/qtinteraction.h"
#include "platform/vcl/scriptedinteraction.h"
#include "platform/vcl/searchdialog.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

namespace {

// The ordering makes a row's index in the lookup equal to its index in productCodes(). The words
// "ORDER BY" are also where the tests for an empty result splice in their WHERE clause, so they
// must stay spelled this way.
const char *const kProducts = "SELECT CDPRODUTO, CDARVPROD, NMPRODUTO, SGUNIDADE FROM PRODUTO "
                              "ORDER BY CDARVPROD";

} // namespace

// A form with one code edit and its lookup button over a closed product query.
class SearchHost : public TForm
{
    Q_OBJECT
public:
    // Builds the form entirely in code and leaves the query closed, since opening it is the
    // button's work. Every part has the form as its parent and goes with it.
    explicit SearchHost(QWidget *parent = nullptr) : TForm(parent)
    {
        setProperty("FormStyle", QStringLiteral("fsMDIChild"));
        code = new TEdit(this);
        code->setObjectName(QStringLiteral("code"));
        code->setGeometry(10, 10, 100, 21);
        other = new TEdit(this);
        other->setObjectName(QStringLiteral("other"));
        other->setGeometry(10, 40, 100, 21);
        lookup = new TBtnPesquisa(this);
        lookup->setObjectName(QStringLiteral("lookup"));
        lookup->setGeometry(115, 10, 21, 21);
        // The button finds its edit by object name, so this text must equal the name given to the
        // code edit above.
        lookup->setProperty("Associate", QStringLiteral("code"));
        lookup->SetTitle(QStringLiteral("Produto"));
        lookup->SetEmptyError(QStringLiteral("Não há produto cadastrado."));
        lookup->SetPesqChave(true);
        // Handlers are given by the names of the slots further down. Renaming a slot still
        // compiles, so these texts have to be changed with it.
        lookup->setProperty("OnBeforePesq", QStringLiteral("lookupBeforePesq"));
        lookup->setProperty("OnAfterPesq", QStringLiteral("lookupAfterPesq"));

        query = new TADOIBQuery(this);
        query->setObjectName(QStringLiteral("qryTeste"));
        query->SQL() << QString::fromLatin1(kProducts);
        // CDPRODUTO is hidden but shares the label "Código" with CDARVPROD, so a window that
        // showed or searched hidden fields would be caught by the label and filter tests.
        const struct
        {
            const char *name;
            int size;
            const char *label;
            bool visible;
        } fields[] = {{"CDPRODUTO", 10, "Código", false},
                      {"CDARVPROD", 20, "Código", true},
                      {"NMPRODUTO", 50, "Nome", true},
                      {"SGUNIDADE", 10, "Unidade", true}};
        // The fields are attached to the dataset inside the query component, in table order, which
        // becomes the order of the window's columns. The labels hold accented letters and are read
        // as UTF-8; the names are plain ASCII.
        for (const auto &f : fields) {
            auto *field = new TADOIBStringField(this);
            field->SetFieldName(QString::fromLatin1(f.name));
            field->SetSize(f.size);
            field->SetDisplayLabel(QString::fromUtf8(f.label));
            field->SetVisible(f.visible);
            field->SetDataSet(query->Query());
        }
        source = new TDataSource(this);
        source->SetDataSet(query->Query());
        lookup->SetDataSource(source);
        resize(240, 80);
    }

    QString currentCode() const { return query->Query()->FieldByName("CDARVPROD")->AsString(); }

    TEdit *code;
    TEdit *other;
    TBtnPesquisa *lookup;
    TADOIBQuery *query;
    TDataSource *source;

    // The handlers append to these two lists in step, so a test can compare which events ran, in
    // what order and with which sender.
    QStringList calls;
    QList<TObject *> senders;
    // Starts as true so that a test expecting a closed query passes only if the handler really ran
    // and saw it closed.
    bool openAtBefore = true;
    bool failBefore = false;
    bool refuse = false;

public Q_SLOTS:
    // The call is recorded before the handler fails or refuses, so a test can tell a handler that
    // stopped the search from one that never ran. Setting flag to false is how a handler calls the
    // search off.
    void lookupBeforePesq(TObject *sender, bool &flag)
    {
        calls << QStringLiteral("before");
        senders << sender;
        openAtBefore = query->Active();
        if (failBefore)
            throw Exception(QStringLiteral("before failed"));
        if (refuse)
            flag = false;
    }
    // Adds the current row's code to the record, so being called while the wrong row is current
    // shows up as a different text.
    void lookupAfterPesq(TObject *sender)
    {
        calls << QStringLiteral("after:") + currentCode();
        senders << sender;
    }
};

using Answer = vcl::ScriptedInteraction::SearchAnswer;
// Lets Answer be a column type in the test tables. The macro has to stand at global scope, outside
// any namespace.
Q_DECLARE_METATYPE(Answer)

// The real search window; every other exchange stays scripted, so an unexpected message
// fails the test instead of waiting for a click.
class RealSearchInteraction : public vcl::ScriptedInteraction
{
public:
    // Only the search is handed to the real implementation. The call returns once the modal window
    // has closed, with the chosen row or no value.
    std::optional<int> searchRow(const SearchRequest &request) override
    {
        return vcl::QtInteraction().searchRow(request);
    }
};

// Every test gets a fresh fixture, interaction and form from init. A click runs the whole search
// before it returns, so scripted answers have to be queued first, and the form's record and the
// script's record can be compared right after it.
class tst_BtnPesquisa : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // A borrowed pointer to the interaction in force. init sets it for each test, and the real
    // window test points it at its own object.
    vcl::ScriptedInteraction *script = nullptr;
    SearchHost *host = nullptr;

    // The click is delivered directly, so the button's work is finished when this returns,
    // including a modal window opened on the way.
    void click() { QTest::mouseClick(host->lookup, Qt::LeftButton); }

    // The key of every row of the products, in the lookup's order, read apart from the
    // button's query.
    QStringList productCodes() const
    {
        QSqlQuery q(dtmDBGeral->database());
        if (!q.exec(QStringLiteral("SELECT CDARVPROD FROM PRODUTO ORDER BY CDARVPROD")))
            qFatal("%s", qPrintable(q.lastError().text()));
        QStringList codes;
        while (q.next())
            codes << q.value(0).toString();
        return codes;
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    // CreateForm fills in host by reference. The closed query is a precondition of the tests
    // below: they check that it is the button that opens it.
    void init()
    {
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &vcl::ScriptedInteraction::install();
        Application->CreateForm(host);
        QVERIFY(host);
        QVERIFY(!host->query->Active());
    }
    // The order matters: the form and its query go first, while the fixture they were created
    // under still exists, and the fixture goes last. Installing a new scripted interaction takes
    // the real window out of use, so it cannot reach the next test.
    void cleanup()
    {
        Application->DestroyForms();
        host = nullptr;
        vcl::ScriptedInteraction::install();
        suite.reset();
    }

    void chosenRowIsCurrentWhenAfterPesqRuns_data()
    {
        QTest::addColumn<Answer>("answer");
        // Indexes count from zero, so "#7" is the eighth row and "#299" the last of 300. The codes
        // are looked up at run time because the table is filled before the test starts.
        QTest::addColumn<QString>("chosen"); // "#n": the n-th row's code
        QTest::newRow("first row") << Answer::choose(0) << "#0";
        QTest::newRow("a row further down") << Answer::choose(7) << "#7";
        QTest::newRow("the last row") << Answer::choose(299) << "#299";
        QTest::newRow("found by its code") << Answer::find("01.02.0003") << "01.02.0003";
    }
    void chosenRowIsCurrentWhenAfterPesqRuns()
    {
        QFETCH(Answer, answer);
        QFETCH(QString, chosen);
        const QStringList codes = productCodes();
        // Guards the indexes used below: with fewer products codes.at(299) would be out of range.
        QCOMPARE(codes.size(), 300);
        // "#7" becomes codes.at(7); any other text is already the code expected.
        if (chosen.startsWith('#'))
            chosen = codes.at(chosen.mid(1).toInt());

        script->searchAnswers.enqueue(answer);
        click();
        QCOMPARE(script->errorTexts(), QStringList());
        // Comparing the full list shows that each event ran once and that the chosen row was
        // already current when the second one ran.
        QCOMPARE(host->calls, (QStringList{"before", "after:" + chosen}));
        QCOMPARE(host->senders, (QList<TObject *>{host->lookup, host->lookup}));
        // the button opened the query itself, after OnBeforePesq
        QVERIFY(!host->openAtBefore);
        QVERIFY(host->query->Active());
        QCOMPARE(host->currentCode(), chosen);

        QCOMPARE(script->searches.size(), 1);
        const auto &shown = script->searches.first();
        QCOMPARE(shown.title, QString("Produto"));
        QCOMPARE(shown.labels, (QStringList{"Código", "Nome", "Unidade"}));
        // CDPRODUTO is the query's first field but is absent here, because hidden fields are not
        // offered to the window.
        QCOMPARE(shown.fields, (QStringList{"CDARVPROD", "NMPRODUTO", "SGUNIDADE"}));
        QCOMPARE(shown.rows, 300);
        // the edit is empty: the window starts on the first row
        QCOMPARE(shown.startKey, codes.first());
    }

    // One table for every way a search can stop early. "messages" holds parts of the expected
    // error texts, "searches" how often a window was asked for, and "opened" whether the query is
    // open afterwards. Together they show how far the button got.
    void searchEndsWithoutAfterPesq_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("searches");
        QTest::addColumn<bool>("opened");

        QTest::newRow("cancelled")
            << "cancel" << QStringList{"before"} << QStringList() << 1 << true;
        QTest::newRow("OnBeforePesq clears the flag")
            << "refuse" << QStringList{"before"} << QStringList() << 0 << false;
        // The exception does not escape the click: it ends the search and is shown as an error.
        QTest::newRow("OnBeforePesq fails")
            << "fail" << QStringList{"before"} << QStringList{"before failed"} << 0 << false;
        // Not even OnBeforePesq runs for a disabled button.
        QTest::newRow("disabled button")
            << "disabled" << QStringList() << QStringList() << 0 << false;
        // The query ends up open, because only opening it can show that it has no rows.
        QTest::newRow("no rows") << "empty" << QStringList{"before"}
                                 << QStringList{"Não há produto cadastrado."} << 0 << true;
        // An empty text means silence, not an empty message box; the search still ends before a
        // window is asked for.
        QTest::newRow("no rows and no text for it")
            << "empty, silent" << QStringList{"before"} << QStringList() << 0 << true;
        // The message has to contain the query's object name, so the failing query can be found
        // from it.
        QTest::newRow("the query cannot open")
            << "broken" << QStringList{"before"} << QStringList{"qryTeste"} << 0 << false;
        // OnBeforePesq still runs first, so a missing source is noticed only after it.
        QTest::newRow("no data source") << "no source" << QStringList{"before"}
                                        << QStringList{"lookup has no data source"} << 0 << false;
    }
    void searchEndsWithoutAfterPesq()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, messages);
        QFETCH(int, searches);
        QFETCH(bool, opened);

        // Only the cancelled case gets an answer, as it is the only one in which a window should
        // be asked for.
        if (mode == "cancel")
            script->searchAnswers.enqueue(Answer::cancel());
        host->refuse = mode == "refuse";
        host->failBefore = mode == "fail";
        host->lookup->SetEnabled(mode != "disabled");
        // Covers both "empty" and "empty, silent". The condition 1 = 0 is never true, so the query
        // opens with its usual columns and no rows.
        if (mode.startsWith("empty")) {
            host->query->SQL().clear();
            host->query->SQL() << QString::fromLatin1(kProducts).replace("ORDER BY",
                                                                         "WHERE 1 = 0 ORDER BY");
        }
        if (mode == "empty, silent")
            host->lookup->SetEmptyError(QString());
        if (mode == "broken") {
            host->query->SQL().clear();
            host->query->SQL() << QStringLiteral("SELECT CDARVPROD FROM NO_SUCH_TABLE");
        }
        if (mode == "no source")
            host->lookup->SetDataSource(nullptr);
        // Gives the edit a text that any stray write would change. It is also the key of a row
        // other than the first, which the check on RecNo after a cancel relies on.
        host->code->SetText(QStringLiteral("01.02.0003"));

        click();
        QCOMPARE(host->calls, calls);
        const QStringList shown = script->errorTexts();
        // The sizes are compared first because a mismatch leaves the test here, which keeps the
        // index in the loop below within both lists.
        QCOMPARE(shown.size(), messages.size());
        for (int i = 0; i < messages.size(); ++i)
            QVERIFY2(shown.at(i).contains(messages.at(i)), qPrintable(shown.at(i)));
        QCOMPARE(script->searches.size(), searches);
        QCOMPARE(host->query->Active(), opened);
        QCOMPARE(host->code->Text(), QString("01.02.0003"));
        // True for the cancelled case alone. The window started on the row of 01.02.0003, yet the
        // dataset is still on row 1: the start row is only passed to the window, and the dataset
        // moves when a row is chosen.
        if (opened && searches > 0)
            QCOMPARE(host->query->Query()->RecNo(), 1); // a cancel moves no row
    }

    // Whenever the typed key does not lead to a row, the window starts on the first one,
    // 01.01.0001, and no error is shown.
    void pesqChaveStartsOnTheRowOfTheTypedKey_data()
    {
        QTest::addColumn<bool>("pesqChave");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("start");
        QTest::newRow("typed code") << true << "01.02.0003"
                                    << "01.02.0003";
        QTest::newRow("the last code") << true << "05.04.0012"
                                       << "05.04.0012";
        // Blanks at both ends are dropped before the key is looked up.
        QTest::newRow("blanks around it") << true << "  01.02.0003 "
                                          << "01.02.0003";
        QTest::newRow("nothing typed") << true << ""
                                       << "01.01.0001";
        // The key must match whole: "01.02" does not lead to the first code beginning with it.
        QTest::newRow("only the beginning of a code") << true << "01.02"
                                                      << "01.01.0001";
        QTest::newRow("unknown code") << true << "99.99.9999"
                                      << "01.01.0001";
        // The same text as in the first case, now ignored, so the difference comes from PesqChave
        // alone.
        QTest::newRow("PesqChave false") << false << "01.02.0003"
                                         << "01.01.0001";
    }
    void pesqChaveStartsOnTheRowOfTheTypedKey()
    {
        QFETCH(bool, pesqChave);
        QFETCH(QString, typed);
        QFETCH(QString, start);
        // Overrides the true set by the form's constructor.
        host->lookup->SetPesqChave(pesqChave);
        host->code->SetText(typed);
        script->searchAnswers.enqueue(Answer::cancel());
        click();
        QCOMPARE(script->errorTexts(), QStringList());
        QCOMPARE(script->searches.size(), 1);
        QCOMPARE(script->searches.first().startKey, start);
        // The key and the row number are passed separately, so both are checked against the same
        // product.
        QCOMPARE(productCodes().at(script->searches.first().startRow), start);
    }

    void associateFollowsTheButtonNotTheFocus()
    {
        // the other edit has the focus; the key still comes from the associated one
        host->code->SetText(QStringLiteral("01.02.0003"));
        // Also a valid product code, so taking the key from the wrong edit would give a different
        // start row instead of a silent fallback.
        host->other->SetText(QStringLiteral("01.01.0002"));
        host->other->SetFocus();
        script->searchAnswers.enqueue(Answer::cancel());
        click();
        QCOMPARE(script->searches.first().startKey, QString("01.02.0003"));
        // a speed button never takes the focus
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(host->other));
    }

    // Shows that a query already open is used as it stands: its rows are removed from the database
    // behind its back, and the search must still offer all of them.
    void dataSetAlreadyOpenIsNotReloaded()
    {
        host->query->Open();
        host->query->Query()->SetRecNo(3);
        // the rows after the first ones are read while the program is idle
        QTRY_VERIFY(!host->query->Query()->canFetchMore());
        QSqlQuery del(dtmDBGeral->database());
        // With the table empty, a reload would end in the message for no rows. The second DELETE
        // runs only if the first one worked.
        QVERIFY2(del.exec("DELETE FROM AFPRODUTO") && del.exec("DELETE FROM PRODUTO"),
                 qPrintable(del.lastError().text()));
        script->searchAnswers.enqueue(Answer::choose(5));
        click();
        QCOMPARE(script->errorTexts(), QStringList());
        QCOMPARE(script->searches.first().rows, 300);
        // The answer counts rows from zero and RecNo from one, so choose(5) leaves the dataset on
        // row 6, away from row 3 where it stood.
        QCOMPARE(host->query->Query()->RecNo(), 6);
    }

    // The real window, offscreen: each token is a key or "text:<typed>".
    void realWindowIsDrivenByTheKeyboard_data()
    {
        // The edit's text only picks the start row. It is not put into the window's filter, which
        // is why cases with a typed code still show every row.
        QTest::addColumn<QString>("typed"); // the associated edit's text
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("shown");      // rows shown before the last key; -1: all
        QTest::addColumn<QString>("chosen"); // empty: cancelled

        QTest::newRow("Enter takes the start row at once")
            << "01.02.0003" << QStringList{"Enter"} << -1 << "01.02.0003";
        // Two steps from 01.01.0001 end on 01.01.0003.
        QTest::newRow("Down moves a row")
            << "" << QStringList{"Down", "Down", "Enter"} << -1 << "01.01.0003";
        QTest::newRow("Up from the start row")
            << "01.02.0003" << QStringList{"Up", "Enter"} << -1 << "01.02.0002";
        // The cursor does not wrap round to the last row.
        QTest::newRow("Up at the top stays")
            << "" << QStringList{"Up", "Enter"} << -1 << "01.01.0001";
        QTest::newRow("typing narrows by the name")
            << "" << QStringList{"text:mandioca sol nascente 1 kg", "Enter"} << 1 << "01.02.0003";
        // Three codes begin this way, 05.04.0010 to 05.04.0012. The cursor starts on the first, so
        // two steps reach the third.
        QTest::newRow("typing narrows by the code")
            << "" << QStringList{"text:05.04.001", "Down", "Down", "Enter"} << 3 << "05.04.0012";
        QTest::newRow("letter case aside")
            << "" << QStringList{"text:FARINHA DE MANDIOCA SOL NASCENTE 1", "Enter"} << 1
            << "01.02.0003";
        // No visible field holds this text, so no row is left. Enter then chooses nothing and
        // leaves the window open, and Esc is still needed; the count of 0 is taken before that
        // Esc.
        QTest::newRow("the hidden internal code is not searched")
            << "" << QStringList{"text:0000000050", "Enter", "Esc"} << 0 << "";
        // "feijao" typed without the accent also finds names written with it. Two rows remain and
        // Down takes the second.
        QTest::newRow("accents aside")
            << "" << QStringList{"text:feijao carioca", "Down", "Enter"} << 2 << "01.01.0008";
        QTest::newRow("the first Esc clears the text, the second cancels")
            << "" << QStringList{"text:feijao", "Esc", "Down", "Esc"} << -1 << "";
        // The filter had put the cursor on 01.01.0003. It stays there when all 300 rows return, so
        // Down goes to 01.01.0004; a cursor sent back to the top would have given 01.01.0002.
        QTest::newRow("after the first Esc the cursor stays on its row, among every row")
            << "" << QStringList{"text:feijao preto", "Esc", "Down", "Enter"} << -1 << "01.01.0004";
        // Tab moves the focus to the table, and letters typed there still reach the filter.
        QTest::newRow("typing in the rows goes on in the filter")
            << "" << QStringList{"Tab", "text:mandioca sol nascente 1 kg", "Enter"} << 1
            << "01.02.0003";
        // The two erased characters are the "1" and the blank before it. The shorter text fits two
        // rows, and Down moves to the second.
        QTest::newRow("erasing widens again")
            << ""
            << QStringList{"text:mandioca sol nascente 1", "Backspace", "Backspace", "Down",
                           "Enter"}
            << 2 << "01.02.0013";
        // The filter is empty here, so the first Esc already cancels, even though the cursor has
        // moved.
        QTest::newRow("Esc cancels") << "01.02.0003" << QStringList{"Down", "Esc"} << -1 << "";
    }
    void realWindowIsDrivenByTheKeyboard()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, keys);
        QFETCH(int, shown);
        QFETCH(QString, chosen);

        auto real = std::make_unique<RealSearchInteraction>();
        // Taken before the move below: afterwards the unique_ptr is empty and the interaction
        // belongs to the vcl layer.
        script = real.get();
        vcl::setInteraction(std::move(real));
        host->code->SetText(typed);

        bool ran = false, activated = false;
        QString title, startFocus;
        QStringList labels, focusBefore;
        // -2 is neither a row count nor the table's -1 for "all", so a value that was never filled
        // in cannot pass a comparison.
        int shownBeforeLast = -2, allRows = -2;
        // Has to be queued before the click, which blocks inside the modal window's event loop;
        // the timer fires in that loop and plays the user. The locals it captures by reference
        // stay valid, since the click returns only after the window is gone.
        QTimer::singleShot(0, this, [&] {
            auto *dialog = qobject_cast<vcl::SearchDialog *>(QApplication::activeModalWidget());
            // Leaves ran false, so a window that never came is reported as a failure instead of
            // crashing on a null pointer.
            if (!dialog)
                return;
            ran = true;
            // offscreen the window is made active after it shows, as a desktop would
            activated = QTest::qWaitFor([dialog] {
                return QApplication::focusWidget() &&
                       dialog->isAncestorOf(QApplication::focusWidget());
            });
            title = dialog->windowTitle();
            auto *table = dialog->findChild<QTableView *>("searchTable");
            for (int c = 0; c < table->model()->columnCount(); ++c)
                labels << table->model()->headerData(c, Qt::Horizontal).toString();
            // the rows after the first screenful come while the window is idle
            if (!QTest::qWaitFor([table] { return !table->model()->canFetchMore(QModelIndex()); }))
                return;
            // Counted once loading is complete and before the first key, so a later filter cannot
            // lower it.
            allRows = table->model()->rowCount();
            if (QApplication::focusWidget())
                startFocus = QApplication::focusWidget()->objectName();
            // A key may close the window, and the remaining keys must then not be sent to it.
            for (int i = 0; i < keys.size() && dialog->isVisible(); ++i) {
                // Read before the last key, since that key normally closes the window.
                if (i == keys.size() - 1)
                    shownBeforeLast = dialog->shownRows();
                // Looked up anew for each key because Tab moves the focus. If the focus is outside
                // the window, the key goes to the filter.
                QWidget *target = QApplication::focusWidget();
                if (!target || !dialog->isAncestorOf(target))
                    target = dialog->findChild<QLineEdit *>("searchFilter");
                // One entry per key sent, so the index in this list is the index in keys.
                focusBefore << target->objectName();
                const QString &k = keys.at(i);
                // "text:" is five characters long; what follows is typed letter by letter, so the
                // filter reacts to each one as it would for a user.
                if (k.startsWith("text:"))
                    QTest::keyClicks(target, k.mid(5));
                else if (k == "Enter")
                    QTest::keyClick(target, Qt::Key_Return);
                else if (k == "Esc")
                    QTest::keyClick(target, Qt::Key_Escape);
                else if (k == "Down")
                    QTest::keyClick(target, Qt::Key_Down);
                else if (k == "Up")
                    QTest::keyClick(target, Qt::Key_Up);
                else if (k == "Tab")
                    QTest::keyClick(target, Qt::Key_Tab);
                else if (k == "Backspace")
                    QTest::keyClick(target, Qt::Key_Backspace);
            }
            if (dialog->isVisible()) // never leave the test hanging on the window
                dialog->reject();
        });
        click();

        QVERIFY(ran);
        QVERIFY(activated);
        QCOMPARE(title, QString("Produto"));
        QCOMPARE(labels, (QStringList{"Código", "Nome", "Unidade"}));
        QCOMPARE(allRows, 300);
        QCOMPARE(startFocus, QString("searchFilter"));
        // The table's -1 stands for all 300 rows.
        QCOMPARE(shownBeforeLast, shown < 0 ? 300 : shown);
        // The key after Tab must have gone to the table. value() gives an empty text if the window
        // closed before that key, so the comparison fails without an index out of range.
        if (keys.contains("Tab")) // the keys after it went to the rows
            QCOMPARE(focusBefore.value(keys.indexOf("Tab") + 1), QString("searchTable"));
        QCOMPARE(script->errorTexts(), QStringList());
        // An empty "chosen" means cancelled: only OnBeforePesq may have run.
        if (chosen.isEmpty()) {
            QCOMPARE(host->calls, QStringList{"before"});
        } else {
            QCOMPARE(host->calls, (QStringList{"before", "after:" + chosen}));
        }
    }
};

QPA_GUI_TEST_MAIN(tst_BtnPesquisa)
#include "tst_btnpesquisa.moc"
