// Report runs read from the PostgreSQL standby of [replica] (the "replica" fixture): the
// standby's statement log shows the report's query. A standby that is stopped, or lags
// more than replica/max_lag_ms behind, makes the run read from [database] instead, say so on
// stderr, and write the file a run on [database] alone writes.
#include "common/standbyfixture.h"
#include "common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

using namespace testsupport;

namespace {

// A criterion that travels as a code list: the standby, which creates no table, reads it
// from a bound array.
const QByteArray Criteria = R"({"regions": ["002", "003"]})";
// Lines of the shipped definition's query, as the standby's log shows them.
const char *const QueryLines[] = {"JOIN FORNECEDOR F ON F.CDFORNECED = AF.CDFORNECED",
                                  "LISTA_L_CDREGIAO"};

QByteArray contents(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_Standby : public QObject
{
    Q_OBJECT

    std::unique_ptr<StandbyFixture> m_standby;
    std::unique_ptr<SuiteFixture> m_suite;
    QString m_criteria;
    int m_runs = 0;

    // The report of the criteria as a CSV file; the file's path, or an empty text.
    QString report(HostRun *run = nullptr)
    {
        const QString out =
            QDir(m_suite->folder()).filePath(QStringLiteral("run%1.csv").arg(++m_runs));
        const HostRun done = runHost({"--config", m_suite->iniPath(), "--run", "QPA31400",
                                      "--criteria", m_criteria, "--out", out});
        if (run)
            *run = done;
        if (done.status != 0)
            qWarning("suite-host: %d %s", done.status, qPrintable(done.err));
        return done.status == 0 ? out : QString();
    }

    // The same report from [database] alone.
    QString reportWithoutStandby()
    {
        const QVariant host = m_suite->value("replica/host");
        const QVariant name = m_suite->value("replica/name");
        m_suite->set("replica/host", QString());
        m_suite->set("replica/name", QString());
        const QString out = report();
        m_suite->set("replica/host", host);
        m_suite->set("replica/name", name);
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        m_standby = StandbyFixture::find(&why);
        if (!m_standby) {
            if (qgetenv("QPA_ALLOW_MISSING_BACKENDS") == "1")
                QSKIP(qPrintable(why));
            QFAIL(qPrintable(why));
        }
        QMap<QString, QVariant> settings = m_standby->settings();
        settings["reports/folder"] = QDir(sourceDir()).filePath("reports");
        m_suite = std::make_unique<SuiteFixture>(settings);
        m_criteria = QDir(m_suite->folder()).filePath("criteria.json");
        QFile file(m_criteria);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Criteria);
        file.close();
        QVERIFY(m_standby->waitCaughtUp(30000));
    }

    void aReportRunReadsOnTheStandby()
    {
        const qint64 from = m_standby->logSize();
        HostRun run;
        const QString onStandby = report(&run);
        QVERIFY(!onStandby.isEmpty());
        // no word of the replica (without an application server, the screen's start-up
        // load has its own warning)
        QVERIFY2(!run.err.contains("aviso: a réplica"), qPrintable(run.err));
        const QString log = m_standby->logSince(from);
        for (const char *line : QueryLines)
            QVERIFY2(log.contains(QLatin1String(line)), qPrintable(log.right(3000)));
        const QString onPrimary = reportWithoutStandby();
        QVERIFY(!onPrimary.isEmpty());
        QVERIFY(contents(onStandby).count('\n') > 2);
        QCOMPARE(contents(onStandby), contents(onPrimary));
    }

    void aStoppedStandbyFallsBackWithTheSameFile()
    {
        const QString onPrimary = reportWithoutStandby();
        QVERIFY(!onPrimary.isEmpty());
        QVERIFY(m_standby->stopStandby());
        const auto restart = qScopeGuard([this] {
            m_standby->startStandby();
            m_standby->waitCaughtUp(30000);
        });
        HostRun run;
        const QString fellBack = report(&run);
        QVERIFY(!fellBack.isEmpty());
        QVERIFY2(
            run.err.contains(QStringLiteral("aviso: a réplica")) &&
                run.err.contains(QStringLiteral("não responde")) &&
                run.err.contains(QStringLiteral("lê do banco de dados principal ([database])")),
            qPrintable(run.err));
        QCOMPARE(contents(fellBack), contents(onPrimary));
    }

    // The standby stops replaying while the primary changes what the report shows: its rows
    // would be old, so the run reads the new ones from [database].
    void aLaggingStandbyFallsBackWithTheSameFile()
    {
        const QString before = reportWithoutStandby();
        m_suite->set("replica/max_lag_ms", 1000);
        const auto resume = qScopeGuard([this] {
            m_standby->catchUp(
                "UPDATE AF SET VRTOTAF = VRTOTAF - 1000000 WHERE VRTOTAF >= 1000000");
            m_suite->set("replica/max_lag_ms", 30000);
        });
        const QString lagging =
            m_standby->lagBehind("UPDATE AF SET VRTOTAF = VRTOTAF + 1000000", 1000);
        QVERIFY2(lagging.isEmpty(), qPrintable(lagging));

        const qint64 from = m_standby->logSize();
        HostRun run;
        const QString fellBack = report(&run);
        QVERIFY(!fellBack.isEmpty());
        QVERIFY2(run.err.contains(QStringLiteral("ms atrás do banco principal")) &&
                     run.err.contains(QStringLiteral("[database]")),
                 qPrintable(run.err));
        QVERIFY(!m_standby->logSince(from).contains(QLatin1String(QueryLines[0])));
        const QString after = reportWithoutStandby();
        QVERIFY(contents(before) != contents(after));
        QCOMPARE(contents(fellBack), contents(after));
    }
};

QTEST_GUILESS_MAIN(tst_Standby)
#include "tst_standby.moc"
