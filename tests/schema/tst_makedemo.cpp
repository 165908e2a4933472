// scripts/make-demo.sh: the demo database and configuration that make run starts from.
#include "common/testsupport.h"
#include "data/lookupqueries.h"
#include "platform/core/suiteconfig.h"
#include "platform/db/adoibquery.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/quorvel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Runs the demo script twice against one temporary folder. The first run must produce a database
// and an ini file, which are loaded into the shared SuiteConfig so that Quorvel and the lookup
// queries work on them; the second run must leave both files as the test last saw them. The order
// of steps matters: the configuration is loaded before anything reads through it, and the database
// is closed before its file size is taken.
class tst_MakeDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makesDatabaseAndConfigurationWhenMissing();

private:
    static bool runScript(const QString &dir);
};

// The target folder is the script's one argument. The result is true just for a normal exit with
// code 0 within 60 seconds; otherwise the script's error output goes to the test log.
bool tst_MakeDemo::runScript(const QString &dir)
{
    QProcess p;
    // Starting from a copy of the system environment keeps PATH for the script; a fresh
    // environment with this one variable would lose it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QPA_DEMODATA"),
               testsupport::buildDir() + QStringLiteral("/bin/qpa-demodata"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("sh"),
            {testsupport::sourceDir() + QStringLiteral("/scripts/make-demo.sh"), dir});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("make-demo.sh: %s", p.readAllStandardError().constData());
        return false;
    }
    return true;
}

void tst_MakeDemo::makesDatabaseAndConfigurationWhenMissing()
{
    QTemporaryDir tmp;
    // filePath() only composes the name, so the script has to create var itself.
    const QString dir = tmp.filePath(QStringLiteral("var"));
    QVERIFY(runScript(dir));

    SuiteConfig &config = SuiteConfig::instance();
    config.load(dir + QStringLiteral("/suite.ini"));
    QCOMPARE(config.value(QStringLiteral("database/driver")), QStringLiteral("QSQLITE"));
    QCOMPARE(config.value(QStringLiteral("database/name")), QStringLiteral("demo.sqlite"));
    // pathValue() resolves the bare file name against the folder of the ini file, while value()
    // above gives the text as written.
    QCOMPARE(config.pathValue(QStringLiteral("database/name")),
             QDir(dir).filePath(QStringLiteral("demo.sqlite")));
    QCOMPARE(config.pathValue(QStringLiteral("reports/folder")),
             QDir::cleanPath(testsupport::sourceDir() + QStringLiteral("/reports")));
    QVERIFY(QDir::isRelativePath(config.value(QStringLiteral("reports/folder"))));
    QCOMPARE(Quorvel::DBPict(TPictType::ptProduto), QStringLiteral("00.00.0000;1;_"));
    QCOMPARE(Quorvel::WebURL(), QStringLiteral("127.0.0.1"));
    QCOMPARE(Quorvel::WebPort(), 8211);
    QCOMPARE(config.value(QStringLiteral("modules/list")), QStringLiteral("QPA31400"));
    QVERIFY(!Quorvel::ModuFili());

    // The user's branch has a central branch whose purchasing group has subgroups.
    dtmDBGeral->Close();
    // The queries belong to this local object and go with it when the test returns.
    QObject owner;
    CreateLookupQueries(&owner);
    auto *centCmp = owner.findChild<TADOIBQuery *>(QStringLiteral("qryCentCmp"));
    centCmp->ParamByName(QStringLiteral("P_CDFILIAL"))->SetAsString(Quorvel::FiliProc());
    centCmp->Open();
    const QString central = centCmp->Query()->FieldByName(QStringLiteral("CDFILIAL"))->AsString();
    QVERIFY(!central.isEmpty());
    QVERIFY(central != Quorvel::FiliProc());
    QSqlQuery q(dtmDBGeral->database());
    QVERIFY(q.prepare(QStringLiteral("SELECT COUNT(*) FROM PARASUPRI P, SUBGRUPPROD S "
                                     "WHERE P.CDFILIAL = :F AND S.CDGRUPPROD = P.CDGRUPPROD")));
    q.bindValue(QStringLiteral(":F"), central);
    QVERIFY(q.exec() && q.next());
    QVERIFY(q.value(0).toInt() > 0);
    q.finish();
    dtmDBGeral->Close();

    // Files that exist are left as they are.
    QFile ini(dir + QStringLiteral("/suite.ini"));
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("\n[local]\nkept=yes\n");
    ini.close();
    // The size is read after Close(), as the reference for the second run.
    const qint64 dbSize = QFileInfo(dir + QStringLiteral("/demo.sqlite")).size();
    QVERIFY(runScript(dir));
    config.load(dir + QStringLiteral("/suite.ini"));
    QCOMPARE(config.value(QStringLiteral("local/kept")), QStringLiteral("yes"));
    QCOMPARE(QFileInfo(dir + QStringLiteral("/demo.sqlite")).size(), dbSize);
}

QTEST_GUILESS_MAIN(tst_MakeDemo)
#include "tst_makedemo.moc"
