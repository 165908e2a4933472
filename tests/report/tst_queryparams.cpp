// The report query's parameters: the names a definition may use and the values they get.
#include "common/screenactions.h"

#include "appserver/appserverfixture.h"
#include "platform/core/sysutils.h"
#include "platform/lib/dateeditplus.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QJsonObject>

namespace {

// Checks what the report screen writes into the parameters of a query. open builds the suite and
// the screen, action strings put the screen into a state, and fill prepares a query made of the
// wanted names and turns the parameters into "name=value" lines to compare. Most rows look at a
// few names in a special state, and two tests use the whole list below. Its order is also the
// order of the expected lines, so a new name has to be added to the expectations as well.
const QStringList allNames = {
    "L_CDREGIAO",         "L_CDREGIAO1",        "L_CDFILIAL",        "L_CDFILIAL1",
    "L_CDOPERADOR",       "L_CDOPERADOR1",      "L_CDFORNECED",      "L_CDFORNECED1",
    "P_LISTASUBGRUP",     "P_LISTASUBGRUP1",    "L_NRSEQAPURAF",     "L_NRSEQAPURAF1",
    "P_DTINIAPUPREC",     "P_DTFINAPUPREC",     "P_DTINIAPUPREC1",   "P_DTFINAPUPREC1",
    "P_DTINIPER",         "P_DTFINPER",         "P_DTCONAPUPRECINI", "P_DTCONAPUPRECFIN",
    "P_DTCONAPUPRECINI1", "P_DTCONAPUPRECFIN1", "P_TODOSGER",        "P_TODOSGER1",
    "P_DTINIPER1",        "P_DTFINPER1",        "P_TODOSCON",        "P_TODOSCON1",
    "P_COINCIDE",         "P_COINCIDE1",        "P_IDBAIXAAF",       "P_IDBAIXAAF1",
    "P_TPENVIOAF",        "P_TPENVIOAF1",       "P_PRODUTINI",       "P_PRODUTFIN",
    "P_PRODINI",          "P_PRODFIN",          "P_NMPRODIN",        "P_NMPRODFIN",
    "P_NACCONSIDERA",     "P_NACCONSIDERA1",    "L_TODOSPROD",       "L_TODOSPROD1",
    "P_CDGRUPFILI",       "L_TODOSGRUPFILI",    "L_TODOSGRUPFILI1"};

// For the names A and B this gives "SELECT :A AS A, :B AS B". The parameters follow the order of
// the placeholders, and the expected lists rely on that.
QString queryUsing(const QStringList &names)
{
    QStringList selects;
    for (const QString &n : names)
        selects << ":" + n + " AS " + n;
    return "SELECT " + selects.join(", ");
}

// "text:<value>", "date:<yyyy-MM-dd hh:mm>", "null" or "untouched"
QString describe(const TParam *p)
{
    // Asked before the value is read, so that a parameter nobody set is told apart from one set to
    // null.
    if (!p->Assigned())
        return "untouched";
    const QVariant v = p->AsVariant();
    if (!v.isValid() || v.isNull())
        return "null";
    // The type is part of the description because an empty date may reach the query as a date or
    // as an empty text, and the tests tell the two apart.
    if (v.metaType().id() == QMetaType::QDateTime)
        return "date:" + v.toDateTime().toString("yyyy-MM-dd hh:mm");
    if (v.metaType().id() == QMetaType::QString)
        return "text:" + v.toString();
    // A value of another type is named instead of converted, so it fails the comparison with a
    // readable reason.
    return QString("other:") + v.metaType().name();
}

} // namespace

class tst_QueryParams : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Null unless the settings ask for the server. It works on the suite's data, so it is started
    // after the suite and has to end before it.
    std::unique_ptr<appserverfixture::AppServerProcess> server;
    vcl::ScriptedInteraction *script = nullptr;
    TfrmRelacFornAF *screen = nullptr;

    // "test/appserver" true: the real application server over the suite database, which a
    // given grouping is checked against.
    void open(QMap<QString, QVariant> settings)
    {
        // take also removes the key, so the fixture does not receive a setting meant for this
        // method. A missing key gives an invalid variant, which reads as false.
        const bool withServer = settings.take("test/appserver").toBool();
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        if (withServer) {
            QString failure;
            server = appserverfixture::serveSuite(*suite, &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // Installed before the screen opens, so that an error raised while opening is recorded as
        // well.
        script = &vcl::ScriptedInteraction::install();
        screen = screentest::open();
        // The checks in open leave just this method, which is why its callers look at
        // currentTestFailed before they go on.
        QVERIFY(screen);
    }

    // What the screen puts in a definition's parameters, name by name.
    QStringList fill(const QStringList &names, const QJsonObject &defaults = {})
    {
        ReportDefinition definition;
        definition.title = "t";
        definition.query = queryUsing(names);
        // Values the definition itself brings for its parameters; one that the screen does not set
        // keeps this value.
        definition.params = defaults;
        TParams params;
        // The parameters are prepared from a definition in memory, so no report file or output
        // button is involved.
        screen->rpddPadrao->PrepareParams(definition, params);
        QStringList seen;
        for (int i = 0; i < params.Count(); ++i)
            seen << params.Items(i)->Name() + "=" + describe(params.Items(i));
        return seen;
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        // The screen goes first as it may use the server and the suite; then the server, then the
        // suite.
        screentest::closeAll();
        server.reset();
        suite.reset();
    }

    void parametersOfTheQuery_data()
    {
        QTest::addColumn<QVariantMap>("settings");
        // Steps done on the screen, in order, before the parameters are read.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        // Day zero of the platform's date type, which is what an empty date field gives when it is
        // passed as a date.
        const QString zero = "date:1899-12-30 00:00";
        // An empty product field with its picture: ten characters, of which the two dots are
        // literals.
        const QString blankProduct = "text:  .  .    ";

        // P_OTHER is unknown to the screen, so the value from the definition has to come through
        // unchanged.
        QTest::newRow("none of the names, a default kept")
            << QVariantMap() << QStringList() << QStringList{"P_OTHER"}
            << QStringList{"P_OTHER=text:kept"};

        // Before any input the same missing date takes two forms: P_DTINIAPUPREC and its like get
        // day zero, while P_DTINIPER and P_DTFINPER get an empty text. The lists that were not
        // narrowed give "T".
        QTest::newRow("every name, start state")
            << QVariantMap() << QStringList() << allNames
            << QStringList{"L_CDREGIAO=text:T",
                           "L_CDREGIAO1=text:T",
                           "L_CDFILIAL=text:T",
                           "L_CDFILIAL1=text:T",
                           "L_CDOPERADOR=text:T",
                           "L_CDOPERADOR1=text:T",
                           "L_CDFORNECED=text:T",
                           "L_CDFORNECED1=text:T",
                           "P_LISTASUBGRUP=text:T",
                           "P_LISTASUBGRUP1=text:T",
                           "L_NRSEQAPURAF=text:T",
                           "L_NRSEQAPURAF1=text:T",
                           "P_DTINIAPUPREC=" + zero,
                           "P_DTFINAPUPREC=" + zero,
                           "P_DTINIAPUPREC1=" + zero,
                           "P_DTFINAPUPREC1=" + zero,
                           "P_DTINIPER=text:",
                           "P_DTFINPER=text:",
                           "P_DTCONAPUPRECINI=" + zero,
                           "P_DTCONAPUPRECFIN=" + zero,
                           "P_DTCONAPUPRECINI1=" + zero,
                           "P_DTCONAPUPRECFIN1=" + zero,
                           "P_TODOSGER=text:T",
                           "P_TODOSGER1=text:T",
                           "P_DTINIPER1=text:",
                           "P_DTFINPER1=text:",
                           "P_TODOSCON=text:T",
                           "P_TODOSCON1=text:T",
                           "P_COINCIDE=text:S",
                           "P_COINCIDE1=text:S",
                           "P_IDBAIXAAF=text:_1_2_3_4_5_6_7_0",
                           "P_IDBAIXAAF1=text:_1_2_3_4_5_6_7_0",
                           "P_TPENVIOAF=text:_1_2_3",
                           "P_TPENVIOAF1=text:_1_2_3",
                           "P_PRODUTINI=" + blankProduct,
                           "P_PRODUTFIN=" + blankProduct,
                           "P_PRODINI=" + blankProduct,
                           "P_PRODFIN=" + blankProduct,
                           "P_NMPRODIN=text:",
                           "P_NMPRODFIN=text:",
                           "P_NACCONSIDERA=text:S",
                           "P_NACCONSIDERA1=text:S",
                           "L_TODOSPROD=text:T",
                           "L_TODOSPROD1=text:T",
                           "P_CDGRUPFILI=text:T",
                           "L_TODOSGRUPFILI=text:T",
                           "L_TODOSGRUPFILI1=text:T"};

        // The query uses the name ending in 1 without its partner, so setting the second must not
        // depend on the first being present.
        QTest::newRow("only the second member of pairs")
            << QVariantMap()
            << QStringList{"click:rbtListaRegiao", "list:Regiao=_001_003_",
                           "click:rbtListaComprador", "list:Comprador=_000000000007_"}
            << QStringList{"L_CDREGIAO1", "L_CDOPERADOR1", "P_TODOSGER1", "P_DTINIPER1",
                           "P_COINCIDE1"}
            << QStringList{"L_CDREGIAO1=text:_001_003_", "L_CDOPERADOR1=text:_000000000007_",
                           "P_TODOSGER1=text:T", "P_DTINIPER1=text:", "P_COINCIDE1=text:S"};

        // Dates are typed as day, month and year, so 01122026 becomes 2026-12-01. With a period
        // given, P_DTINIPER and P_DTFINPER turn from empty text into dates, while their partners
        // ending in 1 are left unassigned.
        QTest::newRow("generation period given")
            << QVariantMap()
            << QStringList{"type:depDtGerIni=01122026", "type:depDtGerFin=15122026"}
            << QStringList{"P_TODOSGER",  "P_DTINIPER",     "P_DTFINPER",     "P_DTINIPER1",
                           "P_DTFINPER1", "P_DTINIAPUPREC", "P_DTFINAPUPREC1"}
            << QStringList{"P_TODOSGER=text:",
                           "P_DTINIPER=date:2026-12-01 00:00",
                           "P_DTFINPER=date:2026-12-15 00:00",
                           "P_DTINIPER1=untouched",
                           "P_DTFINPER1=untouched",
                           "P_DTINIAPUPREC=date:2026-12-01 00:00",
                           "P_DTFINAPUPREC1=date:2026-12-15 00:00"};

        // One date is enough to clear the "T" of P_TODOSGER. The missing start then arrives as day
        // zero, not as the empty text used when both dates are missing.
        QTest::newRow("only one generation date")
            << QVariantMap() << QStringList{"type:depDtGerFin=15122026"}
            << QStringList{"P_TODOSGER", "P_DTINIPER", "P_DTFINPER"}
            << QStringList{"P_TODOSGER=text:", "P_DTINIPER=" + zero,
                           "P_DTFINPER=date:2026-12-15 00:00"};

        // The conclusion period follows the same rule: the final date alone empties both flags and
        // the start becomes day zero.
        QTest::newRow("only one conclusion date")
            << QVariantMap() << QStringList{"type:depDtConcFin=20122026"}
            << QStringList{"P_TODOSCON", "P_TODOSCON1", "P_DTCONAPUPRECINI", "P_DTCONAPUPRECFIN1"}
            << QStringList{"P_TODOSCON=text:", "P_TODOSCON1=text:", "P_DTCONAPUPRECINI=" + zero,
                           "P_DTCONAPUPRECFIN1=date:2026-12-20 00:00"};

        // The coincide box starts ticked, so one click clears it and gives "N". P_NACCONSIDERA
        // changes to "N" because of the subgroup radio, not because of that box.
        QTest::newRow("coincide cleared, subgroup list")
            << QVariantMap()
            << QStringList{"click:chbCoincPer", "click:rbtLSubGrup", "list:SubGrupo=_0000000001_"}
            << QStringList{"P_COINCIDE", "P_NACCONSIDERA", "P_NACCONSIDERA1", "P_LISTASUBGRUP"}
            << QStringList{"P_COINCIDE=text:N", "P_NACCONSIDERA=text:N", "P_NACCONSIDERA1=text:N",
                           "P_LISTASUBGRUP=text:_0000000001_"};

        // With no box ticked the text is empty rather than the full list of codes from the start
        // state.
        QTest::newRow("no AF box ticked")
            << QVariantMap() << QStringList{"clear:situacao", "clear:envio"}
            << QStringList{"P_IDBAIXAAF", "P_TPENVIOAF1"}
            << QStringList{"P_IDBAIXAAF=text:", "P_TPENVIOAF1=text:"};

        // Each ticked box adds an underscore and its digit, without a closing underscore: Normal
        // gives _1 and Nao envia gives _3, together _1_3.
        QTest::newRow("only Em Aberto, Normal and Nao envia")
            << QVariantMap()
            << QStringList{"clear:situacao", "clear:envio", "click:chbEmAberto", "click:chbNormal",
                           "click:chbNEnviaAF"}
            << QStringList{"P_IDBAIXAAF1", "P_TPENVIOAF"}
            << QStringList{"P_IDBAIXAAF1=text:_0", "P_TPENVIOAF=text:_1_3"};

        // An empty picture leaves the product fields without a mask, so the text has exactly the
        // length that was entered and the padding can be tested.
        const QVariantMap noPicture{{"pictures/product", ""}};
        const QStringList productNames{"P_PRODUTFIN", "P_PRODFIN", "L_TODOSPROD", "L_TODOSPROD1"};
        // P_PRODFIN is filled up with Z to ten characters, here 0 + 10, so that the upper limit
        // takes in the codes below it. P_PRODUTFIN gets the text as it is.
        QTest::newRow("final product of length 0")
            << noPicture << QStringList() << productNames
            << QStringList{"P_PRODUTFIN=text:", "P_PRODFIN=text:ZZZZZZZZZZ", "L_TODOSPROD=text:T",
                           "L_TODOSPROD1=text:T"};
        // Three characters leave room for seven Z. A product given also empties the L_TODOSPROD
        // flags.
        QTest::newRow("final product of length 3")
            << noPicture << QStringList{"set:medProdutoFinal=A1B"} << productNames
            << QStringList{"P_PRODUTFIN=text:A1B", "P_PRODFIN=text:A1BZZZZZZZ",
                           "L_TODOSPROD=text:", "L_TODOSPROD1=text:"};
        // Ten characters are the full width, so nothing is added.
        QTest::newRow("final product of length 10")
            << noPicture << QStringList{"set:medProdutoFinal=0102000300"} << productNames
            << QStringList{"P_PRODUTFIN=text:0102000300", "P_PRODFIN=text:0102000300",
                           "L_TODOSPROD=text:", "L_TODOSPROD1=text:"};
        // A text longer than ten characters is neither padded nor cut.
        QTest::newRow("final product of length 12")
            << noPicture << QStringList{"set:medProdutoFinal=010200030004"} << productNames
            << QStringList{"P_PRODUTFIN=text:010200030004", "P_PRODFIN=text:010200030004",
                           "L_TODOSPROD=text:", "L_TODOSPROD1=text:"};
        // The picture puts the dots in, so eight typed digits become ten characters and P_PRODFIN
        // needs no padding. The untouched field is ten characters long for the same reason, which
        // is why it gets no Z in the start state.
        QTest::newRow("both products with the suite's picture")
            << QVariantMap()
            << QStringList{"type:medProdutoInicial=01010001", "type:medProdutoFinal=01020003"}
            << QStringList{"P_PRODUTINI", "P_PRODINI", "P_PRODFIN", "L_TODOSPROD"}
            << QStringList{"P_PRODUTINI=text:01.01.0001", "P_PRODINI=text:01.01.0001",
                           "P_PRODFIN=text:01.02.0003", "L_TODOSPROD=text:"};

        // A typed grouping is checked against the application server, so these rows cannot do
        // without it.
        const QVariantMap withServer{{"test/appserver", true}};
        // The code itself goes into P_CDGRUPFILI, and both flags change from "T" to "X".
        QTest::newRow("grouping given")
            << withServer << QStringList{"type:medAgrupFilial=0000000002"}
            << QStringList{"P_CDGRUPFILI", "L_TODOSGRUPFILI", "L_TODOSGRUPFILI1"}
            << QStringList{"P_CDGRUPFILI=text:0000000002", "L_TODOSGRUPFILI=text:X",
                           "L_TODOSGRUPFILI1=text:X"};
        // Asks for one flag alone, so the flag has to be worked out from the screen and not from
        // the code parameter.
        QTest::newRow("grouping read for its flag without its code")
            << withServer << QStringList{"type:medAgrupFilial=0000000002"}
            << QStringList{"L_TODOSGRUPFILI1"} << QStringList{"L_TODOSGRUPFILI1=text:X"};

        // The branch comes from the user's settings without any action on the screen, and is
        // wrapped in underscores like a list with one entry. The region is not affected.
        QTest::newRow("per-branch mode")
            << QVariantMap{{"user/per_branch", true}, {"user/branch", "0007"}} << QStringList()
            << QStringList{"L_CDFILIAL", "L_CDFILIAL1", "L_CDREGIAO"}
            << QStringList{"L_CDFILIAL=text:_0007_", "L_CDFILIAL1=text:_0007_",
                           "L_CDREGIAO=text:T"};
    }
    void parametersOfTheQuery()
    {
        QFETCH(QVariantMap, settings);
        QFETCH(QStringList, actions);
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        open(settings);
        if (QTest::currentTestFailed())
            return;
        // The parameters are read from the state of the screen at the time, so all steps have to
        // be done before fill.
        screenactions::apply(screen, actions);
        // The P_OTHER default goes along in all rows. Where the query does not use the name it
        // must not create a parameter, as the exact comparison of the lists shows.
        QCOMPARE(fill(names, QJsonObject{{"P_OTHER", "kept"}}), expected);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
    }

    // Every input that feeds a parameter takes a value of its own in at least one of these
    // states, so that any two parameters that exchanged their sources would fail: the six
    // lists, the four dates, the two "period empty" flags, the coincide box, the two AF lists,
    // both product codes and both names, the subgroup radio, the product and grouping flags.
    void noTwoParametersShareASource_data()
    {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QVariantMap>("expected"); // name -> what the query receives
        // The codes differ in value and length from list to list, so an exchange between two lists
        // shows. The subgroup radio is clicked before its list is given, and it also decides
        // P_NACCONSIDERA.
        const QStringList lists = {"list:Regiao=_001_",
                                   "list:Filial=_0002_",
                                   "list:Comprador=_000000000007_",
                                   "list:Fornecedor=_000000000000000000003_",
                                   "click:rbtLSubGrup",
                                   "list:SubGrupo=_0000000101_",
                                   "list:Apuracao=_0000000005_"};
        // All boxes are cleared before three are ticked, so the result does not depend on which
        // ones were ticked at the start, and the two AF texts differ: _0 and _1_3.
        const QStringList boxes = {"clear:situacao", "clear:envio", "click:chbEmAberto",
                                   "click:chbNormal", "click:chbNEnviaAF"};
        const QStringList products = {"type:medProdutoInicial=01010001",
                                      "type:medProdutoFinal=01020003"};
        const QStringList grouping = {"type:medAgrupFilial=0000000002"};
        // December dates here and January dates for the conclusion, so no two of the four dates
        // are alike.
        const QStringList generation = {"type:depDtGerIni=01122026", "type:depDtGerFin=15122026"};
        const QStringList conclusion = {"type:depDtConcIni=02012027", "type:depDtConcFin=20012027"};
        const QString zero = "date:1899-12-30 00:00";
        // The 18 values that stay the same in all three rows. What varies is kept in separate maps
        // that come in pairs, given and empty.
        QVariantMap common{
            {"L_CDREGIAO", "text:_001_"},
            {"L_CDREGIAO1", "text:_001_"},
            {"L_CDFILIAL", "text:_0002_"},
            {"L_CDFILIAL1", "text:_0002_"},
            {"L_CDOPERADOR", "text:_000000000007_"},
            {"L_CDOPERADOR1", "text:_000000000007_"},
            {"L_CDFORNECED", "text:_000000000000000000003_"},
            {"L_CDFORNECED1", "text:_000000000000000000003_"},
            {"P_LISTASUBGRUP", "text:_0000000101_"},
            {"P_LISTASUBGRUP1", "text:_0000000101_"},
            {"L_NRSEQAPURAF", "text:_0000000005_"},
            {"L_NRSEQAPURAF1", "text:_0000000005_"},
            {"P_IDBAIXAAF", "text:_0"},
            {"P_IDBAIXAAF1", "text:_0"},
            {"P_TPENVIOAF", "text:_1_3"},
            {"P_TPENVIOAF1", "text:_1_3"},
            {"P_NACCONSIDERA", "text:N"},
            {"P_NACCONSIDERA1", "text:N"},
        };
        // The actions type just the codes; the two product names have to be found from them in the
        // suite's data.
        const QVariantMap withProducts{
            {"P_PRODUTINI", "text:01.01.0001"},
            {"P_PRODINI", "text:01.01.0001"},
            {"P_PRODUTFIN", "text:01.02.0003"},
            {"P_PRODFIN", "text:01.02.0003"},
            {"P_NMPRODIN", "text:Arroz Integral Sol Nascente 1 kg"},
            {"P_NMPRODFIN", "text:Farinha de Mandioca Sol Nascente 1 kg"},
            {"L_TODOSPROD", "text:"},
            {"L_TODOSPROD1", "text:"},
        };
        const QString blankProduct = "text:  .  .    ";
        const QVariantMap withoutProducts{
            {"P_PRODUTINI", blankProduct}, {"P_PRODINI", blankProduct},
            {"P_PRODUTFIN", blankProduct}, {"P_PRODFIN", blankProduct},
            {"P_NMPRODIN", "text:"},       {"P_NMPRODFIN", "text:"},
            {"L_TODOSPROD", "text:T"},     {"L_TODOSPROD1", "text:T"},
        };
        // Counterpart of withoutGrouping: the code replaces "T" in the first name, and "X"
        // replaces it in the flags.
        const QVariantMap withGrouping{{"P_CDGRUPFILI", "text:0000000002"},
                                       {"L_TODOSGRUPFILI", "text:X"},
                                       {"L_TODOSGRUPFILI1", "text:X"}};
        const QVariantMap withoutGrouping{{"P_CDGRUPFILI", "text:T"},
                                          {"L_TODOSGRUPFILI", "text:T"},
                                          {"L_TODOSGRUPFILI1", "text:T"}};
        // The two names ending in PER1 are expected to stay unassigned here, whereas
        // generationEmpty expects an empty text for them.
        const QVariantMap generationGiven{
            {"P_DTINIAPUPREC", "date:2026-12-01 00:00"},
            {"P_DTINIAPUPREC1", "date:2026-12-01 00:00"},
            {"P_DTFINAPUPREC", "date:2026-12-15 00:00"},
            {"P_DTFINAPUPREC1", "date:2026-12-15 00:00"},
            {"P_DTINIPER", "date:2026-12-01 00:00"},
            {"P_DTFINPER", "date:2026-12-15 00:00"},
            {"P_DTINIPER1", "untouched"},
            {"P_DTFINPER1", "untouched"},
            {"P_TODOSGER", "text:"},
            {"P_TODOSGER1", "text:"},
        };
        const QVariantMap generationEmpty{
            {"P_DTINIAPUPREC", zero},  {"P_DTINIAPUPREC1", zero}, {"P_DTFINAPUPREC", zero},
            {"P_DTFINAPUPREC1", zero}, {"P_DTINIPER", "text:"},   {"P_DTFINPER", "text:"},
            {"P_DTINIPER1", "text:"},  {"P_DTFINPER1", "text:"},  {"P_TODOSGER", "text:T"},
            {"P_TODOSGER1", "text:T"},
        };
        const QVariantMap conclusionGiven{
            {"P_DTCONAPUPRECINI", "date:2027-01-02 00:00"},
            {"P_DTCONAPUPRECINI1", "date:2027-01-02 00:00"},
            {"P_DTCONAPUPRECFIN", "date:2027-01-20 00:00"},
            {"P_DTCONAPUPRECFIN1", "date:2027-01-20 00:00"},
            {"P_TODOSCON", "text:"},
            {"P_TODOSCON1", "text:"},
        };
        const QVariantMap conclusionEmpty{
            {"P_DTCONAPUPRECINI", zero},  {"P_DTCONAPUPRECINI1", zero}, {"P_DTCONAPUPRECFIN", zero},
            {"P_DTCONAPUPRECFIN1", zero}, {"P_TODOSCON", "text:T"},     {"P_TODOSCON1", "text:T"},
        };
        // A later part would replace an equal name from an earlier one, but the parts share none:
        // 18 + 8 + 3 + 10 + 6 + 2 = 47, the number of names in allNames.
        const auto merged = [](std::initializer_list<QVariantMap> parts) {
            QVariantMap all;
            for (const QVariantMap &part : parts)
                all.insert(part);
            return all;
        };
        // generation typed: the box ticks itself
        QTest::newRow("both periods, products, grouping")
            << lists + boxes + products + grouping + generation + conclusion
            << merged({common,
                       withProducts,
                       withGrouping,
                       generationGiven,
                       conclusionGiven,
                       {{"P_COINCIDE", "text:S"}, {"P_COINCIDE1", "text:S"}}});
        // The click comes after the dates, because typing a generation date would tick the box
        // again. With just one period given, P_TODOSGER and P_TODOSCON differ, so an exchange of
        // the two flags shows.
        QTest::newRow("generation only, box cleared")
            << lists + boxes + generation + QStringList{"click:chbCoincPer"}
            << merged({common,
                       withoutProducts,
                       withoutGrouping,
                       generationGiven,
                       conclusionEmpty,
                       {{"P_COINCIDE", "text:N"}, {"P_COINCIDE1", "text:N"}}});
        // The reverse of the row before: the conclusion is given and the generation is empty. The
        // box is not touched and keeps its starting tick, hence "S".
        QTest::newRow("conclusion only")
            << lists + boxes + products + conclusion
            << merged({common,
                       withProducts,
                       withoutGrouping,
                       generationEmpty,
                       conclusionGiven,
                       {{"P_COINCIDE", "text:S"}, {"P_COINCIDE1", "text:S"}}});
    }
    void noTwoParametersShareASource()
    {
        QFETCH(QStringList, actions);
        QFETCH(QVariantMap, expected);
        // Guards the expectations themselves: a name left out of the map would otherwise be
        // compared as an empty text without saying why.
        QCOMPARE(expected.size(), allNames.size());
        // The server runs for all rows, although just the first one types a grouping.
        open({{"test/appserver", true}});
        if (QTest::currentTestFailed())
            return;
        screenactions::apply(screen, actions);
        QStringList wanted;
        // The map is sorted by name, while fill answers in the order of the query, so the lines
        // are built in the order of allNames.
        for (const QString &name : allNames)
            wanted << name + "=" + expected.value(name).toString();
        QCOMPARE(fill(allNames), wanted);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
    }

    void aFailingCheckLeavesEveryParameterUntouched_data()
    {
        // The radio that asks for a list. It is also the control expected to have the focus after
        // the failure.
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("message");
        QTest::newRow("region") << "rbtListaRegiao"
                                << "Região deve ser informada.";
        QTest::newRow("assessment") << "rbtListaApur"
                                    << "Apuração deve ser informada.";
    }
    void aFailingCheckLeavesEveryParameterUntouched()
    {
        QFETCH(QString, radio);
        QFETCH(QString, message);
        open({});
        // The radio is chosen but no list is given, which is the state that the check refuses.
        screenactions::apply(screen, {"click:" + radio, "clear:situacao"});
        ReportDefinition definition;
        definition.title = "t";
        // All names are used, so a value set before the check failed would be found whichever
        // parameter it went to.
        definition.query = queryUsing(allNames);
        TParams params;
        // The exception is the silent kind, because the message has already been shown; the caller
        // just has to stop.
        QVERIFY_THROWS_EXCEPTION(EAbort, screen->rpddPadrao->PrepareParams(definition, params));
        QCOMPARE(script->errorTexts(), QStringList{message});
        // The focus goes to the control that needs attention.
        QCOMPARE(QApplication::focusWidget()->objectName(), radio);
        // The checks have to come before the first assignment, so that a refused run leaves no
        // half-filled set of parameters.
        for (int i = 0; i < params.Count(); ++i)
            QVERIFY2(!params.Items(i)->Assigned(), qPrintable(params.Items(i)->Name()));
    }
};

QPA_GUI_TEST_MAIN(tst_QueryParams)
#include "tst_queryparams.moc"
