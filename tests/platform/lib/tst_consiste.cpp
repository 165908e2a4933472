// The suite's small routines, the message catalogue and query parameters.
#include "common/testsupport.h"

#include "platform/core/sysutils.h"
#include "platform/db/params.h"
#include "platform/lib/consiste.h"
#include "platform/lib/messages.h"
#include "platform/lib/quorvel.h"
#include "platform/lib/showavi.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>

// Checks small library routines by calling them directly and comparing what they return, throw or
// leave behind. Qt Test runs the private slots; one ending in _data fills a table, and the slot of
// the same name without the ending runs once per row, reading its values with QFETCH by column
// name. The tests share no members, so their order does not matter. Those that need scripted
// answers or a configuration file set these up before the first call that depends on them.
class tst_Consiste : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Text made of blanks, slashes or dots, the look of an edit mask nobody typed into, counts as
    // empty, as do null and zero-length text. One letter or digit is enough to make it not empty.
    void emptyString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("null") << QString() << true;
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("date mask untouched") << "  /  /    " << true;
        QTest::newRow("product mask untouched") << "  .  .    " << true;
        QTest::newRow("all") << "T" << false;
        QTest::newRow("code list") << "_0001_" << false;
        QTest::newRow("typed code") << "01.02.0003" << false;
        QTest::newRow("date") << "31/12/2026" << false;
        // A check for ASCII letters and digits alone would take this text for empty.
        QTest::newRow("accented letter") << "é" << false;
    }
    void emptyString()
    {
        QFETCH(QString, text);
        QFETCH(bool, empty);
        QCOMPARE(Consiste::EmptyString(text), empty);
    }

    // A count of zero or less gives empty text and no failure.
    void replicate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("result");
        QTest::newRow("seven") << "Z" << 7 << "ZZZZZZZ";
        QTest::newRow("zero") << "Z" << 0 << "";
        QTest::newRow("negative") << "Z" << -2 << "";
        QTest::newRow("longer text") << "ab" << 2 << "abab";
    }
    void replicate()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, result);
        const QString r = Consiste::Replicate(text, count);
        QCOMPARE(r, result);
        // Qt compares a null QString as equal to an empty one, so the comparison above would let a
        // null result pass in the "zero" and "negative" rows.
        QVERIFY(!r.isNull()); // empty text, never Null
    }

    // The text is trimmed first and then filled with zeros on the left: " 12 " at width 10 becomes
    // two characters and gets eight zeros. Text longer than the width is not cut.
    void ajusta_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("result");
        QTest::newRow("short") << "12" << 10 << "0000000012";
        QTest::newRow("blanks trimmed") << " 12 " << 10 << "0000000012";
        QTest::newRow("letters keep their case") << "ab" << 4 << "00ab";
        QTest::newRow("exact") << "0000000012" << 10 << "0000000012";
        QTest::newRow("longer kept whole") << "123456789012" << 10 << "123456789012";
    }
    void ajusta()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(QString, result);
        QCOMPARE(Consiste::Ajusta(text, width), result);
    }

    void checkResultServ_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // Empty means the reply must give its packet; otherwise this is a part of the message that
        // the exception must carry.
        QTest::addColumn<QString>("failure");
        QTest::newRow("packet") << QByteArray(R"({"ok":true,"packet":{"fields":[],"rows":[]}})")
                                << "";
        QTest::newRow("server failure")
            << QByteArray(R"({"ok":false,"message":"Filial inválida"})") << "Filial inválida";
        QTest::newRow("not an object") << QByteArray(R"([1,2])") << "não entende";
        QTest::newRow("no packet") << QByteArray(R"({"ok":true})") << "não traz pacote de dados";
    }
    void checkResultServ()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, failure);
        // QJsonDocument reads whole documents, so the reply is wrapped in an array and taken out
        // as its first element. Thus [1,2] is read as [[1,2]] and comes back as an array value.
        const QJsonValue value = QJsonDocument::fromJson("[" + reply + "]").array().at(0);
        if (failure.isEmpty()) {
            QVERIFY(Consiste::CheckResultServ(value, true, 0).contains("rows"));
            return;
        }
        // Stays empty if nothing is thrown, and then the check below fails, because the expected
        // part is not empty here.
        QString message;
        try {
            Consiste::CheckResultServ(value, true, 0);
        } catch (const Exception &e) {
            message = e.Message();
        }
        QVERIFY2(message.contains(failure), qPrintable(message));
        // With false as the second argument the same bad reply raises nothing and gives an empty
        // result.
        QVERIFY(Consiste::CheckResultServ(value, false, 0).isEmpty());
    }

    void mensErroShowsThenEndsTheOperation()
    {
        // The script records the error texts instead of showing them, so it has to be in place
        // before the first call.
        auto &script = vcl::ScriptedInteraction::install();
        QVERIFY_THROWS_EXCEPTION(EAbort, Consiste::MensErro("Região deve ser informada.", true));
        Consiste::MensErro("só aviso", false);
        // The first text is on record although its call ended in EAbort, so it was shown before
        // the exception left.
        QCOMPARE(script.errorTexts(), (QStringList{"Região deve ser informada.", "só aviso"}));
    }

    void setChildEnabledReachesTheControlsInside()
    {
        QWidget box;
        auto *a = new QLineEdit(&box);
        auto *b = new QLineEdit(&box);
        Consiste::SetChildEnabled(&box, false);
        QVERIFY(!a->isEnabled() && !b->isEnabled());
        // Qt also disables the children of a disabled widget. Only this line shows that the edits
        // were switched one by one and the box itself was left alone.
        QVERIFY(box.isEnabled());
        Consiste::SetChildEnabled(&box, true);
        QVERIFY(a->isEnabled() && b->isEnabled());
    }

    void nomeSemana_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("name");
        // Qt numbers the days from Monday as 1 to Sunday as 7, so Sunday is the day that a table
        // of names starting with Domingo would get wrong first.
        QTest::newRow("sunday") << QDate(2026, 12, 20) << "Domingo";
        QTest::newRow("friday") << QDate(2026, 12, 18) << "Sexta-feira";
        QTest::newRow("saturday") << QDate(2026, 12, 19) << "Sábado";
        QTest::newRow("invalid") << QDate() << "";
    }
    void nomeSemana()
    {
        QFETCH(QDate, date);
        QFETCH(QString, name);
        QCOMPARE(Consiste::NomeSemana(date), name);
    }

    void formatFillsEachPlaceholderInTurn()
    {
        QCOMPARE(Consiste::Format("código '%s' no diretório '%s'.", {"QPA314", "/r"}),
                 QString("código 'QPA314' no diretório '/r'."));
    }

    void catalogueIgnoresLetterCaseOnly_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("exact") << "Em analise"
                               << "Em análise";
        QTest::newRow("other case") << "EM ANALISE"
                                    << "Em análise";
        QTest::newRow("blank counts") << "Em_analise"
                                      << "";
        QTest::newRow("accent counts") << "Em análise"
                                       << "";
        // Ignoring letter case has to work beyond ASCII too: the Í asked for matches the í stored.
        QTest::newRow("accented key, other case") << "CONCLUÍDA_X"
                                                  << "com acento";
    }
    void catalogueIgnoresLetterCaseOnly()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        TMessages m;
        // An entry is the key, a bar and the text.
        m.SetMessages({"Em analise|Em análise", "Concluída_x|com acento"});
        // An empty expected text stands for a key the catalogue lacks. Contains and Msg must agree
        // on it: false from the one, an exception from the other.
        QCOMPARE(m.Contains(key), !text.isEmpty());
        if (!text.isEmpty())
            QCOMPARE(m.Msg(key), text);
        else
            QVERIFY_THROWS_EXCEPTION(Exception, m.Msg(key));
    }

    void namesOfAnSqlText_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("names");
        // P_A occurs twice in the text and is listed once, at its first place, and l_b keeps its
        // lower case.
        QTest::newRow("in order, once each")
            << "SELECT * FROM T WHERE A = :P_A AND (B = :l_b OR :P_A = 'T')"
            << QStringList{"P_A", "l_b"};
        QTest::newRow("inside quotes")
            << "SELECT ':NOT', \":NOR\" FROM T WHERE X = :YES" << QStringList{"YES"};
        QTest::newRow("comments") << "SELECT 1 -- :NO\n/* :NONE */ FROM T WHERE :P"
                                  << QStringList{"P"};
        // A double colon starts no name and ends one: X::TEXT gives nothing, and :P_Y::DATE gives
        // P_Y.
        QTest::newRow("casts") << "SELECT X::TEXT FROM T WHERE Y = :P_Y::DATE"
                               << QStringList{"P_Y"};
        QTest::newRow("time literal") << "SELECT '10:30' FROM T" << QStringList{};
        QTest::newRow("none") << "SELECT 1" << QStringList{};
    }
    void namesOfAnSqlText()
    {
        QFETCH(QString, sql);
        QFETCH(QStringList, names);
        QCOMPARE(TParams::namesInSql(sql), names);
    }

    void parametersHoldEmptyTextAsTextAndOnlyClearMakesNull()
    {
        TParams params;
        params.ParseSQL("SELECT :P_A, :P_B");
        QVERIFY(params.FindParam("p_a")); // names without regard to letter case
        params.ParamByName("P_A")->SetAsString(QString());
        QVERIFY(!params.ParamByName("P_A")->IsNull());
        // The value must still be typed as text; a null variant would reach the query as NULL.
        QCOMPARE(params.ParamByName("P_A")->AsVariant().metaType().id(), int(QMetaType::QString));
        params.ParamByName("P_B")->SetAsVariant(QVariant(QString()));
        QVERIFY(!params.ParamByName("P_B")->IsNull());
        params.ParamByName("P_B")->Clear();
        QVERIFY(params.ParamByName("P_B")->IsNull());
        QVERIFY_THROWS_EXCEPTION(Exception, params.ParamByName("P_C"));
    }

    void waitAnimationClosesHarmlesslyTwice()
    {
        QWidget over;
        over.show();
        Showavi::ActiveShowAvi(&over, TShowAvi::Server);
        QVERIFY(Showavi::IsActive());
        Showavi::DeactiveShowAvi();
        // One opening is followed by two closes; the second finds nothing active and must return
        // quietly.
        Showavi::DeactiveShowAvi();
        QVERIFY(!Showavi::IsActive());
    }

    void configurationReadsTheSuiteFile()
    {
        testsupport::SuiteFixture suite({{"user/branch", "0042"},
                                         {"user/per_branch", "sim"},
                                         {"appserver/host", "10.0.0.5"},
                                         {"appserver/port", 9100}});
        QCOMPARE(Quorvel::FiliProc(), QString("0042"));
        // The setting "sim" reads as true here, and further down the boolean false reads as false.
        QVERIFY(Quorvel::ModuFili());
        QCOMPARE(Quorvel::WebURL(), QString("10.0.0.5"));
        QCOMPARE(Quorvel::WebPort(), 9100);
        QCOMPARE(Quorvel::DBPict(TPictType::ptProduto), QString("00.00.0000;1;_"));
        // The change must show in the next call, so the value may not be kept from the first
        // reading.
        suite.set("user/per_branch", false);
        QVERIFY(!Quorvel::ModuFili());
    }
};

QPA_GUI_TEST_MAIN(tst_Consiste)
#include "tst_consiste.moc"
