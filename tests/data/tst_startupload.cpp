// The screen and the application server: the connection made at creation with the suite's
// host and port, the start-up load of the purchasing parameters, the disconnect at the end.
#include "appserver/appserverfixture.h"
#include "common/screenprobe.h"
#include "common/scriptedserver.h"

#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/lib/showavi.h"
#include "platform/net/netconnection.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

using appserverfixture::AppServerProcess;
using scriptedserver::ScriptedServer;

namespace {

// The grocery group here ends in 3 while the test against the real server expects one ending in 1,
// so finding 0000000003 in the dataset shows that the row came from this canned reply. %ID% stands
// where JSON-RPC wants the id of the request repeated.
const QByteArray paraSupriAnswer =
    R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":{"ok":true,"packet":{"fields":)"
    R"([{"name":"CDFILIAL","type":"string","size":4},{"name":"CDGRUPPROD","type":"string","size":10}],)"
    R"("rows":[["0001","0000000003"]]}},"byref":[]}})";

} // namespace

// Every test starts from a new suite fixture and follows one order: start a server, write its port
// and any other setting into the suite, then open the screen. Connection and load happen while the
// screen is being created, so a setting written after open() would come too late for them.
class tst_StartupLoad : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Not owned here; init() fetches it again for each test, and the tests read the errors it has
    // collected.
    vcl::ScriptedInteraction *script = nullptr;

    // Stops the whole run when there is no screen, because QVERIFY returns without a value and
    // cannot be used in a function that returns a pointer. Callers may therefore use the result
    // unchecked.
    TfrmRelacFornAF *open()
    {
        TfrmRelacFornAF *screen = screentest::open();
        if (!screen)
            qFatal("the screen did not open");
        return screen;
    }

private Q_SLOTS:
    void initTestCase() { testsupport::activateMainWindow(); }
    void init()
    {
        suite = std::make_unique<testsupport::SuiteFixture>();
        script = &vcl::ScriptedInteraction::install();
    }
    void cleanup()
    {
        // Screens go first, so that none outlives the fixture it was opened under.
        screentest::closeAll();
        suite.reset();
    }

    void purchasingParametersOfTheCentralBranchComeFromTheServer()
    {
        // The server gets the same ini file as the suite. Its port is read only after start() has
        // reported no failure.
        AppServerProcess server(suite->iniPath());
        const QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        suite->set("appserver/port", server.port()); // the user's branch 0002 buys through 0001
        // Taken before opening, because the check below compares a difference: one more animation
        // than before, whatever earlier tests have shown.
        const int animations = Showavi::ShownCount();
        TfrmRelacFornAF *screen = open();
        QVERIFY(screen->netRelacFornAF->Connected());
        QCOMPARE(screen->netRelacFornAF->Port(), int(server.port()));
        QVERIFY(screen->cdsParaSupri->Active());
        QCOMPARE(screen->cdsParaSupri->RecordCount(), 1);
        QCOMPARE(screen->cdsParaSupri->FieldByName("CDFILIAL")->AsString(), QString("0001"));
        QCOMPARE(screen->cdsParaSupri->FieldByName("CDGRUPPROD")->AsString(),
                 QString("0000000001"));
        QCOMPARE(Showavi::ShownCount(), animations + 1);
        QVERIFY(!Showavi::IsActive());
        QVERIFY(script->errors.isEmpty());
    }

    // Branch 0002 must be sent as 0001, its central branch, while 0004 is sent unchanged. A branch
    // without a row still leads to one request.
    void theServerIsAskedForTheCentralBranchCode_data()
    {
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("sent");
        QTest::newRow("a branch with a central branch") << "0002"
                                                        << "0001";
        QTest::newRow("a branch of its own") << "0004"
                                             << "0004";
        QTest::newRow("a branch without a row") << "9999"
                                                << "";
    }
    void theServerIsAskedForTheCentralBranchCode()
    {
        QFETCH(QString, branch);
        QFETCH(QString, sent);
        ScriptedServer server;
        server.answer = paraSupriAnswer;
        suite->set("appserver/port", server.port());
        suite->set("user/branch", branch);
        TfrmRelacFornAF *screen = open();
        // Also guards the first() below, which must not be called on an empty list. Exactly one
        // request means that opening the screen loads the parameters once.
        QCOMPARE(server.requests.size(), 1);
        const QJsonObject request = server.requests.first();
        QCOMPARE(request.value("method").toString(),
                 QString("Qpa31400.rdmRelacFornAF.GetParaSupri"));
        // Comparing the whole array also pins the number of parameters to one.
        QCOMPARE(request.value("params").toArray(), QJsonArray{sent});
        QCOMPARE(screen->cdsParaSupri->FieldByName("CDGRUPPROD")->AsString(),
                 QString("0000000003"));
    }

    void aFailingLoadIsDroppedWithoutAWord_data()
    {
        QTest::addColumn<QString>("server");
        QTest::newRow("no server at all") << "none";
        QTest::newRow("the method fails on the server") << "broken database";
        QTest::newRow("a reply without a packet") << "nonsense";
        QTest::newRow("a server that never answers") << "silent";
    }
    void aFailingLoadIsDroppedWithoutAWord()
    {
        QFETCH(QString, server);
        // Both servers are declared at function level so that they are still alive when the screen
        // opens and the checks run.
        std::unique_ptr<AppServerProcess> real;
        ScriptedServer scripted;
        if (server == "broken database") {
            {
                // The inner braces end the life of db before removeDatabase(), since Qt requires
                // that no handle to a connection is left when it is removed. The table is dropped
                // before the server starts.
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "break");
                db.setDatabaseName(QDir(suite->folder()).filePath("suite.sqlite"));
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec("DROP TABLE PARASUPRI"));
            }
            QSqlDatabase::removeDatabase("break");
            real = std::make_unique<AppServerProcess>(suite->iniPath());
            const QString failure = real->start();
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            suite->set("appserver/port", real->port());
        } else if (server != "none") {
            // Two cases share this branch: "silent" turns the silence on, and "nonsense" gets a
            // reply that says ok but carries no packet.
            scripted.silent = server == "silent";
            scripted.answer =
                R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":{"ok":true},"byref":[]}})";
            suite->set("appserver/port", scripted.port());
            // A short limit keeps the silent case from holding up the run.
            suite->set("appserver/timeout_ms", 300);
        }
        TfrmRelacFornAF *screen = open();
        // Only "none" fails to connect. In the other three cases the connection stands and it is
        // the load that fails, yet the outcome must be the same: no error shown, no animation
        // left, a closed dataset without fields.
        QCOMPARE(screen->netRelacFornAF->Connected(), server != "none");
        QVERIFY(script->errors.isEmpty());
        QVERIFY(!Showavi::IsActive());
        QVERIFY(!screen->cdsParaSupri->Active());
        QCOMPARE(screen->cdsParaSupri->Fields().size(), 0);
        QVERIFY(boStCriado);
    }

    void destroyingTheScreenDisconnects()
    {
        ScriptedServer server;
        server.answer = paraSupriAnswer;
        suite->set("appserver/port", server.port());
        TfrmRelacFornAF *screen = open();
        // Kept because it is read again after fireDestroy(), so the test relies on the component
        // still existing once the destroy handling has run.
        TNetConnection *net = screen->netRelacFornAF;
        QVERIFY(net->Connected());
        screen->fireDestroy();
        QVERIFY(!net->Connected());
    }
};

QPA_GUI_TEST_MAIN(tst_StartupLoad)
#include "tst_startupload.moc"
