// The product range: the code edits' names, their check on leaving, the two product
// searches, and the range check of Print, Preview and Save-as.
#include "common/screenactions.h"

#include "platform/db/adoibquery.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/consiste.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace {

using Answer = vcl::ScriptedInteraction::SearchAnswer;

// Expected when exactly one end of the range is filled. Both ends empty and both ends given are
// accepted.
const QString rangeMissing = QStringLiteral("Produto inicial ou final deve ser informado.");

// Expects the code as the message quotes it, with its points but without trailing blanks: typing
// 0102 is reported as "01.02.".
QString unknown(const QString &code)
{
    return QStringLiteral("Produto \"%1\" não cadastrado.").arg(code);
}

// Read apart from the screen's query.
QString productName(const QString &code)
{
    // Uses the program's own connection, so it can be called only once open() has set up the
    // database.
    QSqlQuery q(dtmDBGeral->database());
    q.prepare(QStringLiteral("SELECT NMPRODUTO FROM PRODUTO WHERE CDARVPROD = ?"));
    q.addBindValue(code);
    if (!q.exec())
        qFatal("%s", qPrintable(q.lastError().text()));
    // A row naming a code that is not in the table is a mistake in the test, so the program ends
    // instead of comparing with an empty name.
    if (!q.next())
        qFatal("no product %s in the demo database", qPrintable(code));
    return q.value(0).toString();
}

// The condition is appended as SQL and must bring its own WHERE; an empty string removes every
// product.
void removeProducts(const QString &where)
{
    QSqlQuery q(dtmDBGeral->database());
    const QString products = QStringLiteral("SELECT CDPRODUTO FROM PRODUTO ") + where;
    // The dependent AFPRODUTO rows go first. They are found through the products, so once those
    // were deleted the subquery would return nothing. If the first statement fails, the second is
    // not run.
    if (!q.exec(QStringLiteral("DELETE FROM AFPRODUTO WHERE CDPRODUTO IN (%1)").arg(products)) ||
        !q.exec(QStringLiteral("DELETE FROM PRODUTO ") + where))
        qFatal("%s", qPrintable(q.lastError().text()));
}

} // namespace

// Lets an Answer be a column of test data, to be stored in a row and fetched again. It has to come
// before the first use as a column and outside any namespace.
Q_DECLARE_METATYPE(Answer)

class tst_Products : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Belongs to the installed interaction, not to this class. Tests queue search answers in it
    // and read back the errors, searches, prompts and outputs.
    vcl::ScriptedInteraction *script = nullptr;
    TfrmRelacFornAF *screen = nullptr;
    QString savedFile;

    // Must run before anything that reads or changes products. Some tests delete rows, and later
    // ones count on finding them again, so the fixture is built anew each time instead of once for
    // the class.
    void open()
    {
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &vcl::ScriptedInteraction::install();
        savedFile = screenactions::prepareOutput(*suite, *script);
        screen = screentest::open();
        QVERIFY(screen);
    }

    // The ends are named "inicial" and "final" throughout the test data. Anything other than
    // "inicial" selects the final end, here and in the two lookups below, so a misspelt end is not
    // reported.
    TMaskEdit *codeEdit(const QString &end) const
    {
        return end == "inicial" ? screen->medProdutoInicial : screen->medProdutoFinal;
    }
    TEdit *nameEdit(const QString &end) const
    {
        return end == "inicial" ? screen->edtProdutoInicial : screen->edtProdutoFinal;
    }
    TBtnPesquisa *button(const QString &end) const
    {
        return end == "inicial" ? screen->btnPesqProdutoInicial : screen->btnPesqProdutoFinal;
    }

    // Beyond the shared actions:
    //   "search:<inicial|final>"  a click on that end's search button
    void act(const QStringList &actions)
    {
        // Runs the actions in order and hands those other than "search" to the shared ones singly,
        // so a search can stand between typed codes.
        for (const QString &action : actions) {
            const QString verb = action.section(':', 0, 0);
            const QString rest = action.section(':', 1);
            if (verb == "search") {
                // The whole search takes place during this click, so a test has to queue its
                // answer in the script beforehand.
                QTest::mouseClick(button(rest), Qt::LeftButton);
                QCoreApplication::processEvents();
            } else {
                screenactions::apply(screen, {action});
            }
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Initial first, then final, the order used by the "codes" column and by the comparisons with
    // two empty names.
    QStringList names() const
    {
        return {screen->edtProdutoInicial->Text(), screen->edtProdutoFinal->Text()};
    }

    void press(const QString &button)
    {
        screenactions::pressOutput(screen, *script, savedFile, button);
    }

    bool somethingProduced() const { return screenactions::outputProduced(*script, savedFile); }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    // Runs after each row. The screen is closed before the fixture it works on is released.
    void cleanup()
    {
        screentest::closeAll();
        screen = nullptr;
        suite.reset();
    }

    // Two ways to an empty edit are covered for each end: never typed in, and typed in and then
    // erased. The last action of a row is always the one that leaves the edit empty, which the
    // test relies on.
    void leavingAnEmptyCodeEditChecksNothing_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("actions");
        for (const char *end : {"inicial", "final"}) {
            const QString edit =
                end == QLatin1String("inicial") ? "medProdutoInicial" : "medProdutoFinal";
            QTest::addRow("%s, nothing typed", end) << end << QStringList{"type:" + edit + "="};
            QTest::addRow("%s, typed and erased", end)
                << end << QStringList{"type:" + edit + "=0102", "type:" + edit + "="};
        }
    }
    void leavingAnEmptyCodeEditChecksNothing()
    {
        // The actions are split at the last one. For a row with a single action the first part is
        // an empty list and does nothing.
        QFETCH(QString, end);
        QFETCH(QStringList, actions);
        open();
        // an incomplete code gets its message; the empty edit afterwards none
        act(actions.mid(0, actions.size() - 1));
        // Drops the message for the incomplete 0102, so that whatever is found afterwards comes
        // from leaving the empty edit.
        script->errors.clear();
        act(actions.mid(actions.size() - 1));
        QCOMPARE(script->errorTexts(), QStringList());
        QCOMPARE(nameEdit(end)->Text(), QString());
        // Tab went on to the next code edit or group and stayed there
        QVERIFY(QApplication::focusWidget() != codeEdit(end));
        // Holds just for the rows with one action, where no code was ever typed.
        if (actions.size() == 1) // the product data was never read
            QVERIFY(!screen->qryProduto->Active());
    }

    // The codes are written with their points because productName() looks them up that way, while
    // most rows type the eight digits alone: 01020003 ends up as 01.02.0003.
    void leavingWithAKnownCodeShowsItsName_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("codes"); // whose names show, initial and final
        QTest::newRow("initial") << QStringList{"type:medProdutoInicial=01020003"}
                                 << QStringList{"01.02.0003", ""};
        QTest::newRow("final") << QStringList{"type:medProdutoFinal=05040012"}
                               << QStringList{"", "05.04.0012"};
        QTest::newRow("both") << QStringList{"type:medProdutoInicial=01010001",
                                             "type:medProdutoFinal=05040012"}
                              << QStringList{"01.01.0001", "05.04.0012"};
        QTest::newRow("typed with its points")
            << QStringList{"type:medProdutoFinal=01.02.0013"} << QStringList{"", "01.02.0013"};
        QTest::newRow("a code typed over another")
            << QStringList{"type:medProdutoInicial=01010001", "type:medProdutoInicial=01020013"}
            << QStringList{"01.02.0013", ""};
        // Erasing the code must take its name away as well, without a message.
        QTest::newRow("a known code emptied")
            << QStringList{"type:medProdutoInicial=01010001", "type:medProdutoInicial="}
            << QStringList{"", ""};
    }
    void leavingWithAKnownCodeShowsItsName()
    {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, codes);
        open();
        act(actions);
        QCOMPARE(script->errorTexts(), QStringList());
        // The expected names are read from the database and not written into the rows. An empty
        // code stands for an empty name.
        QStringList expected;
        for (const QString &code : codes)
            expected << (code.isEmpty() ? QString() : productName(code));
        // Both names are compared, so a code that filled the name of the other end would fail.
        QCOMPARE(names(), expected);
        // the code edits keep what was typed
        for (int i = 0; i < 2; ++i)
            if (!codes.at(i).isEmpty())
                QCOMPARE(codeEdit(i == 0 ? "inicial" : "final")->Text(), codes.at(i));
    }

    void typingClearsTheNameAtOnce_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("initial") << "inicial";
        QTest::newRow("final") << "final";
    }
    // The name first comes from a search, not from typing. Then one character is removed and typed
    // again, which restores the same code, yet the name must stay empty until the edit is left.
    void typingClearsTheNameAtOnce()
    {
        QFETCH(QString, end);
        open();
        script->searchAnswers.enqueue(Answer::find("01.02.0003"));
        act({"search:" + end});
        QCOMPARE(nameEdit(end)->Text(), productName("01.02.0003"));

        TMaskEdit *edit = codeEdit(end);
        edit->setFocus(Qt::TabFocusReason);
        // 01.02.0003 is ten characters long with its points, so position 10 is the end and
        // Backspace removes the last 3.
        edit->setCursorPosition(10);
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(nameEdit(end)->Text(), QString()); // before the edit is left
        QTest::keyClicks(edit, "3");
        // The code is whole again at this point, but no check has run, so there is still no name.
        QCOMPARE(nameEdit(end)->Text(), QString());
        QTest::keyClick(edit, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(script->errorTexts(), QStringList());
        QCOMPARE(nameEdit(end)->Text(), productName("01.02.0003"));
    }

    // An incomplete code is refused in the same words as an unknown one, even when a known product
    // begins with it: 0102000 is the start of 01.02.0003 and is reported as "01.02.000".
    void unknownCodeShowsTheCheckErrorAndKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        for (const char *end : {"inicial", "final"}) {
            QTest::addRow("%s, unknown code", end) << end << "99999999" << unknown("99.99.9999");
            QTest::addRow("%s, half a code", end) << end << "0102" << unknown("01.02.");
            QTest::addRow("%s, the beginning of a known code", end)
                << end << "0102000" << unknown("01.02.000");
        }
    }
    void unknownCodeShowsTheCheckErrorAndKeepsTheFocus()
    {
        QFETCH(QString, end);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        open();
        TMaskEdit *edit = codeEdit(end);
        // Built from the edit's object name, so one action text serves both ends.
        const QString shown = QStringLiteral("type:%1=%2").arg(edit->objectName(), typed);
        act({shown});
        QCOMPARE(script->errorTexts(), QStringList{message});
        // back in the edit while the message shows, and after it
        QCOMPARE(script->errors.first().focus.data(), static_cast<QWidget *>(edit));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(edit));
        // The other end is included, since a refused code must not write a name anywhere.
        QCOMPARE(names(), (QStringList{QString(), QString()}));
        // Cuts the code out of the message between its quotation marks and looks for it at the
        // start of the edit's text. Equality would not do for a half-typed code, because the edit
        // keeps the blanks of its mask behind it.
        QVERIFY(edit->Text().startsWith(message.section('"', 1, 1)));

        // correcting it lets the user go on
        act({QStringLiteral("type:%1=01020003").arg(edit->objectName())});
        // The count is still one, so the corrected code brought no second message.
        QCOMPARE(script->errors.size(), 1);
        QCOMPARE(nameEdit(end)->Text(), productName("01.02.0003"));
        QVERIFY(QApplication::focusWidget() != edit);
    }

    // Contrast with typing, which clears the name at once: here the text of the edit is never
    // changed, so a refused check leaves both the code and the name as they were.
    void failureAfterTheCheckKeepsTheShownName()
    {
        open();
        script->searchAnswers.enqueue(Answer::find("01.02.0003"));
        act({"search:inicial"});
        const QString picked = productName("01.02.0003");
        QCOMPARE(screen->edtProdutoInicial->Text(), picked);
        // gone from the database, still in the product lookup the button opened
        removeProducts("WHERE CDARVPROD = '01.02.0003'");
        // Enters the edit and leaves it with no key typed in between. That alone runs the check,
        // and it must notice that the product is gone from the table.
        screen->medProdutoInicial->setFocus(Qt::TabFocusReason);
        QTest::keyClick(screen->medProdutoInicial, Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(script->errorTexts(), QStringList{unknown("01.02.0003")});
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(screen->medProdutoInicial));
        QCOMPARE(screen->edtProdutoInicial->Text(), picked);
        QCOMPARE(screen->medProdutoInicial->Text(), QString("01.02.0003"));
    }

    // Rows are counted from 0, so in a list of 300 products choose(299) takes the last one.
    void searchWritesTheChosenProduct_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("code"); // empty: cancelled
        for (const char *end : {"inicial", "final"}) {
            QTest::addRow("%s, found by its code", end)
                << end << Answer::find("01.02.0003") << "01.02.0003";
            QTest::addRow("%s, first row", end) << end << Answer::choose(0) << "01.01.0001";
            QTest::addRow("%s, last row", end) << end << Answer::choose(299) << "05.04.0012";
            QTest::addRow("%s, cancelled", end) << end << Answer::cancel() << "";
        }
    }
    void searchWritesTheChosenProduct()
    {
        QFETCH(QString, end);
        QFETCH(Answer, answer);
        QFETCH(QString, code);
        open();
        // The end not being searched, used to show that a search writes to its own side only.
        const QString other = end == "inicial" ? "final" : "inicial";
        // "set:" puts the code in without going through the leaving check, so this end has a code
        // but no name. Both must be the same after the search.
        act({"set:" + codeEdit(other)->objectName() + "=01.01.0002"});
        QVERIFY(!screen->qryProduto->Active()); // the screen never opens it
        script->searchAnswers.enqueue(answer);
        act({"search:" + end});

        QCOMPARE(script->errorTexts(), QStringList());
        // The script recorded what the search was given, so its title, columns and number of rows
        // can be compared after it has closed.
        QCOMPARE(script->searches.size(), 1);
        const auto &shown = script->searches.first();
        QCOMPARE(shown.title, QString("Produto"));
        QCOMPARE(shown.labels, (QStringList{"Código", "Nome", "Unidade"}));
        QCOMPARE(shown.fields, (QStringList{"CDARVPROD", "NMPRODUTO", "SGUNIDADE"}));
        QCOMPARE(shown.rows, 300);
        QVERIFY(screen->qryProduto->Active());

        // A cancelled search leaves the edit with its empty mask, which is not an empty string:
        // two, two and four blanks with the points between them, ten characters in all.
        QCOMPARE(codeEdit(end)->Text(), code.isEmpty() ? QString("  .  .    ") : code);
        QCOMPARE(nameEdit(end)->Text(), code.isEmpty() ? QString() : productName(code));
        QCOMPARE(codeEdit(other)->Text(), QString("01.01.0002"));
        // Still empty, because a search on one end neither checks nor names the code of the other.
        QCOMPARE(nameEdit(other)->Text(), QString());

        // After a cancelled search there is no picked code whose check could be tested.
        if (code.isEmpty())
            return;
        // leaving the edit afterwards checks the picked code and keeps its name
        codeEdit(end)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(codeEdit(end), Qt::Key_Tab);
        QCoreApplication::processEvents();
        QCOMPARE(script->errorTexts(), QStringList());
        QCOMPARE(nameEdit(end)->Text(), productName(code));
    }

    // The "start" column is the code of the row the search stands on when it opens. Without a
    // known code at its own end that is the first product, 01.01.0001.
    void searchStartsOnTheTypedProduct_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("start");
        QTest::newRow("initial") << QStringList{"type:medProdutoInicial=01020003"} << "inicial"
                                 << "01.02.0003";
        QTest::newRow("final") << QStringList{"type:medProdutoFinal=05040012"} << "final"
                               << "05.04.0012";
        QTest::newRow("nothing typed") << QStringList() << "inicial"
                                       << "01.01.0001";
        QTest::newRow("the other end's code does not count")
            << QStringList{"type:medProdutoInicial=01020003"} << "final"
            << "01.01.0001";
        // Uses "set:" because typing the code and leaving the edit would show the unknown-code
        // message, and the test allows no error before the search.
        QTest::newRow("an unknown code") << QStringList{"set:medProdutoFinal=99.99.9999"} << "final"
                                         << "01.01.0001";
    }
    void searchStartsOnTheTypedProduct()
    {
        QFETCH(QStringList, actions);
        QFETCH(QString, end);
        QFETCH(QString, start);
        open();
        act(actions);
        QCOMPARE(script->errorTexts(), QStringList());
        // The search needs an answer to end. Cancelling is enough, since the starting row is
        // recorded whatever is chosen.
        script->searchAnswers.enqueue(Answer::cancel());
        act({"search:" + end});
        QCOMPARE(script->searches.size(), 1);
        QCOMPARE(script->searches.first().startKey, start);
    }

    void emptyProductTableShowsItsTextAndNoSearch_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("initial") << "inicial";
        QTest::newRow("final") << "final";
    }
    // No answer is queued, because the search must not open at all.
    void emptyProductTableShowsItsTextAndNoSearch()
    {
        QFETCH(QString, end);
        open();
        // The products are removed after the screen has opened, as the connection is needed for
        // it. The button therefore has to read the table when it is clicked.
        removeProducts(QString());
        act({"search:" + end});
        QCOMPARE(script->errorTexts(), QStringList{"Não há produto cadastrado."});
        QCOMPARE(script->searches.size(), 0);
        QCOMPARE(names(), (QStringList{QString(), QString()}));
        // The edit's text still holds the points of its mask when nothing is typed, so it is
        // tested with EmptyString and not compared with an empty string.
        QVERIFY(Consiste::EmptyString(codeEdit(end)->Text()));
    }

    // The cases are repeated for all three buttons, so that none of the commands can skip the
    // range check or word it differently.
    void rangeCheckComesBeforeAnyOutput_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("messages"); // none: the output is produced
        QTest::addColumn<QString>("focus");        // the focus once the command ended

        // No messages means that output is expected. The focus names the widget that must have it
        // when the command is over.
        struct Case
        {
            const char *name;
            QStringList actions;
            QStringList messages;
            const char *focus;
        };
        const QString ini = "type:medProdutoInicial=01010001",
                      fin = "type:medProdutoFinal=05040012";
        // The focus starts on the report list; the range check leaves it there.
        const char *stays = "cbbReportNames";
        // The cases place the range check after those of the report list and the assessment, and
        // before those of the period and the AF fields. It looks only at whether each end has
        // text: unknown codes pass when both are there, a reversed range passes too, and the half
        // code 01.0 counts as a given end.
        const QList<Case> cases = {
            {"both ends empty", {}, {}, stays},
            {"both ends given", {ini, fin}, {}, stays},
            {"the initial greater than the final",
             {"type:medProdutoInicial=05040012", "type:medProdutoFinal=01010001"},
             {},
             stays},
            {"both ends unknown, never left",
             {"set:medProdutoInicial=99.99.9999", "set:medProdutoFinal=88.88.8888"},
             {},
             stays},
            {"only the initial", {ini}, {rangeMissing}, stays},
            {"only the final", {fin}, {rangeMissing}, stays},
            {"only half a final code", {"set:medProdutoFinal=01.0"}, {rangeMissing}, stays},
            {"the final emptied again", {ini, fin, "type:medProdutoFinal="}, {rangeMissing}, stays},
            {"list check before the range check",
             {"click:rbtListaFornecedor", ini},
             {"Fornecedor deve ser informado."},
             "rbtListaFornecedor"},
            {"assessment check before the range check",
             {"click:rbtListaApur", fin},
             {"Apuração deve ser informada."},
             "rbtListaApur"},
            {"range check before the period check",
             {ini, "type:depDtGerIni=06122026"},
             {rangeMissing},
             stays},
            {"range check before the AF check", {fin, "clear:situacao"}, {rangeMissing}, stays},
            {"period check after a passing range check",
             {ini, fin, "type:depDtConcFin=04122026"},
             {"Período de conclusão deve ser informado."},
             stays},
        };
        // Each row name joins button and case, so a failure tells which of the commands behaved
        // differently.
        for (const char *button : {"sbtPrint", "sbtPreview", "sbtSalvarComo"})
            for (const Case &c : cases)
                QTest::addRow("%s: %s", button, c.name)
                    << QString(button) << c.actions << c.messages << QString(c.focus);
    }
    void rangeCheckComesBeforeAnyOutput()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, messages);
        QFETCH(QString, focus);
        open();
        act(actions);
        // The actions themselves must cause no message, so the errors compared after the command
        // are its own. Rows with unknown or half codes therefore use "set:", which avoids the
        // check on leaving.
        QCOMPARE(script->errorTexts(), QStringList());
        // Gives all rows the same starting focus. A failed list or assessment check moves it to
        // its own radio button, while the range check must leave it here.
        screen->cbbReportNames->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        press(button);
        QCOMPARE(script->errorTexts(), messages);
        // Makes sure that some widget has the focus before its name is read.
        QVERIFY(QApplication::focusWidget());
        QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        // Output and message exclude each other: exactly one of them is the result of a command.
        QCOMPARE(somethingProduced(), messages.isEmpty());
        if (!messages.isEmpty())
            QCOMPARE(script->prompts, QStringList()); // Save-as asked nothing
    }
};

// The test class is defined in this source file, so the generated code included after this line
// supplies its slots and meta-object.
QPA_GUI_TEST_MAIN(tst_Products)
#include "tst_products.moc"
