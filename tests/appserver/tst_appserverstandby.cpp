// The server's methods read from the PostgreSQL standby of [replica] (the "replica" fixture),
// code lists included, which the standby reads from a bound array as it creates no table.
// Stopped or lagging more than replica/max_lag_ms, it leaves the methods to [database],
// with the same answers as a server over [database] alone and one line in the log.
#include "appserverfixture.h"

#include "common/standbyfixture.h"
#include "common/testsupport.h"

#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

using namespace appserverfixture;
using testsupport::StandbyFixture;

namespace {

struct Call
{
    const char *method;
    QJsonArray params;
};

// Every method, and each list argument both short (a table) and all.
QList<Call> calls()
{
    return {{"GetParaSupri", {"0001"}},
            {"GetAgrupFilial", {}},
            {"GetFiliAgrupFili", {"1", "_001_002_"}},
            {"GetFiliAgrupFili", {"1", "T"}},
            {"GetApuracao", apuracaoArgs("_OP01_OP03_", "0001")},
            {"GetApuracao", apuracaoArgs("T", "0001")}};
}

// The answers of every call, as one text.
QByteArray answers(quint16 port)
{
    QByteArray all;
    for (const Call &call : calls()) {
        const QJsonObject answer = rpcCall(port, method(call.method), call.params);
        all += QJsonDocument(answer.value("result").toObject()).toJson(QJsonDocument::Compact);
        all += '\n';
    }
    return all;
}

} // namespace

class tst_AppServerStandby : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandbyFixture> m_standby;
    std::unique_ptr<testsupport::SuiteFixture> m_suite;
    std::unique_ptr<testsupport::SuiteFixture> m_primaryOnly;

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        m_standby = StandbyFixture::find(&why);
        if (!m_standby)
            QPA_MISSING_BACKEND(why);
        QMap<QString, QVariant> settings = m_standby->settings();
        settings["appserver/workers"] = 2;
        settings["replica/max_lag_ms"] = 1000;
        m_suite = std::make_unique<testsupport::SuiteFixture>(settings);
        settings.remove("replica/host");
        settings.remove("replica/name");
        m_primaryOnly = std::make_unique<testsupport::SuiteFixture>(settings);
        QVERIFY(m_standby->waitCaughtUp(30000));
    }

    void methodsReadOnTheStandby()
    {
        AppServerProcess primary(m_primaryOnly->iniPath());
        QString failure = primary.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QByteArray expected = answers(primary.port());
        QVERIFY(expected.contains("\"ok\":true"));

        const qint64 from = m_standby->logSize();
        AppServerProcess server(m_suite->iniPath());
        failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(answers(server.port()), expected);
        const QString log = m_standby->logSince(from);
        for (const char *statement :
             {"FROM AGRUPFILIAL", "FROM PARASUPRI", "WITH LISTA_L_CDREGIAO (CODIGO) AS",
              "WITH LISTA_L_CDOPERADOR (CODIGO) AS"})
            QVERIFY2(log.contains(QLatin1String(statement)), qPrintable(log.right(3000)));
        QVERIFY2(!server.log().contains("warning"), qPrintable(server.log()));
        QCOMPARE(server.stop(), 0);
    }

    void aStoppedStandbyLeavesTheMethodsToTheDatabase()
    {
        AppServerProcess server(m_suite->iniPath());
        QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QByteArray onStandby = answers(server.port());
        QVERIFY(m_standby->stopStandby());
        auto restart = qScopeGuard([this] {
            m_standby->startStandby();
            m_standby->waitCaughtUp(30000);
        });
        // The workers looked at the standby a moment ago: their next calls find it gone.
        QCOMPARE(answers(server.port()), onStandby);
        QCOMPARE(answers(server.port()), onStandby);
        const QString log = server.log();
        QCOMPARE(log.count(QStringLiteral("os métodos leem do banco de dados principal")), 1);

        // Back again, it is read again once the workers look.
        restart.dismiss();
        QVERIFY(m_standby->startStandby());
        QVERIFY(m_standby->waitCaughtUp(30000));
        const qint64 from = m_standby->logSize();
        const auto readThere = [&] {
            answers(server.port());
            return m_standby->logSince(from).contains("FROM AGRUPFILIAL");
        };
        QTRY_VERIFY_WITH_TIMEOUT(readThere(), 30000);
        QVERIFY2(server.log().contains(QLatin1String("is read again")), qPrintable(server.log()));
        QCOMPARE(server.stop(), 0);
    }

    // Paused replay while the primary gains a grouping: the answer holds it, read from the
    // primary, and never the standby's old rows.
    void aLaggingStandbyLeavesTheMethodsToTheDatabase()
    {
        AppServerProcess server(m_suite->iniPath());
        QString failure = server.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const auto resume = qScopeGuard([this] {
            m_standby->catchUp("DELETE FROM AGRUPFILIAL WHERE CDGRUPFILI = 'NOVOGRUPO'");
        });
        const QString lagging = m_standby->lagBehind(
            "INSERT INTO AGRUPFILIAL (CDGRUPFILI, NMGRUPFILI) VALUES ('NOVOGRUPO', 'Novo')", 1000);
        QVERIFY2(lagging.isEmpty(), qPrintable(lagging));
        for (int i = 0; i < 6; ++i) {
            const QJsonObject answer = rpcCall(server.port(), method("GetAgrupFilial"), {});
            QVERIFY2(QJsonDocument(answer).toJson().contains("NOVOGRUPO"),
                     QJsonDocument(answer).toJson().constData());
        }
        QVERIFY2(server.log().contains(QStringLiteral("ms atrás do banco principal")),
                 qPrintable(server.log()));
        QCOMPARE(server.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_AppServerStandby)
#include "tst_appserverstandby.moc"
