// The searches of the six list criteria, by their buttons and by F9 on their "Lista"
// radios: what each picker is given, what it leaves in the code list, the branch filter by
// region, the product subgroups of the purchasing parameters, and the assessments asked of
// the application server.
#include "appserver/appserverfixture.h"
#include "common/screenactions.h"
#include "common/screenprobe.h"
#include "common/scriptedserver.h"

#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"
#include "platform/lib/showavi.h"
#include "platform/net/netconnection.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolTip>

using appserverfixture::AppServerProcess;
using scriptedserver::ScriptedServer;
using vcl::ScriptedInteraction;

namespace {

// Drives the search buttons and radios of the screen with mouse and key events, and compares what
// reaches the scripted picker with rows the test reads from the database itself. The Criterion
// table feeds the tests that run alike for several lists: a test queues an answer in pickAnswers,
// starts a search, then checks the recorded pick and the code list on the screen. Assessment
// searches talk to a real server process or to a ScriptedServer with a prepared answer. Servers
// and settings are in place before openScreen(), because the screen loads data as it starts.
struct Criterion
{
    // The name under which ScreenProbe reads and sets this criterion's code list; it also names
    // the data rows.
    const char *list;
    const char *radio;
    const char *button;
    const char *source;
    const char *keyField;
    // What the picker receives as its caption: a title and, after the bar, the text for an empty
    // lookup. Without a bar, as for Filial, the picker's empty text is "Nenhum registro.".
    const char *caption;
    QStringList labels;
    // Runs parallel to labels: the label at an index heads the field at the same index.
    QStringList fields;
    // The rows the lookup should offer, read from the suite database by the test itself;
    // branch 0001 buys for itself with the product group 0000000001.
    const char *keysSql;
    QStringList pick;   // given out of row order
    // The list as the screen keeps it, with an underscore before, between and after the codes. For
    // Regiao, ticking 003 and 001 must give "_001_003_".
    const char *picked; // in row order
};

const QList<Criterion> &criteria()
{
    // The list is static because criterion() hands out references into it, which have to stay
    // valid after the call.
    static const QList<Criterion> all = {
        {"Regiao",
         "rbtListaRegiao",
         "sbtRegiao",
         "dtsRegiao__",
         "CDREGIAO",
         "Região|Não há região cadastrada.",
         {"Código", "Nome"},
         {"CDREGIAO", "NMREGIAO"},
         "SELECT CDREGIAO FROM REGIAO ORDER BY CDREGIAO",
         {"003", "001"},
         "_001_003_"},
        {"Filial",
         "rbtListaFilial",
         "sbtPesqFilial",
         "dtsFilial__",
         "CDFILIAL",
         "Filial",
         {"Código", "Nome"},
         {"CDFILIAL", "NMFILIAL"},
         "SELECT CDFILIAL FROM FILIAL ORDER BY CDFILIAL",
         {"0005", "0002"},
         "_0002_0005_"},
        {"Comprador",
         "rbtListaComprador",
         "sbtComprador",
         "dtsComprador__",
         "CDOPERADOR",
         "Comprador|Não há comprador cadastrado.",
         {"Código", "Nome"},
         {"CDOPERADOR", "NMOPERADOR"},
         "SELECT CDOPERADOR FROM COMPRADOR ORDER BY CDOPERADOR",
         {"000000000004", "000000000002"},
         "_000000000002_000000000004_"},
        {"Fornecedor",
         "rbtListaFornecedor",
         "sbtPesqFornecedor",
         "dtsFornecedor__",
         "CDFORNECED",
         "Fornecedor|Não há Fornecedor cadastrado.",
         {"Inscrição", "Tipo", "Razão Social", "Nome Fantasia"},
         {"NRINSJURFORN", "IDTPIJURFORN", "NMRAZSOCFORN", "NMFANTFORN"},
         "SELECT CDFORNECED FROM FORNECEDOR ORDER BY IDTPIJURFORN, NRINSJURFORN",
         // supplier 8, a person ("F"), is listed before supplier 3, a company ("J")
         {"000000000000000000003", "000000000000000000008"},
         "_000000000000000000008_000000000000000000003_"},
        {"SubGrupo",
         "rbtLSubGrup",
         "sbtSubGrupo",
         "dtsSubGrupo__",
         "CDSUBGRPROD",
         "SubGrupo|Não há SubGrupo cadastrado.",
         {"Código", "Nome"},
         {"CDSUBGRPROD", "NMSUBGRPROD"},
         "SELECT CDSUBGRPROD FROM SUBGRUPPROD WHERE CDGRUPPROD = '0000000001' ORDER BY CDSUBGRPROD",
         {"0000000104", "0000000102"},
         "_0000000102_0000000104_"},
        {"Apuracao",
         "rbtListaApur",
         "sbtApuracao",
         "dtsApuracao__",
         "NRAPURPREC",
         "Apuração|Não há Apuração cadastrada.",
         {"IDMARCADO", "Apuração", "Comprador", "Dt. Inicial", "Dt. Final", "Dt. Apuração",
          "Situação"},
         {"IDMARCADO", "NRAPURPREC", "NMOPERADOR", "DTINIAPUPREC", "DTFINAPUPREC", "DTAPURPREC",
          "NMSITAPUPREC"},
         "SELECT NRAPURPREC FROM APURPREC WHERE CDFILIAL = '0001' ORDER BY NRAPURPREC",
         {"0000000011", "0000000001"},
         "_0000000001_0000000011_"},
    };
    return all;
}

const Criterion &criterion(const QString &list)
{
    // Looks the entry up by its list name. A misspelled name ends the program through qFatal(), so
    // callers get a valid reference and need no check.
    for (const Criterion &c : criteria())
        if (list == QLatin1String(c.list))
            return c;
    qFatal("no criterion %s", qPrintable(list));
}

// The situation names the assessment request carries, in their order.
const QStringList situationTexts = {"Em análise",
                                    "Concluída",
                                    "Concluída com envio de e-mail",
                                    "Concluída com aviso para o fornecedor",
                                    "Em Análise - OL",
                                    "Consolidada",
                                    "Concluída com envio de e-mail - OL",
                                    "Concluída com aviso para o fornecedor - OL"};

// A GetApuracao answer of the scripted server: rows of assessment numbers, and the buyer
// list it hands back; a dropped field is missing from the packet.
QByteArray apuracaoAnswer(const QStringList &numbers, const QString &buyers,
                          const QString &dropped = QString())
{
    // The order of these names fixes the column order of the packet; the cells further down follow
    // it index by index.
    const QStringList names = {"IDMARCADO",    "NRAPURPREC", "NMOPERADOR",   "DTINIAPUPREC",
                               "DTFINAPUPREC", "DTAPURPREC", "IDSITAPUPREC", "NMSITAPUPREC"};
    QJsonArray fields;
    // The dropped name is left out of the field list here and out of the rows below, so the packet
    // stays consistent and merely lacks one column.
    for (const QString &name : names)
        if (name != dropped)
            fields.append(QJsonObject{{"name", name}, {"type", "string"}});
    QJsonArray rows;
    for (const QString &nr : numbers) {
        // Apart from the assessment number, the rows are identical; situation "2" goes with the
        // name "Concluída".
        const QStringList cells = {"N",          nr,           "Ana Paula Ferreira",
                                   "2024-01-08", "2024-01-14", "2024-01-15 09:00:00",
                                   "2",          "Concluída"};
        QJsonArray row;
        // Skipping by the index of the name keeps the remaining cells under their own fields.
        for (int c = 0; c < names.size(); ++c)
            if (names.at(c) != dropped)
                row.append(cells.at(c));
        rows.append(row);
    }
    // The buyer list travels beside the packet, as the single entry of byref.
    const QJsonObject reply{{"ok", true},
                            {"packet", QJsonObject{{"fields", fields}, {"rows", rows}}}};
    // The id is written as a number and swapped for %ID% after serialising, so the placeholder
    // stands in the text without quotes. The swap hits each occurrence, so numbers and buyer lists
    // passed in must not contain 999999.
    QByteArray text =
        QJsonDocument(
            QJsonObject{{"jsonrpc", "2.0"},
                        {"id", 999999},
                        {"result", QJsonObject{{"reply", reply}, {"byref", QJsonArray{buyers}}}}})
            .toJson(QJsonDocument::Compact);
    return text.replace("999999", "%ID%");
}

} // namespace

class tst_Criteria : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Stays null in the tests that run without a server or with a scripted one.
    std::unique_ptr<AppServerProcess> server;
    // Not owned: install() returns a reference, and init() takes its address anew before each
    // test.
    ScriptedInteraction *script = nullptr;
    TfrmRelacFornAF *screen = nullptr;

    template <class T> T *get(const QString &name) const
    {
        // A component that is missing under that name and type ends the run here, so callers can
        // use the pointer without a check.
        T *found = screen->findChild<T *>(name);
        if (!found)
            qFatal("no component %s", qPrintable(name));
        return found;
    }

    // The real application server over the suite database of this test.
    void startServer()
    {
        QString failure;
        // The reason for a failed start comes back through the text; an empty one means that the
        // server is up.
        server = appserverfixture::serveSuite(*suite, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void openScreen()
    {
        screen = screentest::open();
        QVERIFY(screen);
    }

    // Reads the first column of a query over a connection of its own, so the expected keys don't
    // pass through the code under test. It opens suite.sqlite in the suite folder and therefore
    // fits the SQLite suites.
    QStringList column(const QString &sql)
    {
        QStringList values;
        {
            // The block ends before removeDatabase() because Qt wants no QSqlDatabase or QSqlQuery
            // object left on a connection that is being removed.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "oracle");
            db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
            if (!db.open())
                qFatal("cannot open the suite database: %s", qPrintable(db.lastError().text()));
            QSqlQuery q(db);
            if (!q.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            while (q.next())
                values.append(q.value(0).toString());
        }
        QSqlDatabase::removeDatabase("oracle");
        return values;
    }

    void chooseList(const char *radio)
    {
        auto *r = get<TRadioButton>(radio);
        // A real click is used because it also brings the focus to the radio, and search() relies
        // on that for F9.
        screenactions::clickControl(r);
        QVERIFY2(r->Checked(), radio);
    }

    // A search as the user starts it: "button" clicks the search button; otherwise F9 with
    // the given modifiers goes to the focused "Lista" radio.
    void search(const Criterion &c, const QString &trigger)
    {
        // The trigger is one of the texts of the data rows. "button" needs no focus and is
        // finished here.
        if (trigger == "button") {
            QTest::mouseClick(get<TButtonFlat>(c.button), Qt::LeftButton);
            return;
        }
        // F9 is sent to whatever has the focus, so the test first makes sure that this is the
        // criterion's "Lista" radio.
        QWidget *focused = QApplication::focusWidget();
        QCOMPARE(focused, static_cast<QWidget *>(get<TRadioButton>(c.radio)));
        // The modifiers are read out of the text: "Shift+Alt+F9" sets two of them, plain "F9"
        // none.
        Qt::KeyboardModifiers modifiers;
        if (trigger.contains("Ctrl"))
            modifiers |= Qt::ControlModifier;
        if (trigger.contains("Shift"))
            modifiers |= Qt::ShiftModifier;
        if (trigger.contains("Alt"))
            modifiers |= Qt::AltModifier;
        QTest::keyClick(focused, Qt::Key_F9, modifiers);
    }

    // The hint the user reads when the mouse rests on a search button.
    QString hintOf(const char *button)
    {
        QToolTip::hideText(); // fades out: a hint still showing would be the last one's
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000))
            return QStringLiteral("(a hint stays shown)");
        auto *b = get<TButtonFlat>(button);
        // The pointer goes to the middle of the button, and the wait lasts until the tooltip shows
        // or 3 seconds are over.
        QTest::mouseMove(b, QPoint(b->width() / 2, b->height() / 2));
        if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 3000))
            return QStringLiteral("(no hint shown)");
        const QString text = QToolTip::text();
        // Leaving the button lets the next call move onto it again, which is what brings up a new
        // hint.
        QTest::mouseMove(screen, QPoint(2, 2));
        return text;
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        // Each test starts from a fresh suite; tests that need other settings change or replace it
        // before they open the screen.
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &ScriptedInteraction::install();
    }
    void cleanup()
    {
        // The order matters: the screen goes while its server and database still exist, then the
        // server, and last the suite whose database the server uses.
        screentest::closeAll();
        screen = nullptr;
        server.reset();
        suite.reset();
    }

    void eachSearchPicksFromItsLookup_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("trigger");
        // Six criteria times four triggers give 24 rows, such as "Filial Shift+Alt+F9".
        for (const Criterion &c : criteria())
            for (const char *trigger : {"button", "F9", "Ctrl+F9", "Shift+Alt+F9"})
                QTest::addRow("%s %s", c.list, trigger) << QString(c.list) << QString(trigger);
    }
    void eachSearchPicksFromItsLookup()
    {
        QFETCH(QString, list);
        QFETCH(QString, trigger);
        const Criterion &c = criterion(list);
        // The subgroup search needs the purchasing parameters that the screen loads from the
        // server at start-up, and the assessment search asks the server itself.
        startServer();
        openScreen();
        chooseList(c.radio);
        // With "Lista" chosen and nothing picked, the code list is an empty text, not the "T" that
        // stands for all.
        QCOMPARE(ScreenProbe::list(screen, list), QString(""));

        // The scripted picker takes its answers from this queue: a list of keys is a confirmed
        // choice, nullopt a cancelled one.
        script->pickAnswers.enqueue(c.pick);
        search(c, trigger);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->picks.size(), 1);
        const ScriptedInteraction::Pick pick = script->picks.first();
        // Compared by address: the picker must work on the screen's own data source, not on one
        // with equal rows.
        QCOMPARE(pick.model.data(), static_cast<QAbstractItemModel *>(get<TDataSource>(c.source)));
        QCOMPARE(pick.keyField, QString(c.keyField));
        QCOMPARE(pick.caption, QString(c.caption));
        QCOMPARE(pick.labels, c.labels);
        QCOMPARE(pick.fields, c.fields);
        // Compares content and order at once, so the lookup has to sort as the ORDER BY of keysSql
        // does.
        QCOMPARE(pick.keys, column(c.keysSql));
        QVERIFY(pick.startPicked.isEmpty());
        QCOMPARE(ScreenProbe::list(screen, list), QString(c.picked));

        // a cancelled search starts from the picked codes and leaves them
        script->pickAnswers.enqueue(std::nullopt);
        search(c, trigger);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->picks.size(), 2);
        // Builds the expected ticks by walking the rows instead of the answer. For SubGrupo the
        // answer was 0104, 0102 by the last digits, but the rows give 0102 first.
        QStringList inRowOrder;
        for (const QString &key : pick.keys)
            if (c.pick.contains(key))
                inRowOrder << key;
        QCOMPARE(script->picks.last().startPicked, inRowOrder);
        QCOMPARE(ScreenProbe::list(screen, list), QString(c.picked));
    }

    // Each search closes its lookup and opens it again: a row added between two searches
    // shows in the second (a lookup left open from the first would not have it).
    void eachSearchReadsItsLookupAfresh_data()
    {
        // The table covers the five criteria looked up in the database; assessments come from the
        // server and have tests of their own.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("added"); // statements that add a row
        QTest::addColumn<QString>("key");       // the added row's key
        QTest::newRow("Regiao") << "Regiao"
                                << QStringList{"INSERT INTO REGIAO VALUES ('099', 'Nova')"}
                                << "099";
        QTest::newRow("Filial")
            << "Filial"
            << QStringList{"INSERT INTO FILIAL (CDFILIAL, NMFILIAL, CDREGIAO) VALUES ('0099', "
                           "'Loja Nova', '001')"}
            << "0099";
        QTest::newRow("Comprador")
            << "Comprador"
            << QStringList{"INSERT INTO OPERADOR VALUES ('000000000099', 'Novo Comprador')",
                           "INSERT INTO COMPRADOR VALUES ('000000000099')"}
            << "000000000099";
        QTest::newRow("Fornecedor")
            << "Fornecedor"
            << QStringList{"INSERT INTO FORNECEDOR (CDFORNECED, IDTPIJURFORN, NRINSJURFORN, "
                           "NMRAZSOCFORN) VALUES ('000000000000000000099', 'J', '99999999000199', "
                           "'Fornecedor Novo')"}
            << "000000000000000000099";
        QTest::newRow("SubGrupo")
            << "SubGrupo"
            << QStringList{"INSERT INTO SUBGRUPPROD VALUES ('0000000199', '0000000001', 'Novo')"}
            << "0000000199";
    }
    void eachSearchReadsItsLookupAfresh()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, added);
        QFETCH(QString, key);
        const Criterion &c = criterion(list);
        startServer();
        openScreen();
        chooseList(c.radio);
        // The first search is cancelled, so it leaves no codes behind and serves just to open the
        // lookup once.
        script->pickAnswers.enqueue(std::nullopt);
        search(c, "button");
        QCOMPARE(script->picks.size(), 1);
        QVERIFY(!script->picks.last().keys.contains(key));
        {
            // The row is written over a second connection while the screen stays open, and that
            // connection is removed again before the next search.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "writer");
            db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
            QVERIFY(db.open());
            QSqlQuery q(db);
            for (const QString &sql : added)
                QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase("writer");
        script->pickAnswers.enqueue(std::nullopt);
        search(c, "button");
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->picks.size(), 2);
        QVERIFY(script->picks.last().keys.contains(key));
        // One key more than before shows that the second search replaced the rows: appending them
        // to the old ones would give about twice as many.
        QCOMPARE(script->picks.last().keys.size(), script->picks.first().keys.size() + 1);
    }

    void otherKeysOpenNoPicker_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<int>("key");
        for (const Criterion &c : criteria()) {
            // F8 is the neighbour of the search key, and Enter is a key that could activate a
            // control.
            QTest::addRow("%s F8", c.list) << QString(c.list) << int(Qt::Key_F8);
            QTest::addRow("%s Enter", c.list) << QString(c.list) << int(Qt::Key_Return);
        }
    }
    void otherKeysOpenNoPicker()
    {
        QFETCH(QString, list);
        QFETCH(int, key);
        const Criterion &c = criterion(list);
        openScreen();
        chooseList(c.radio);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(get<TRadioButton>(c.radio)));
        // The key is sent plain and then with Ctrl, since F9 also works with modifiers and a
        // handler must not react to the modifier alone.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::ControlModifier);
        QVERIFY(script->picks.isEmpty());
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(ScreenProbe::list(screen, list), QString(""));
    }

    void theKeyHandlerLeavesTheKeyAsItCame()
    {
        openScreen();
        chooseList("rbtListaRegiao");
        Word key = VK::F8;
        // The handler is called directly because it takes the key by reference: a key event would
        // not show whether the handler changed it, for example to 0.
        screen->rbtListaRegiaoKeyDown(screen->rbtListaRegiao, key, {});
        QCOMPARE(key, VK::F8);
        QVERIFY(script->picks.isEmpty());
        // The F8 call needed no answer as it opens no picker; the F9 call does, so one is queued
        // here.
        script->pickAnswers.enqueue(std::nullopt);
        key = VK::F9;
        screen->rbtListaRegiaoKeyDown(screen->rbtListaRegiao, key, TShiftStateFlag::ssCtrl);
        QCOMPARE(key, VK::F9);
        QCOMPARE(script->picks.size(), 1);
    }

    void branchSearchFollowsTheRegionCriterion_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QStringList>("regions"); // picked in the region search; none: "Todas"
        QTest::addColumn<bool>("regionList");
        QTest::addColumn<QStringList>("branches");
        const QStringList every = {"0001", "0002", "0003", "0004", "0005", "0006",
                                   "0007", "0008", "0009", "0010", "0011", "0012"};
        for (const char *backend : {"sqlite", "firebird", "postgres"}) {
            // Four cases on each of three database backends make 12 rows; the expected branches
            // are the same on all three.
            QTest::addRow("%s all regions", backend)
                << QString(backend) << QStringList{} << false << every;
            QTest::addRow("%s one region", backend) << QString(backend) << QStringList{"001"}
                                                    << true << QStringList{"0004", "0005", "0006"};
            QTest::addRow("%s two regions", backend)
                << QString(backend) << QStringList{"005", "002"} << true
                << QStringList{"0001", "0002", "0003", "0012"};
            // A region list without codes must offer no branches. Taking the empty list for "no
            // filter" would offer all twelve.
            QTest::addRow("%s region list with nothing picked", backend)
                << QString(backend) << QStringList{} << true << QStringList{};
        }
    }
    void branchSearchFollowsTheRegionCriterion()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, regions);
        QFETCH(bool, regionList);
        QFETCH(QStringList, branches);
        QString why;
        const QMap<QString, QVariant> database = testsupport::backendDatabase(backend, &why);
        // Uses the reason in why when the backend isn't available on this machine.
        QPA_REQUIRE_BACKEND(database, why);
        // Replaces the suite from init() while no screen is open yet, so the screen works on the
        // backend under test.
        suite = std::make_unique<testsupport::SuiteFixture>(database);
        openScreen();
        if (regionList) {
            chooseList("rbtListaRegiao");
            // With no regions given, the radio alone is switched: the criterion is then a list
            // with an empty text.
            if (!regions.isEmpty()) {
                script->pickAnswers.enqueue(regions);
                QTest::mouseClick(screen->sbtRegiao, Qt::LeftButton);
            }
        }
        chooseList("rbtListaFilial");
        script->pickAnswers.enqueue(std::nullopt);
        QTest::mouseClick(screen->sbtPesqFilial, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // The region search may have recorded a pick before this one, so the branch search is the
        // last entry, not the first.
        const ScriptedInteraction::Pick &pick = script->picks.last();
        QCOMPARE(pick.model.data(), static_cast<QAbstractItemModel *>(screen->dtsFilial__));
        QCOMPARE(pick.caption, QString("Filial"));
        QCOMPARE(pick.keys, branches);
        if (branches.isEmpty())
            QCOMPARE(pick.emptyText, QString("Nenhum registro."));

        const QString regionCodes = ScreenProbe::list(screen, "Regiao");
        QCOMPARE(screen->qryFilial->ParamByName("P_CDREGIAO")->AsString(), regionCodes);
        QVERIFY(!screen->qryFilial->ParamByName("P_CDREGIAO")->IsNull());
        // The two parameters carry the filter together. P_TCDREGIAO is "T" for all regions and
        // null for a list, while P_CDREGIAO holds the code text and isn't null even when that text
        // is empty.
        QCOMPARE(screen->qryFilial->ParamByName("P_TCDREGIAO")->IsNull(), regionList);
        if (!regionList)
            QCOMPARE(screen->qryFilial->ParamByName("P_TCDREGIAO")->AsString(), QString("T"));
        QCOMPARE(ScreenProbe::list(screen, "Filial"), QString(""));
    }

    void branchSearchEmptiesTheGroupingBranches()
    {
        openScreen();
        QJsonArray fields;
        for (const char *name : {"IDMARCADO", "CDFILIAL", "CDGRUPFILI", "NMFILIAL", "IDCNTRRESC",
                                 "CDFILCENTCMP", "CDREGIAO"})
            fields.append(QJsonObject{{"name", name}});
        // Fills the dataset with one branch row so that there is something for the search to
        // remove.
        screen->cdsFiliAgrupFili->SetData(QJsonObject{
            {"fields", fields},
            {"rows", QJsonArray{QJsonArray{"N", "0001", "0000000001", "Matriz", "S", "", "002"}}}});
        QCOMPARE(screen->cdsFiliAgrupFili->RecordCount(), 1);

        chooseList("rbtListaFilial");
        script->pickAnswers.enqueue(QStringList{"0003"});
        QTest::mouseClick(screen->sbtPesqFilial, Qt::LeftButton);
        QVERIFY(screen->cdsFiliAgrupFili->Active());
        QCOMPARE(screen->cdsFiliAgrupFili->RecordCount(), 0);
        // The dataset must stay open with its seven fields: the search drops the rows, not the
        // structure.
        QCOMPARE(screen->cdsFiliAgrupFili->FieldCount(), 7);
        // the branches came from the database lookup all the same
        QCOMPARE(ScreenProbe::list(screen, "Filial"), QString("_0003_"));
    }

    void searchButtonHintTellsThePickedCodes()
    {
        suite->set("user/branch", "0002"); // buys through 0001
        startServer();
        openScreen();
        QCOMPARE(hintOf("sbtRegiao"), QString("Pesquisar"));
        chooseList("rbtListaRegiao");
        // Choosing "Lista" adds a second line to the hint even before a code is picked; under
        // "Todas" there is just "Pesquisar".
        QCOMPARE(hintOf("sbtRegiao"), QString("Pesquisar\nNenhum código marcado"));
        script->pickAnswers.enqueue(QStringList{"003", "001"});
        QTest::mouseClick(screen->sbtRegiao, Qt::LeftButton);
        // a code as the user knows it: regions and branches by code and name
        QCOMPARE(hintOf("sbtRegiao"),
                 QString("Pesquisar\n2 códigos marcados, o primeiro: 001 - Região Sul"));
        script->pickAnswers.enqueue(QStringList{"002"});
        // The mouse last clicked the search button, so the radio gets the focus back before F9 is
        // sent to it.
        screen->rbtListaRegiao->setFocus(Qt::TabFocusReason);
        QTest::keyClick(screen->rbtListaRegiao, Qt::Key_F9);
        QCOMPARE(hintOf("sbtRegiao"), QString("Pesquisar\n1 código marcado: 002 - Região Sudeste"));
        script->pickAnswers.enqueue(std::nullopt); // cancelled: the list and its hint stay
        QTest::mouseClick(screen->sbtRegiao, Qt::LeftButton);
        QCOMPARE(hintOf("sbtRegiao"), QString("Pesquisar\n1 código marcado: 002 - Região Sudeste"));
        screenactions::clickControl(screen->rbtTodosRegiao);
        QCOMPARE(hintOf("sbtRegiao"), QString("Pesquisar"));

        // the assessment search hands the buyer list back from the server, reordered
        chooseList("rbtListaComprador");
        script->pickAnswers.enqueue(QStringList{"000000000007", "000000000001"});
        QTest::mouseClick(screen->sbtComprador, Qt::LeftButton);
        QCOMPARE(ScreenProbe::list(screen, "Comprador"), QString("_000000000001_000000000007_"));
        // The list is set in reverse on purpose: the hint below names buyer 1 first, which it can
        // do only if the list sent back by the server replaced this one.
        ScreenProbe::setList(screen, "Comprador", "_000000000007_000000000001_");
        chooseList("rbtListaApur");
        // An empty list is a confirmed choice of nothing, unlike the nullopt of a cancelled
        // picker.
        script->pickAnswers.enqueue(QStringList());
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // a long zero-filled code without its zeros
        QCOMPARE(hintOf("sbtComprador"),
                 QString("Pesquisar\n2 códigos marcados, o primeiro: 1 - Ana Paula Ferreira"));
        // confirmed with nothing ticked
        QCOMPARE(hintOf("sbtApuracao"), QString("Pesquisar\nNenhum código marcado"));

        // every supplier of a large lookup, counted the Brazilian way
        chooseList("rbtListaFornecedor");
        QStringList many;
        // Makes 12345 codes of 21 digits, from 000000000000000000001 on, the width of CDFORNECED.
        // The hint has to name the first and write the count as 12.345.
        for (int i = 1; i <= 12345; ++i)
            many << QString::number(i).rightJustified(21, '0');
        ScreenProbe::setList(screen, "Fornecedor", "_" + many.join('_') + "_");
        // a supplier by its CNPJ/CPF and name, never by its internal code
        QCOMPARE(hintOf("sbtPesqFornecedor"),
                 QString("Pesquisar\n12.345 códigos marcados, o primeiro: 84.142.173/0001-34 - "
                         "Higiene e Limpeza Conceição & Monteiro"));
        // a code the database lacks is named by itself
        ScreenProbe::setList(screen, "Fornecedor", "_000000000000000099999_");
        // With no row to take a name from, the code appears in full, its zeros included.
        QCOMPARE(hintOf("sbtPesqFornecedor"), QString("Pesquisar\n1 código marcado: "
                                                      "000000000000000099999"));
        ScreenProbe::setList(screen, "Apuracao", "_0000000001_0000000002_");
        // An assessment has no name, so its period stands in that place, with the dates as
        // day/month/year.
        QCOMPARE(hintOf("sbtApuracao"), QString("Pesquisar\n2 códigos marcados, o primeiro: 1 "
                                                "(08/01/2024 a 14/01/2024)"));
    }

    void branchHintInThePerBranchModeNamesTheUsersBranch()
    {
        suite->set("user/per_branch", true);
        openScreen();
        // The button is disabled in this mode, and resting the mouse on it must still bring up the
        // hint.
        QVERIFY(!screen->sbtPesqFilial->isEnabled());
        QCOMPARE(hintOf("sbtPesqFilial"),
                 QString("Pesquisar\n1 código marcado: 0001 - Matriz São Paulo"));
    }

    void subgroupSearchFollowsThePurchasingParameters_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QString>("group");   // what P_CDGRUPPROD receives
        QTest::addColumn<QString>("failure"); // the error shown, when the search fails
        // Branch 0007 has a purchasing group, which reaches the query, but that group has no
        // subgroups, so the picker is empty.
        QTest::newRow("a group without subgroups") << "0007" << true << "0000000006"
                                                   << "";
        // Here the parameters were loaded but hold no row: the group is an empty text and the
        // search still runs without an error.
        QTest::newRow("a central branch without parameters") << "0009" << true << ""
                                                             << "";
        // Without a server the parameter dataset has no fields at all, so reading CDGRUPPROD fails
        // with this message.
        QTest::newRow("no purchasing parameters: the start-up load failed")
            << "0001" << false << ""
            << "cdsParaSupri: campo 'CDGRUPPROD' não encontrado";
    }
    void subgroupSearchFollowsThePurchasingParameters()
    {
        QFETCH(QString, branch);
        QFETCH(bool, withServer);
        QFETCH(QString, group);
        QFETCH(QString, failure);
        suite->set("user/branch", branch);
        // The server has to run before the screen opens, since the purchasing parameters are
        // loaded at that moment.
        if (withServer)
            startServer();
        openScreen();
        chooseList("rbtLSubGrup");
        // A code is put in beforehand so that the check after the search can tell an untouched
        // list from an emptied one.
        ScreenProbe::setList(screen, "SubGrupo", "_0000000101_");
        QTest::mouseClick(screen->sbtSubGrupo, Qt::LeftButton);
        QCOMPARE(ScreenProbe::list(screen, "SubGrupo"), QString("_0000000101_"));
        if (!failure.isEmpty()) {
            QVERIFY(script->picks.isEmpty());
            QCOMPARE(script->errors.size(), 1);
            QVERIFY2(script->errors.first().text.contains(failure),
                     qPrintable(script->errors.first().text));
            // The search must fail before it opens the lookup, leaving no query open behind the
            // error.
            QVERIFY(!screen->qrySubGrupo->Active());
            return;
        }
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(screen->qrySubGrupo->ParamByName("P_CDGRUPPROD")->AsString(), group);
        QCOMPARE(script->picks.size(), 1);
        // No answer was queued: a picker without rows gets by without one.
        QCOMPARE(script->picks.first().rows, 0);
        QCOMPARE(script->picks.first().model.data(),
                 static_cast<QAbstractItemModel *>(screen->dtsSubGrupo__));
        QCOMPARE(script->picks.first().emptyText, QString("Não há SubGrupo cadastrado."));
    }

    void assessmentsComeFromTheServerForTheChosenBuyers_data()
    {
        QTest::addColumn<QString>("buyers");
        QTest::addColumn<QString>("handedBack");
        QTest::addColumn<QString>("keysSql");
        // "T" is the criterion's value for all buyers, which the server hands back unchanged.
        QTest::newRow("all buyers") << "T"
                                    << "T"
                                    << "SELECT NRAPURPREC FROM APURPREC WHERE CDFILIAL = '0001' "
                                       "ORDER BY NRAPURPREC";
        // The buyers go out as 7, 1 and come back as 1, 7, so the screen must take over the
        // server's text.
        QTest::newRow("two buyers, handed back in order")
            << "_000000000007_000000000001_"
            << "_000000000001_000000000007_"
            << "SELECT NRAPURPREC FROM APURPREC WHERE CDFILIAL = '0001' AND CDOPERADOR IN "
               "('000000000001', '000000000007') ORDER BY NRAPURPREC";
        // An empty list means no buyer, so no assessment is expected and no query is needed for
        // the keys.
        QTest::newRow("buyers on Lista, none picked") << ""
                                                      << ""
                                                      << "";
    }
    void assessmentsComeFromTheServerForTheChosenBuyers()
    {
        QFETCH(QString, buyers);
        QFETCH(QString, handedBack);
        QFETCH(QString, keysSql);
        suite->set("user/branch", "0002"); // buys through 0001
        startServer();
        openScreen();
        // For "T" nothing is clicked, as the screen opens with the buyers on all.
        if (buyers != "T") {
            chooseList("rbtListaComprador");
            ScreenProbe::setList(screen, "Comprador", buyers);
        }
        chooseList("rbtListaApur");
        // The queries look for branch 0001 although the user's branch is 0002, because 0002 buys
        // through it.
        const QStringList expected = keysSql.isEmpty() ? QStringList() : column(keysSql);
        // The last key is given before the first to see the screen put them in row order. With a
        // single row both are the same key, and the list then holds it once.
        if (!expected.isEmpty())
            script->pickAnswers.enqueue(QStringList{expected.last(), expected.first()});
        // The counter runs on across tests, so the check below compares the difference instead of
        // a fixed number.
        const int animations = Showavi::ShownCount();
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        QCOMPARE(script->picks.size(), 1);
        QCOMPARE(script->picks.first().keys, expected);
        QCOMPARE(ScreenProbe::list(screen, "Comprador"), handedBack);
        if (expected.isEmpty()) {
            QCOMPARE(script->picks.first().emptyText, QString("Não há Apuração cadastrada."));
            QCOMPARE(ScreenProbe::list(screen, "Apuracao"), QString(""));
            return;
        }
        QCOMPARE(ScreenProbe::list(screen, "Apuracao"),
                 expected.size() == 1 ? "_" + expected.first() + "_"
                                      : "_" + expected.first() + "_" + expected.last() + "_");
        // each row's situation is named by the text sent for its number
        TClientDataSet *cds = screen->cdsApuracao;
        for (cds->First(); !cds->Eof(); cds->Next()) {
            const int situation = cds->FieldByName("IDSITAPUPREC")->AsString().toInt();
            // The number is one-based and the list of texts zero-based: situation 2 takes index 1,
            // "Concluída". The range check keeps at() within the eight entries.
            QVERIFY(situation >= 1 && situation <= 8);
            QCOMPARE(cds->FieldByName("NMSITAPUPREC")->AsString(),
                     situationTexts.at(situation - 1));
        }
    }

    void theAssessmentRequestCarriesTheScreensChoices_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("buyers");
        QTest::addColumn<QString>("central");
        // The central column is what the request must name as the buying branch; 0001 buys for
        // itself.
        QTest::newRow("buyers on all") << "0001" << QStringList{} << "T"
                                       << "0001";
        QTest::newRow("buyers on Lista, none picked")
            << "0001" << QStringList{"click:rbtListaComprador"} << ""
            << "0001";
        QTest::newRow("buyers picked")
            << "0001" << QStringList{"click:rbtListaComprador", "list:Comprador=_000000000002_"}
            << "_000000000002_"
            << "0001";
        // No action is needed: the user's branch 0005 alone makes the screen send 0004.
        QTest::newRow("a branch buying through its central") << "0005" << QStringList{} << "T"
                                                             << "0004";
        // A user's branch that the database lacks gives an empty central branch, and the request
        // is still sent.
        QTest::newRow("a branch without a row") << "9999" << QStringList{} << "T"
                                                << "";
    }
    void theAssessmentRequestCarriesTheScreensChoices()
    {
        QFETCH(QString, branch);
        QFETCH(QStringList, actions);
        QFETCH(QString, buyers);
        QFETCH(QString, central);
        ScriptedServer scripted;
        // The answer plays no part in this test beyond letting the search reach its picker; what
        // counts is the request.
        scripted.answer = apuracaoAnswer({"0000000001"}, "_000000000002_");
        suite->set("appserver/port", scripted.port());
        suite->set("user/branch", branch);
        openScreen();
        // Applies the steps of the data row in order: "click:" presses a radio, "list:" sets a
        // code list, so the radio must be listed first.
        screenactions::apply(screen, actions);
        chooseList("rbtListaApur");
        script->pickAnswers.enqueue(std::nullopt);
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // Picks the calls out by method name, so that other calls the screen makes to the server
        // don't count.
        const QList<QJsonArray> sent = scripted.paramsOf("GetApuracao");
        QCOMPARE(sent.size(), 1);
        // The parameters go by position: the buyers, the central branch, then the eight situation
        // names, ten values in all.
        QJsonArray expected{buyers, central};
        for (const QString &name : situationTexts)
            expected.append(name);
        QCOMPARE(sent.first(), expected);
        QCOMPARE(script->picks.size(), 1);
        QCOMPARE(script->picks.first().caption, QString("Apuração|Não há Apuração cadastrada."));
    }

    void twoSearchesAskTwice()
    {
        ScriptedServer scripted;
        scripted.answer = apuracaoAnswer({"0000000001", "0000000002"}, "T");
        suite->set("appserver/port", scripted.port());
        openScreen();
        chooseList("rbtListaApur");
        const int animations = Showavi::ShownCount();
        script->pickAnswers.enqueue(QStringList{"0000000002"});
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QCOMPARE(ScreenProbe::list(screen, "Apuracao"), QString("_0000000002_"));

        // The second answer drops assessment 1 and adds 3 and 4, so rows kept from the first
        // search would show.
        scripted.answer = apuracaoAnswer({"0000000002", "0000000003", "0000000004"}, "T");
        script->pickAnswers.enqueue(QStringList{"0000000002", "0000000004"});
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(scripted.paramsOf("GetApuracao").size(), 2);
        QCOMPARE(script->picks.size(), 2);
        QCOMPARE(script->picks.last().keys,
                 (QStringList{"0000000002", "0000000003", "0000000004"}));
        // Assessment 2 was picked in the first search and is in both answers, so it is ticked when
        // the second picker opens.
        QCOMPARE(script->picks.last().startPicked, QStringList{"0000000002"});
        // Three rows mean that the new packet replaced the old one; adding to it would make five.
        QCOMPARE(screen->cdsApuracao->RecordCount(), 3);
        QCOMPARE(ScreenProbe::list(screen, "Apuracao"), QString("_0000000002_0000000004_"));
        QCOMPARE(Showavi::ShownCount(), animations + 2);
        QVERIFY(!Showavi::IsActive());
    }

    void aReplyWithoutRowsOpensAnEmptyPicker()
    {
        ScriptedServer scripted;
        scripted.answer = apuracaoAnswer({}, "T");
        suite->set("appserver/port", scripted.port());
        openScreen();
        chooseList("rbtListaApur");
        // Nothing is queued in pickAnswers, because the picker opens without rows to choose from.
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        QCOMPARE(script->picks.size(), 1);
        QCOMPARE(script->picks.first().rows, 0);
        QCOMPARE(script->picks.first().model.data(),
                 static_cast<QAbstractItemModel *>(screen->dtsApuracao__));
        QCOMPARE(script->picks.first().emptyText, QString("Não há Apuração cadastrada."));
        QCOMPARE(ScreenProbe::list(screen, "Apuracao"), QString(""));
    }

    void theBuyerListHandedBackIsKeptAndTheAnimationIsGoneBeforeThePicker()
    {
        ScriptedServer scripted;
        // The buyer handed back, 9, differs from the buyer sent, 2, so the two checks below can
        // tell them apart.
        scripted.answer = apuracaoAnswer({"0000000001"}, "_000000000009_");
        suite->set("appserver/port", scripted.port());
        openScreen();
        chooseList("rbtListaComprador");
        ScreenProbe::setList(screen, "Comprador", "_000000000002_");
        chooseList("rbtListaApur");
        QList<bool> animationWhilePicking;
        // The callback runs while the picker is open, the one moment at which the animation's
        // state can be seen from inside it. It holds a reference to the local list.
        script->onPick = [&](const ScriptedInteraction::Pick &) {
            animationWhilePicking << Showavi::IsActive();
        };
        script->pickAnswers.enqueue(std::nullopt);
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QVERIFY2(script->errors.isEmpty(), qPrintable(script->errorTexts().join('\n')));
        // The request carried the list as it stood before the answer replaced it.
        QCOMPARE(scripted.paramsOf("GetApuracao").first().first().toString(),
                 QString("_000000000002_"));
        QCOMPARE(ScreenProbe::list(screen, "Comprador"), QString("_000000000009_"));
        QCOMPARE(animationWhilePicking, QList<bool>{false});

        // a failure inside the picker leaves the handler, the animation already closed
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        // The queue is empty by now and the answer has a row, so the scripted picker fails, and
        // the error is shown once.
        QCOMPARE(script->errors.size(), 1);
        QVERIFY(!Showavi::IsActive());
    }

    void aFailingAssessmentSearchChangesNothing_data()
    {
        // Must come first: it sets up the columns that the rows below fill in.
        scriptedserver::addFailureRows();
        // The refusal carries a buyer list in byref although ok is false, so a screen that took
        // the list before looking at the reply would show buyer 9.
        QTest::newRow("the method refuses, handing a buyer list back")
            << "scripted"
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":{"ok":false,"message":"Recusado"},"byref":["_000000000009_"]}})")
            << "Recusado";
        // The reply says ok but its packet lacks NMSITAPUPREC, so the failure comes later, while
        // the rows are taken in. The error names the field.
        QTest::newRow("a reply lacking a field, handing a buyer list back")
            << "scripted" << apuracaoAnswer({"0000000001"}, "_000000000009_", "NMSITAPUPREC")
            << "NMSITAPUPREC";
    }
    void aFailingAssessmentSearchChangesNothing()
    {
        QFETCH(QString, serverKind);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        ScriptedServer scripted;
        // Points the suite at the kind of server that the row asks for, before the screen opens.
        scriptedserver::useServer(*suite, scripted, serverKind, answer);
        openScreen();
        chooseList("rbtListaComprador");
        ScreenProbe::setList(screen, "Comprador", "_000000000002_");
        chooseList("rbtListaApur");
        // Both lists start with known codes, so the checks at the end can see whether a failed
        // search altered one of them.
        ScreenProbe::setList(screen, "Apuracao", "_0000000005_");
        const int animations = Showavi::ShownCount();
        QTest::mouseClick(screen->sbtApuracao, Qt::LeftButton);
        QCOMPARE(script->errors.size(), 1);
        QVERIFY2(script->errors.first().text.contains(shown),
                 qPrintable(script->errors.first().text));
        QVERIFY(script->picks.isEmpty());
        // The animation did start and is closed again, so the error path has to end it too.
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        // Buyer 2 is still there even in the rows whose answer handed back buyer 9: the list is
        // taken over only after the whole search has succeeded.
        QCOMPARE(ScreenProbe::list(screen, "Comprador"), QString("_000000000002_"));
        QCOMPARE(ScreenProbe::list(screen, "Apuracao"), QString("_0000000005_"));
        // One request and no second try; in the rows of another kind this server isn't the one
        // asked.
        if (serverKind == "scripted")
            QCOMPARE(scripted.paramsOf("GetApuracao").size(), 1);
    }
};

QPA_GUI_TEST_MAIN(tst_Criteria)
#include "tst_criteria.moc"
