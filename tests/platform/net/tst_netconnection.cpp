// TNetConnection against the real application server and against a scripted one that stays
// silent or answers nonsense: every method with its arguments and reply fields, by-reference
// values, and every way a connection or a call can fail.
#include "appserver/appserverfixture.h"

#include "common/scriptedserver.h"
#include "common/testsupport.h"
#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/lib/consiste.h"
#include "platform/lib/quorvel.h"
#include "platform/lib/showavi.h"
#include "platform/net/netconnection.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>

using namespace appserverfixture;
using scriptedserver::ScriptedServer;
using Rows = QList<QStringList>;

namespace {

// A form that owns a connection and sets its address in the handler bound by name, as the
// report screen does.
class ConnectionForm : public QObject
{
    Q_OBJECT
public:
    // The form is the connection's QObject parent and deletes it. The server name and the
    // ThrowException choice are parameters because some tests need an unpublished object or a
    // Connect() that raises.
    explicit ConnectionForm(const QString &serverName = ServerName, bool throwException = false)
    {
        net = new TNetConnection(this);
        net->setObjectName(QStringLiteral("netTeste"));
        net->SetServerName(serverName);
        net->SetThrowException(throwException);
        net->setProperty("BeforeConnect", QStringLiteral("netTesteBeforeConnect"));
        // Comes last: the connection and its BeforeConnect property must already be there for the
        // handler to be found by its name.
        vcl::bindEventsByName(this);
    }
    TNetConnection *net;
    // Counts the handler's runs, by which the tests see that one Connect() asks for the address
    // once.
    int beforeConnect = 0;

public Q_SLOTS:
    // Must stay a slot with exactly the name stored in the property. Host and port are read here,
    // when the connection is being made, so the configuration in force at Connect() decides the
    // server, not the one at the form's construction.
    void netTesteBeforeConnect(TObject *Sender)
    {
        ++beforeConnect;
        auto *connection = qobject_cast<TNetConnection *>(Sender);
        connection->SetHost(Quorvel::WebURL());
        connection->SetPort(Quorvel::WebPort());
    }
};

// Builds the ten arguments of GetApuracao: buyers, branch and the eight situation names in order.
// Buyers goes by reference, so the caller's variable must outlive the call and may be changed by
// it.
QList<TArg> apuracaoArgs(QString &buyers, const QString &branch,
                         const QStringList &names = situationNames())
{
    QList<TArg> args{TArg::ByRef(buyers), TArg::ByVal(branch)};
    for (const QString &n : names)
        args << TArg::ByVal(n);
    return args;
}

// Keeps the packet's order, which the comparisons depend on. A packet without "fields" gives an
// empty list, since a missing JSON value converts to an empty array.
QStringList fieldNames(const QJsonObject &packet)
{
    QStringList names;
    for (const QJsonValue &f : packet.value(QLatin1String("fields")).toArray())
        names << f.toObject().value(QLatin1String("name")).toString();
    return names;
}

// A cell that is not a JSON string becomes a marker. With toString() alone a number or a null
// would turn into an empty text and pass for a cell that is really empty.
Rows rowsOf(const QJsonObject &packet)
{
    Rows rows;
    for (const QJsonValue &r : packet.value(QLatin1String("rows")).toArray()) {
        QStringList row;
        for (const QJsonValue &v : r.toArray())
            row << (v.isString() ? v.toString() : QStringLiteral("<not a text>"));
        rows << row;
    }
    return rows;
}

// Turns a raised Exception into its message, and a normal return into an empty string. Other
// exception types are not caught and leave through here.
QString failureOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QString();
}

// These lists follow the order in which the server sends its fields, and the expected rows below
// are written in the same order.
const QStringList ParaSupriFields{"CDFILIAL", "CDGRUPPROD", "NRDIASENTR", "IDAPROVAF"};
const QStringList AgrupFilialFields{"CDGRUPFILI", "NMGRUPFILI"};
const QStringList FiliAgrupFiliFields{"IDMARCADO",  "CDFILIAL",     "CDGRUPFILI", "NMFILIAL",
                                      "IDCNTRRESC", "CDFILCENTCMP", "CDREGIAO"};
const QStringList ApuracaoFields{"IDMARCADO",    "NRAPURPREC", "NMOPERADOR",   "DTINIAPUPREC",
                                 "DTFINAPUPREC", "DTAPURPREC", "IDSITAPUPREC", "NMSITAPUPREC"};

// The last cell is the region, on which the region filters turn: Filial1 and Filial2 share 001,
// Filial3 has 002, Filial4 has 003 and Filial5 has 010.
const QStringList Filial1{"N", "0001", "0000000001", "Matriz", "S", "", "001"};
const QStringList Filial2{"N", "0002", "0000000001", "Loja Centro", "N", "0001", "001"};
const QStringList Filial3{"N", "0003", "0000000001", "Loja Sul", "N", "0001", "002"};
const QStringList Filial4{"N", "0004", "0000000001", "Loja Leste", "N", "0001", "003"};
const QStringList Filial5{"N", "0005", "0000000001", "Loja Oeste", "N", "0001", "010"};

// Fills in the leading "N" of IDMARCADO, so that a row lines up with the eight names of
// ApuracaoFields.
QStringList apuracao(const char *nr, const char *buyer, const char *ini, const char *fin,
                     const char *at, const char *situation, const QString &name)
{
    return {"N", nr, buyer, ini, fin, at, situation, name};
}

} // namespace

class tst_NetConnection : public QObject
{
    Q_OBJECT

private:
    // One suite configuration per driver, each with its server; the configuration in force
    // (SuiteConfig) is the one of the driver under test.
    struct Backend
    {
        // Declared before the server so that it outlives it: members are destroyed in reverse
        // order, and the server process was started with the ini file of this fixture.
        std::unique_ptr<testsupport::SuiteFixture> suite;
        std::unique_ptr<AppServerProcess> server;
    };
    // Lives as long as the test object, so a server is started once and shared by the tests that
    // ask for the same key.
    std::map<QString, Backend> m_backends;

    // Starts (once) the server of that driver and points the configuration at it; false
    // when the backend is missing.
    bool use(const QString &driver, const QMap<QString, QVariant> &extra = {},
             QString *why = nullptr)
    {
        // The extra settings are part of the key, as in "QSQLITE|appserver/keepalive_ms=200". A
        // server with special settings is therefore never handed to a test that asked for the
        // plain driver.
        QString key = driver;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            key += QLatin1Char('|') + it.key() + QLatin1Char('=') + it.value().toString();
        // Creates an empty entry when the key is new. The reference stays good while other entries
        // come and go, because std::map does not move its elements.
        Backend &b = m_backends[key];
        if (!b.suite) {
            // Begins with the database set to "none", since fixtureDatabase() needs the fixture's
            // folder and so cannot run before the fixture is there. The real database settings
            // follow below.
            b.suite = std::make_unique<testsupport::SuiteFixture>(
                QMap<QString, QVariant>{{QStringLiteral("test/database"), QStringLiteral("none")}});
            QString missing;
            const QMap<QString, QVariant> db = fixtureDatabase(driver, b.suite->folder(), &missing);
            if (db.isEmpty()) {
                // Removes the half-made entry, so a later call tries again instead of finding a
                // suite without a server. b refers to nothing from here on and must not be used.
                m_backends.erase(key);
                if (why)
                    *why = missing;
                return false;
            }
            for (auto it = db.begin(); it != db.end(); ++it)
                b.suite->set(it.key(), it.value());
            // Written after the database settings, so an extra setting wins over one of the same
            // name, and before the server starts, so that its ini file already holds them.
            for (auto it = extra.begin(); it != extra.end(); ++it)
                b.suite->set(it.key(), it.value());
            b.server = std::make_unique<AppServerProcess>(b.suite->iniPath());
            const QString failure = b.server->start();
            // A backend that is there but whose server does not start ends the whole run; it must
            // not pass for a missing backend.
            if (!failure.isEmpty())
                qFatal("%s", qPrintable(failure));
        }
        // Set on every call, also for a server that is already running, because other fixtures may
        // have been in force since the last one.
        b.suite->set(QStringLiteral("appserver/port"), int(b.server->port()));
        b.suite->set(QStringLiteral("appserver/timeout_ms"), 5000);
        return true;
    }

private Q_SLOTS:
    void everyMethodThroughTheConnection_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("args");
        // An index into the args column: 0 is the buyers of GetApuracao and 1 the regions of
        // GetFiliAgrupFili.
        QTest::addColumn<int>("byRef"); // which argument goes by reference, -1 none
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QString>("byRefAfter"); // what the variable holds after the call

        const QStringList names = situationNames();
        // The same argument order as apuracaoArgs(), but as plain texts for the table; the test
        // itself decides which one goes by reference.
        const auto apur = [&names](const QString &buyers, const QString &branch) {
            return QStringList{buyers, branch} + names;
        };
        // The rows expected for branch 0001 and all buyers. Number 0000000009 is left out because
        // it belongs to branch 0006, so index 8 holds number 0000000010. Other rows of the table
        // pick from this list by index: Ana Souza has 0, 2 and 6, Bruno Lima 1, 4 and 7.
        const Rows allApuracao{
            apuracao("0000000001", "Ana Souza", "01/01/2024", "31/01/2024", "01/02/2024 08:30:00",
                     "1", names[0]),
            apuracao("0000000002", "Bruno Lima", "01/02/2024", "29/02/2024", "01/03/2024 09:15:30",
                     "2", names[1]),
            apuracao("0000000003", "Ana Souza", "01/03/2024", "31/03/2024", "01/04/2024 10:00:00",
                     "3", names[2]),
            apuracao("0000000004", "Carla Dias", "01/04/2024", "30/04/2024", "02/05/2024 11:45:00",
                     "4", names[3]),
            apuracao("0000000005", "Bruno Lima", "01/05/2024", "31/05/2024", "03/06/2024 14:00:05",
                     "5", names[4]),
            apuracao("0000000006", "Carla Dias", "01/06/2024", "30/06/2024", "01/07/2024 07:00:00",
                     "6", names[5]),
            apuracao("0000000007", "Ana Souza", "01/07/2024", "31/07/2024", "01/08/2024 16:20:00",
                     "7", names[6]),
            apuracao("0000000008", "Bruno Lima", "01/08/2024", "31/08/2024", "02/09/2024 18:05:59",
                     "8", names[7]),
            // A situation the names do not cover gets no name.
            apuracao("0000000010", "Davi Rocha", "01/10/2024", "31/10/2024", "01/11/2024 23:59:59",
                     "9", QString()),
        };

        for (const QString &driver : drivers()) {
            // Streams the driver itself, so the rows below begin with the method.
            const auto row = [&driver](const char *name) -> QTestData & {
                return QTest::addRow("%s %s", qPrintable(driver), name) << driver;
            };
            row("purchasing parameters")
                << "GetParaSupri" << QStringList{"0001"} << -1 << ParaSupriFields
                << Rows{{"0001", "01", "7", "S"}} << QString();
            // A branch without parameters is no failure: the reply has all its fields and no rows.
            row("no purchasing parameters") << "GetParaSupri" << QStringList{"0002"} << -1
                                            << ParaSupriFields << Rows() << QString();
            row("no central branch") << "GetParaSupri" << QStringList{""} << -1 << ParaSupriFields
                                     << Rows() << QString();
            row("groupings") << "GetAgrupFilial" << QStringList() << -1 << AgrupFilialFields
                             << Rows{{"0000000001", "Grupo Norte"},
                                     {"0000000002", "Grupo Sul"},
                                     {"0000000ABC", "Grupo Letras"}}
                             << QString();
            row("branches of a grouping, all regions")
                << "GetFiliAgrupFili" << QStringList{"0000000001", "T"} << 1 << FiliAgrupFiliFields
                << Rows{Filial1, Filial2, Filial3, Filial4, Filial5} << "T";
            // "1" finds the grouping stored as "0000000001", so the server completes the code with
            // zeros on the left.
            row("grouping as typed, one region")
                << "GetFiliAgrupFili" << QStringList{"1", "_001_"} << 1 << FiliAgrupFiliFields
                << Rows{Filial1, Filial2} << "_001_";
            // The list is split at the underscores, blank parts and repeats are dropped and the
            // rest is sorted: 010, 002, 002 and a blank become "_002_010_". The rows are Filial3
            // and Filial5, whose regions are 002 and 010.
            row("region list normalized")
                << "GetFiliAgrupFili" << QStringList{"0000000001", "_010__002_002_ _"} << 1
                << FiliAgrupFiliFields << Rows{Filial3, Filial5} << "_002_010_";
            // Regions are compared whole. "01" occurs inside both 001 and 010, so a search by part
            // of the text would wrongly bring rows.
            row("region code that only begins another")
                << "GetFiliAgrupFili" << QStringList{"0000000001", "_01_"} << 1
                << FiliAgrupFiliFields << Rows() << "_01_";
            row("no region picked") << "GetFiliAgrupFili" << QStringList{"0000000001", ""} << 1
                                    << FiliAgrupFiliFields << Rows() << "";
            // "abc" finds "0000000ABC": the typed code is put in capitals as well as filled with
            // zeros.
            row("grouping in lower case")
                << "GetFiliAgrupFili" << QStringList{"abc", "T"} << 1 << FiliAgrupFiliFields
                << Rows{{"N", "0002", "0000000ABC", "Loja Centro", "N", "0001", "001"}} << "T";
            row("no grouping") << "GetFiliAgrupFili" << QStringList{"", "T"} << 1
                               << FiliAgrupFiliFields << Rows() << "T";
            // "T" stands for all buyers and comes back as it was sent.
            row("assessments of all buyers")
                << "GetApuracao" << apur("T", "0001") << 0 << ApuracaoFields << allApuracao << "T";
            // Sent as OP02, OP01 and given back sorted. The rows are those of Bruno Lima and Ana
            // Souza in order of number, not in the order of the list.
            row("assessments of two buyers")
                << "GetApuracao" << apur("_OP02_OP01_", "0001") << 0 << ApuracaoFields
                << Rows{allApuracao[0], allApuracao[1], allApuracao[2],
                        allApuracao[4], allApuracao[6], allApuracao[7]}
                << "_OP01_OP02_";
            row("no buyer picked")
                << "GetApuracao" << apur("", "0001") << 0 << ApuracaoFields << Rows() << "";
            row("no central branch for assessments")
                << "GetApuracao" << apur("T", "") << 0 << ApuracaoFields << Rows() << "T";
            // The same buyer as in the rows of branch 0001, but here the single assessment left
            // out of allApuracao appears, so the branch filters too.
            row("another central branch")
                << "GetApuracao" << apur("_OP01_", "0006") << 0 << ApuracaoFields
                << Rows{apuracao("0000000009", "Ana Souza", "01/09/2024", "30/09/2024",
                                 "01/10/2024 08:00:00", "2", names[1])}
                << "_OP01_";
            // Written by the connection with escapes, read back by the server as sent.
            row("regions holding a quote, a backslash and a tab")
                << "GetFiliAgrupFili"
                << QStringList{"0000000001", QString::fromUtf8("_a\tb_\\_002_\"_S\u00e3o_")} << 1
                << FiliAgrupFiliFields << Rows{Filial3}
                << QString::fromUtf8("_\"_002_S\u00e3o_\\_a\tb_");
            // Lists long enough to be matched against the rows of "all": the same rows, the
            // list normalized (the sorted one comes back as null, left as it was sent).
            QStringList made;
            // Six digits with leading zeros, Z000000 to Z199999, so the list is already in text
            // order and can be used as it is in the expected value.
            for (int i = 0; i < 200000; ++i)
                made << QStringLiteral("Z%1").arg(i, 6, 10, QLatin1Char('0'));
            // Adds 500 repeats and the two regions that do exist, one of them twice. Of these
            // 200,503 entries 200,002 must remain, with 002 and 010 in front because digits sort
            // before Z.
            QStringList shuffled = made + made.mid(0, 500) + QStringList{"010", "002", "002"};
            // The order differs from run to run; the expected value does not depend on it.
            std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
            row("200,000 regions, shuffled, with repeats")
                << "GetFiliAgrupFili" << QStringList{"0000000001", "_" + shuffled.join('_') + "_"}
                << 1 << FiliAgrupFiliFields << Rows{Filial3, Filial5}
                << "_002_010_" + made.join('_') + "_";
            // Already sorted and free of repeats, as O comes before Z, so the expected value is
            // the very text sent.
            const QString buyers = "_OP01_OP02_" + made.join('_') + "_";
            row("200,000 buyers, normalized")
                << "GetApuracao" << apur(buyers, "0001") << 0 << ApuracaoFields
                << Rows{allApuracao[0], allApuracao[1], allApuracao[2],
                        allApuracao[4], allApuracao[6], allApuracao[7]}
                << buyers;
            // The situation code picks the name by its place in the arguments: code 2 gets s2, 5
            // gets s5 and 8 gets s8. The server must use the names of this call, not names of its
            // own.
            row("situation names as sent")
                << "GetApuracao"
                << QStringList{"_OP02_", "0001", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8"}
                << 0 << ApuracaoFields
                << Rows{apuracao("0000000002", "Bruno Lima", "01/02/2024", "29/02/2024",
                                 "01/03/2024 09:15:30", "2", "s2"),
                        apuracao("0000000005", "Bruno Lima", "01/05/2024", "31/05/2024",
                                 "03/06/2024 14:00:05", "5", "s5"),
                        apuracao("0000000008", "Bruno Lima", "01/08/2024", "31/08/2024",
                                 "02/09/2024 18:05:59", "8", "s8")}
                << "_OP02_";
        }
    }

    void everyMethodThroughTheConnection()
    {
        QFETCH(QString, driver);
        QFETCH(QString, method);
        QFETCH(QStringList, args);
        QFETCH(int, byRef);
        QFETCH(QStringList, fields);
        QFETCH(Rows, rows);
        QFETCH(QString, byRefAfter);

        QString why;
        if (!use(driver, {}, &why))
            QPA_MISSING_BACKEND(why);
        ConnectionForm form;
        form.net->Connect();
        QVERIFY(form.net->Connected());
        QCOMPARE(form.beforeConnect, 1);

        // The call writes into this copy, so the table's args stay as they were and the value can
        // be compared afterwards.
        QString variable = byRef >= 0 ? args.at(byRef) : QString();
        QList<TArg> callArgs;
        // Each argument is passed by value except the one at byRef; with -1 no index matches and
        // all go by value.
        for (qsizetype i = 0; i < args.size(); ++i)
            callArgs << (i == byRef ? TArg::ByRef(variable) : TArg::ByVal(args.at(i)));
        // With true as its second argument CheckResultServ raises the server's failure, so what
        // comes back here is a packet.
        const QJsonObject packet =
            Consiste::CheckResultServ(form.net->AppServer().Call(method, callArgs), true, 0);

        QCOMPARE(fieldNames(packet), fields);
        // Every field has to be declared as text, dates and numbers included, to agree with the
        // cells, which rowsOf() accepts only as texts.
        for (const QJsonValue &f : packet.value(QLatin1String("fields")).toArray())
            QCOMPARE(f.toObject().value(QLatin1String("type")).toString(),
                     QStringLiteral("string"));
        QCOMPARE(rowsOf(packet), rows);
        if (byRef >= 0)
            QCOMPARE(variable, byRefAfter);
    }

    void byReferenceValueChangesOnlyWhenTheCallSucceeds()
    {
        use(QStringLiteral("QSQLITE"));
        ConnectionForm form;
        form.net->Connect();
        // Deliberately out of order, so that a value written back by the server would show as
        // "_001_003_".
        QString regions = QStringLiteral("_003__001_");
        // Refused by the server: one argument too many.
        const QString refused = failureOf([&] {
            form.net->AppServer().Call(
                QStringLiteral("GetFiliAgrupFili"),
                {TArg::ByVal("0000000001"), TArg::ByRef(regions), TArg::ByVal("x")});
        });
        QVERIFY2(refused.contains(
                     QLatin1String("GetFiliAgrupFili recebe 2 argumento(s); o pedido trouxe 3")),
                 qPrintable(refused));
        // A refused call must leave the variable alone; the same variable is then used in a
        // correct call, which does change it.
        QCOMPARE(regions, QStringLiteral("_003__001_"));
        form.net->AppServer().Call(QStringLiteral("GetFiliAgrupFili"),
                                   {TArg::ByVal("0000000001"), TArg::ByRef(regions)});
        QCOMPARE(regions, QStringLiteral("_001_003_"));
    }

    void connectWithoutAServer_data()
    {
        QTest::addColumn<bool>("throwException");
        // Tells apart two failures: a port that refuses at once and a server that accepts but lets
        // the timeout run out. Each is tried with both ThrowException settings.
        QTest::addColumn<bool>("silentServer"); // one that takes the connection and never answers
        QTest::addColumn<QString>("reason");
        QTest::newRow("nothing listening, ThrowException false")
            << false << false << "Conexão recusada";
        QTest::newRow("nothing listening, ThrowException true")
            << true << false << "Conexão recusada";
        QTest::newRow("silent server, ThrowException false")
            << false << true << "sem resposta em 500 ms";
        QTest::newRow("silent server, ThrowException true")
            << true << true << "sem resposta em 500 ms";
    }

    void connectWithoutAServer()
    {
        QFETCH(bool, throwException);
        QFETCH(bool, silentServer);
        QFETCH(QString, reason);
        testsupport::SuiteFixture suite; // its port has nothing listening
        suite.set(QStringLiteral("appserver/timeout_ms"), 500);
        ScriptedServer scripted;
        // Stays silent already at the handshake, so Connect() itself runs into the timeout. The
        // scripted server exists in every row, but its port is put in the configuration only for
        // the silent ones.
        scripted.silentHandshake = true;
        if (silentServer)
            suite.set(QStringLiteral("appserver/port"), int(scripted.port()));
        // Built after the port has been set, so it names the address that the handler will give
        // the connection.
        const QString where = QStringLiteral("127.0.0.1:%1").arg(Quorvel::WebPort());
        ConnectionForm form(ServerName, throwException);

        // With ThrowException false Connect() returns quietly, and Connected() is the sole sign of
        // the failure at this point.
        const QString connectFailure = failureOf([&] { form.net->Connect(); });
        QCOMPARE(form.beforeConnect, 1);
        QVERIFY(!form.net->Connected());
        if (throwException) {
            QVERIFY2(connectFailure.contains(where), qPrintable(connectFailure));
            QVERIFY2(connectFailure.contains(reason), qPrintable(connectFailure));
            return;
        }
        QVERIFY2(connectFailure.isEmpty(), qPrintable(connectFailure));
        QString buyers = QStringLiteral("T");
        // The failure withheld by Connect() comes out of the call. The second round shows that it
        // is not used up by the first: address and reason are reported again.
        for (int i = 0; i < 2; ++i) { // every later call
            const QString failure = failureOf([&] {
                form.net->AppServer().Call(QStringLiteral("GetApuracao"),
                                           apuracaoArgs(buyers, "0001"));
            });
            QVERIFY2(failure.contains(where), qPrintable(failure));
            QVERIFY2(failure.contains(
                         QStringLiteral("Não foi possível conectar ao servidor de aplicação em")),
                     qPrintable(failure));
            QVERIFY2(failure.contains(reason), qPrintable(failure));
        }
        QCOMPARE(buyers, QStringLiteral("T"));
        // No method call reached the scripted server, since none may be sent without a completed
        // handshake.
        QCOMPARE(scripted.calls, 0);
    }

    void unpublishedServerObjectFailsToConnect_data()
    {
        QTest::addColumn<bool>("throwException");
        QTest::newRow("ThrowException false") << false;
        QTest::newRow("ThrowException true") << true;
    }

    // Here a server does answer, but it does not know the object name. The connection must count
    // as failed all the same.
    void unpublishedServerObjectFailsToConnect()
    {
        QFETCH(bool, throwException);
        use(QStringLiteral("QSQLITE"));
        ConnectionForm form(QStringLiteral("Qpa31400.rdmOutro"), throwException);
        const QString connectFailure = failureOf([&] { form.net->Connect(); });
        QVERIFY(!form.net->Connected());
        // With ThrowException true the message comes from Connect(), otherwise from the first
        // call; the checks below hold for either.
        const QString failure = throwException ? connectFailure : failureOf([&] {
            form.net->AppServer().Call(QStringLiteral("GetAgrupFilial"));
        });
        QVERIFY2(
            failure.contains(QStringLiteral("não publica o objeto servidor \"Qpa31400.rdmOutro\"")),
            qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("127.0.0.1:%1").arg(Quorvel::WebPort())),
                 qPrintable(failure));
    }

    void silentServerTimesOutAndTheCallerClosesTheWaitAnimation()
    {
        testsupport::SuiteFixture suite;
        ScriptedServer scripted;
        // The handshake is still answered, so Connect() succeeds and the silence falls on the
        // method call.
        scripted.silent = true;
        suite.set(QStringLiteral("appserver/port"), int(scripted.port()));
        suite.set(QStringLiteral("appserver/timeout_ms"), 700);
        ConnectionForm form;
        form.net->Connect();
        QVERIFY(form.net->Connected());

        int ticks = 0;
        bool animationWhileWaiting = true;
        QTimer ticker;
        // Runs only while events are being processed, which during the call means that the waiting
        // itself keeps the event loop going. The flag is sticky: one tick without the animation
        // leaves it false.
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            animationWhileWaiting = animationWhileWaiting && Showavi::IsActive();
        });
        // At 50 ms a wait of 700 ms has room for about 14 ticks. The check further down asks for
        // 5, which leaves slack for a slow machine.
        ticker.start(50);

        // The call sites' pattern: show, call, close on every path.
        QString buyers = QStringLiteral("_OP01_");
        QString failure;
        QElapsedTimer clock;
        clock.start();
        Showavi::ActiveShowAvi(Application->MainForm(), TShowAvi::Server);
        try {
            const QJsonValue reply = form.net->AppServer().Call(QStringLiteral("GetApuracao"),
                                                                apuracaoArgs(buyers, "0001"));
            // Inside the try, because it raises too: a failure told in the reply must close the
            // animation just like a failed call.
            Consiste::CheckResultServ(reply, true, 0);
            Showavi::DeactiveShowAvi();
        } catch (const Exception &e) {
            Showavi::DeactiveShowAvi();
            failure = e.Message();
        }
        const qint64 waited = clock.elapsed();
        ticker.stop();

        // One request and no more: a call that timed out is not sent again by itself.
        QCOMPARE(scripted.calls, 1);
        QVERIFY2(failure.contains(QLatin1String("sem resposta em 700 ms")), qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("127.0.0.1:%1").arg(scripted.port())),
                 qPrintable(failure));
        // The lower limit lies a little under the 700 ms timeout to allow for timer precision; the
        // upper one only rules out a call that hangs.
        QVERIFY2(waited >= 650 && waited < 10000, qPrintable(QString::number(waited)));
        // The interface kept running while the call waited, with the animation up.
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QVERIFY(animationWhileWaiting);
        QVERIFY(!Showavi::IsActive());
        QCOMPARE(buyers, QStringLiteral("_OP01_"));
    }

    void nonsenseAnswersFailWithAClearMessage_data()
    {
        QTest::addColumn<int>("status"); // 0: raw bytes
        // %ID% marks the place of the request's id, so an answer that has it gets past the id
        // check and fails for the reason its row is about.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<QString>("messageHas");

        // A correct, empty reply. In the rows built with it, the only thing wrong is the id or the
        // by-reference list.
        const QByteArray packet = R"({"ok":true,"packet":{"fields":[],"rows":[]}})";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>ok</html>") << false
                                  << "não é uma resposta JSON-RPC válida";
        QTest::newRow("JSON, not JSON-RPC")
            << 200 << QByteArray(R"({"hello":1})") << false << "jsonrpc";
        // The rest of this answer is in order, so nothing but the id 999 can cause the refusal.
        QTest::newRow("another id")
            << 200
            << QByteArray(R"({"jsonrpc":"2.0","id":999,"result":{"reply":)" + packet +
                          R"(,"byref":["T"]}})")
            << false << "o id não é o da requisição";
        QTest::newRow("no result")
            << 200 << QByteArray(R"({"jsonrpc":"2.0","id":%ID%})") << false << "falta o resultado";
        QTest::newRow("result and error")
            << 200
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":1,"byref":["T"]},"error":{"code":1}})")
            << false << "há resultado e erro ao mesmo tempo";
        QTest::newRow("result without reply")
            << 200 << QByteArray(R"({"jsonrpc":"2.0","id":%ID%,"result":{"byref":["T"]}})") << false
            << "falta a resposta do método";
        // GetApuracao is called with one argument by reference, so exactly one value has to come
        // back. Too few is a failure, not a reason to leave the variable as it is and accept the
        // reply.
        QTest::newRow("by-reference value missing")
            << 200
            << QByteArray(R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":)" + packet +
                          R"(,"byref":[]}})")
            << false << "esperava-se 1 valor(es) por referência";
        QTest::newRow("by-reference value not a text")
            << 200
            << QByteArray(R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":)" + packet +
                          R"(,"byref":[5]}})")
            << false << "não é um texto";
        // Sent as raw bytes. The body is exactly the 9 bytes announced, so the answer is complete
        // and the status alone makes it a failure.
        QTest::newRow("HTTP error page")
            << 0
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Type: "
                          "text/html\r\nContent-Length: 9\r\n\r\n<h1>x</h1")
            << false << "status HTTP 500";
        QTest::newRow("JSON-RPC error")
            << 200
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":%ID%,"error":{"code":-32000,"message":"Base fora do ar."}})")
            << false << "Base fora do ar.";
        // Announces 100 bytes, sends 10 and closes. The call has to notice the broken connection
        // instead of waiting for the remaining 90.
        QTest::newRow("broken off in the body")
            << 0 << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"") << true
            << "";
        QTest::newRow("closed without an answer") << 0 << QByteArray() << true << "";
    }

    void nonsenseAnswersFailWithAClearMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(QString, messageHas);

        testsupport::SuiteFixture suite;
        ScriptedServer scripted;
        scripted.status = status;
        scripted.answer = answer;
        scripted.closeAfterAnswer = close;
        suite.set(QStringLiteral("appserver/port"), int(scripted.port()));
        ConnectionForm form;
        // Succeeds in every row: the scripted answer is for method calls, while the server deals
        // with the handshake itself.
        form.net->Connect();

        QString buyers = QStringLiteral("T");
        const QString failure = failureOf([&] {
            form.net->AppServer().Call(QStringLiteral("GetApuracao"), apuracaoArgs(buyers, "0001"));
        });
        // Whatever is wrong with the answer, the message begins by naming the address and the
        // method; the particular reason comes after it.
        QVERIFY2(
            failure.startsWith(
                QStringLiteral(
                    "O servidor de aplicação em 127.0.0.1:%1 não pôde responder a GetApuracao: ")
                    .arg(scripted.port())),
            qPrintable(failure));
        QVERIFY2(failure.contains(messageHas), qPrintable(failure));
        // A bad answer must be recognized as such. Without this check a call that ignored it and
        // waited for the timeout could pass in the rows that ask for no particular text.
        QVERIFY2(!failure.contains(QLatin1String("sem resposta em")), qPrintable(failure));
        QCOMPARE(buyers, QStringLiteral("T"));
    }

    void checkResultServUnwrapsTheReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("failure"); // empty: the packet comes back

        QTest::newRow("packet")
            << QByteArray(
                   R"({"ok":true,"packet":{"fields":[{"name":"A","type":"string","size":1}],"rows":[["x"]]}})")
            << "";
        QTest::newRow("server's failure")
            << QByteArray(R"({"ok":false,"message":"Agrupamento bloqueado."})")
            << "Agrupamento bloqueado.";
        QTest::newRow("no packet") << QByteArray(R"({"ok":true})") << "não traz pacote de dados";
        // Half a packet counts as none: fields without rows are refused with the same message as a
        // missing packet.
        QTest::newRow("packet without rows")
            << QByteArray(R"({"ok":true,"packet":{"fields":[]}})") << "não traz pacote de dados";
        QTest::newRow("not a reply") << QByteArray(R"([1,2])") << "não entende";
        // "yes" is a text and not a JSON boolean, so it is taken neither for success nor for
        // failure.
        QTest::newRow("ok not a flag")
            << QByteArray(R"({"ok":"yes","packet":{"fields":[],"rows":[]}})") << "não entende";
    }

    void checkResultServUnwrapsTheReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, failure);
        const QJsonDocument doc = QJsonDocument::fromJson(reply);
        // The array is wrapped as an array on purpose. Taking doc.object() for it would give an
        // empty object and test another case.
        const QJsonValue value =
            doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
        const QString raised = failureOf([&] { Consiste::CheckResultServ(value, true, 0); });
        QVERIFY2(failure.isEmpty() ? raised.isEmpty() : raised.contains(failure),
                 qPrintable(raised));
        // The same reply with raising turned off: a failure now shows as an empty object, and a
        // good reply gives the same packet as before.
        const QJsonObject quiet = Consiste::CheckResultServ(value, false, 0);
        if (failure.isEmpty())
            QCOMPARE(rowsOf(quiet), (Rows{{"x"}}));
        else
            QVERIFY(quiet.isEmpty());
    }

    void clientDatasetLoadsRepliesAndRefusesOneMissingAField()
    {
        use(QStringLiteral("QSQLITE"));
        ConnectionForm form;
        form.net->Connect();

        // cdsApuracao declares its eight fields; cdsParaSupri none and takes the reply's.
        QObject owner;
        // Dataset and fields belong to owner, which is declared after form and so is destroyed
        // before it.
        auto *cdsApuracao = new TClientDataSet(&owner);
        cdsApuracao->setObjectName(QStringLiteral("cdsApuracao"));
        for (const QString &name : ApuracaoFields) {
            // A field joins the dataset through SetDataSet, after it has its name. Declared fields
            // are what later makes a packet without one of them fail to load.
            auto *field = new TStringField(&owner);
            field->SetFieldName(name);
            field->SetDataSet(cdsApuracao);
        }
        QString buyers = QStringLiteral("T");
        cdsApuracao->SetData(Consiste::CheckResultServ(
            form.net->AppServer().Call(QStringLiteral("GetApuracao"), apuracaoArgs(buyers, "0001")),
            true, 0));
        // Nine rows, the same number as allApuracao. The two values read next are those of
        // assessment 0000000001, so the first row is the current one after loading.
        QCOMPARE(cdsApuracao->RecordCount(), 9);
        QCOMPARE(cdsApuracao->FieldByName(QStringLiteral("DTAPURPREC"))->AsString(),
                 QStringLiteral("01/02/2024 08:30:00"));
        QCOMPARE(cdsApuracao->FieldByName(QStringLiteral("NMSITAPUPREC"))->AsString(),
                 situationNames().at(0));

        // No fields are declared here, so CDGRUPPROD can be found only because the dataset took it
        // from the packet.
        TClientDataSet cdsParaSupri;
        cdsParaSupri.SetData(Consiste::CheckResultServ(
            form.net->AppServer().Call(QStringLiteral("GetParaSupri"), {TArg::ByVal("0001")}), true,
            0));
        QCOMPARE(cdsParaSupri.FieldByName(QStringLiteral("CDGRUPPROD"))->AsString(),
                 QStringLiteral("01"));

        // A server whose packet lacks NMSITAPUPREC: the load fails with the call site's
        // treatment, and the dataset keeps the rows it held.
        testsupport::SuiteFixture suite;
        ScriptedServer scripted;
        QJsonArray fields;
        // The first seven of the eight names, which leaves out the last, NMSITAPUPREC.
        for (const QString &name : ApuracaoFields.mid(0, 7))
            fields.append(QJsonObject{{"name", name}, {"type", "string"}, {"size", 10}});
        // An otherwise good reply with no rows: the missing field is the only possible objection,
        // and a load that went ahead would empty the dataset.
        const QJsonObject reply{
            {"ok", true}, {"packet", QJsonObject{{"fields", fields}, {"rows", QJsonArray()}}}};
        scripted.answer = R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":)" +
                          QJsonDocument(reply).toJson(QJsonDocument::Compact) +
                          R"(,"byref":["T"]}})";
        // From here on the address comes from the new fixture, so the second form connects to the
        // scripted server while the first stays with the real one.
        suite.set(QStringLiteral("appserver/port"), int(scripted.port()));
        ConnectionForm other;
        other.net->Connect();
        QString failure;
        Showavi::ActiveShowAvi(Application->MainForm(), TShowAvi::Server);
        try {
            const QJsonValue r = other.net->AppServer().Call(QStringLiteral("GetApuracao"),
                                                             apuracaoArgs(buyers, "0001"));
            // Loading is inside the try as well, since this is where the missing field raises; the
            // handler then closes the animation.
            cdsApuracao->SetData(Consiste::CheckResultServ(r, true, 0));
            Showavi::DeactiveShowAvi();
        } catch (const Exception &e) {
            Showavi::DeactiveShowAvi();
            failure = e.Message();
        }
        QVERIFY2(failure.contains(QLatin1String("NMSITAPUPREC")), qPrintable(failure));
        QVERIFY(!Showavi::IsActive());
        // Still the nine rows of the first load, so the packet is checked before the old rows are
        // given up.
        QCOMPARE(cdsApuracao->RecordCount(), 9);
    }

    // The screen's calls after the connect's handshake go over the one connection the
    // handshake opened: no connection and no handshake per call.
    void callsShareOneKeptConnection()
    {
        testsupport::SuiteFixture suite;
        ScriptedServer scripted;
        // One text serves all five calls, as the id is filled in for each request.
        scripted.answer = R"({"jsonrpc":"2.0","id":%ID%,"result":{"reply":{"ok":true,"packet":)"
                          R"({"fields":[],"rows":[]}},"byref":["T"]}})";
        suite.set(QStringLiteral("appserver/port"), int(scripted.port()));
        ConnectionForm form;
        form.net->Connect();
        QVERIFY(form.net->Connected());
        QString buyers = QStringLiteral("T");
        for (int i = 0; i < 5; ++i)
            Consiste::CheckResultServ(form.net->AppServer().Call(QStringLiteral("GetApuracao"),
                                                                 apuracaoArgs(buyers, "0001")),
                                      true, 0);
        // Five calls against one handshake and one connection. A client that opened a connection
        // per call would still get every answer right, so only these counters show the difference.
        QCOMPARE(scripted.calls, 5);
        QCOMPARE(scripted.handshakes, 1);
        QCOMPARE(scripted.connections, 1);
    }

    void callsSurviveTheServerClosingIdleConnections()
    {
        // The extra setting gives this test a server of its own, which drops idle connections
        // after 200 ms; the server shared by the other tests keeps its normal settings.
        use(QStringLiteral("QSQLITE"), {{QStringLiteral("appserver/keepalive_ms"), 200}});
        ConnectionForm form;
        form.net->Connect();
        for (int i = 0; i < 3; ++i) {
            // Three times the idle limit. The next call must open a new connection by itself,
            // without the caller seeing an error or having to call Connect() again.
            QTest::qWait(600); // the server has closed the kept connection by now
            const QJsonObject packet = Consiste::CheckResultServ(
                form.net->AppServer().Call(QStringLiteral("GetAgrupFilial")), true, 0);
            QCOMPARE(rowsOf(packet).size(), 3);
        }
    }

    void disconnectAndConnectAgain()
    {
        use(QStringLiteral("QSQLITE"));
        ConnectionForm form;
        form.net->Connect();
        // A deliberate Disconnect() is different from a connection dropped by the server: the next
        // call fails and says so, and does not reconnect on its own.
        form.net->Disconnect();
        QVERIFY(!form.net->Connected());
        const QString failure =
            failureOf([&] { form.net->AppServer().Call(QStringLiteral("GetAgrupFilial")); });
        QVERIFY2(failure.contains(QLatin1String("foi encerrada")), qPrintable(failure));
        form.net->Connect();
        // The handler ran again, so the second Connect() asks for the address anew and would
        // follow a changed configuration.
        QCOMPARE(form.beforeConnect, 2);
        QVERIFY(form.net->Connected());
        QCOMPARE(rowsOf(Consiste::CheckResultServ(
                            form.net->AppServer().Call(QStringLiteral("GetAgrupFilial")), true, 0))
                     .size(),
                 3);
    }
};

// The moc include that follows is required because both ConnectionForm and the test class declare
// Q_OBJECT in this .cpp file.
QPA_GUI_TEST_MAIN(tst_NetConnection)
#include "tst_netconnection.moc"
