/*
 * Surrounds test programs with what they need: a temporary configuration and its database, the
 * settings of other backends, runs of the host program and hooks into the GUI. A fixture keeps its
 * settings in a map; writing that map replaces the ini file, reloads the shared SuiteConfig and
 * closes the shared database connection. Both are global to the process, so the fixture written
 * last is the one in force. Settings for a server or the large demo data are meant for the
 * fixture's constructor, where they override its defaults and turn off the demo copy.
 */
#include "testsupport.h"

#include "platform/core/suiteconfig.h"
#include "platform/db/dbgeral.h"
#include "platform/report/xlsxexporter.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTimer>

namespace testsupport {

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("QPA_SOURCE_DIR"));
}

QString buildDir()
{
    return QString::fromLocal8Bit(qgetenv("QPA_BUILD_DIR"));
}

QMap<QString, QVariant> backendDatabase(const QString &backend, QString *why)
{
    // Leaves why untouched: QPA_REQUIRE_BACKEND stops a test only when the settings are empty and
    // why is not.
    if (backend == QLatin1String("sqlite"))
        return {};
    const char *var =
        backend == QLatin1String("firebird") ? "QPA_FIREBIRD_CONFIG" : "QPA_POSTGRES_CONFIG";
    const QString ini = QString::fromLocal8Bit(qgetenv(var));
    if (ini.isEmpty() || !QFile::exists(ini)) {
        *why = QStringLiteral("%1: no configuration from the %1 fixture (%2=%3)")
                   .arg(backend, QLatin1String(var), ini);
        return {};
    }
    QSettings settings(ini, QSettings::IniFormat);
    // Only keys under database/ are taken over, so the fixture keeps its own defaults for the
    // rest. The value "none" keeps its constructor from copying the demo database.
    QMap<QString, QVariant> database{{QStringLiteral("test/database"), QStringLiteral("none")}};
    for (const QString &key : settings.allKeys())
        if (key.startsWith(QLatin1String("database/")))
            database[key] = settings.value(key);
    return database;
}

QString queryWithoutFirstRow(const QString &backend, const QString &marker)
{
    // COUNT(*) has no row to give until the whole join is read, here 100000 x 100000 =
    // 10,000,000,000 combinations. The marker sits in an SQL comment, so it changes the text but
    // not the work.
    if (backend == QLatin1String("postgres"))
        return QStringLiteral("SELECT COUNT(*) AS QT /* %1 */ FROM generate_series(1, 100000) A, "
                              "generate_series(1, 100000) B")
            .arg(marker);
    if (backend == QLatin1String("firebird"))
        return QStringLiteral("SELECT COUNT(*) AS QT /* %1 */ FROM RDB$TYPES A, RDB$TYPES B, "
                              "RDB$TYPES C, RDB$TYPES D")
            .arg(marker);
    return QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE "
                          "I < 4000000000) SELECT COUNT(*) AS QT /* %1 */ FROM N")
        .arg(marker);
}

// Asks over a connection of its own, which both statements leave out of the count. A result of -2
// means that the question itself failed, as opposed to 0 for nothing running.
int statementsRunning(const QString &backend, const QString &marker)
{
    const char *sql = nullptr;
    // PostgreSQL shows a prepared statement's EXECUTE, not its text: the process that runs
    // it names its connections after the marker (PGAPPNAME).
    if (backend == QLatin1String("postgres"))
        sql = "SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' "
              "AND pid <> pg_backend_pid() AND application_name LIKE ?";
    else if (backend == QLatin1String("firebird"))
        sql = "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 "
              "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT LIKE ?";
    else
        return -1;
    const QString name = QStringLiteral("statements-running");
    int running = -2;
    {
        QSqlDatabase db = TdtmDBGeral::openSuiteDatabase(name);
        QSqlQuery q(db);
        if (q.prepare(QString::fromLatin1(sql))) {
            // The middle %1 is the placeholder and the outer signs are LIKE wildcards: the marker
            // abc gives %abc%.
            q.addBindValue(QStringLiteral("%%1%").arg(marker));
            if (q.exec() && q.next())
                running = q.value(0).toInt();
        }
    }
    // Needs db and q to be gone, hence the block above; Qt warns about a connection still in use
    // otherwise.
    QSqlDatabase::removeDatabase(name);
    return running;
}

HostRun runHost(const QStringList &arguments, int timeoutMs, bool offscreen)
{
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // batch mode must need no display of its own
    env.remove(QStringLiteral("DISPLAY"));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    host.setProcessEnvironment(env);
    host.start(QDir(buildDir()).filePath(QStringLiteral("bin/suite-host")), arguments);
    return finishHost(host, timeoutMs);
}

HostRun finishHost(QProcess &host, int timeoutMs)
{
    // waitForFinished also returns false for a program that could not be started, so that gives -2
    // as well.
    if (!host.waitForFinished(timeoutMs)) {
        host.kill();
        // Lets the killed process end before the caller destroys its QProcess.
        host.waitForFinished();
        return {-2, QString(), QStringLiteral("did not finish")};
    }
    return {host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1,
            QString::fromUtf8(host.readAllStandardOutput()),
            QString::fromUtf8(host.readAllStandardError())};
}

QMap<QString, QVariant> largeDemoDatabase(QString *why)
{
    const QString file = QString::fromLocal8Bit(qgetenv("QPA_LARGE_DEMO"));
    if (file.isEmpty() || !QFile::exists(file)) {
        *why = QStringLiteral("no large demo data from the largedemo fixture (QPA_LARGE_DEMO=%1)")
                   .arg(file);
        return {};
    }
    return {{QStringLiteral("test/database"), QStringLiteral("none")},
            {QStringLiteral("database/driver"), QStringLiteral("QSQLITE")},
            {QStringLiteral("database/name"), file}};
}

QString execOnSqlite(const QString &file, const QString &sql)
{
    // Declared outside the block, because the text must outlive the connection, whose name can be
    // removed only after the block has ended.
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("testsupport-exec"));
        db.setDatabaseName(file);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (!q.exec(sql))
                error = q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("testsupport-exec"));
    return error;
}

void writeWorkbook(const QString &file, const ReportOrigin &origin)
{
    const ReportDefinition definition;
    XlsxExporter writer(definition, file, origin);
    writer.begin({QStringLiteral("CODIGO")});
    writer.row({QVariant(QStringLiteral("1"))});
    writer.end();
}

// Port 0 lets the system choose a free port. The probe stops listening when it is destroyed on
// return, which leaves the port without a listener.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

SuiteFixture::SuiteFixture(const QMap<QString, QVariant> &settings)
{
    m_settings = {
        {QStringLiteral("database/driver"), QStringLiteral("QSQLITE")},
        {QStringLiteral("database/name"), QStringLiteral("suite.sqlite")},
        {QStringLiteral("appserver/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("appserver/port"), int(freePort())},
        {QStringLiteral("appserver/timeout_ms"), 5000},
        {QStringLiteral("user/branch"), QStringLiteral("0001")},
        {QStringLiteral("user/per_branch"), false},
        {QStringLiteral("pictures/product"), QStringLiteral("00.00.0000;1;_")},
        {QStringLiteral("reports/folder"), QStringLiteral("reports")},
        {QStringLiteral("company/name"), QStringLiteral("Distribuidora Exemplo S.A.")},
        {QStringLiteral("user/name"), QStringLiteral("Maria Teste")},
    };
    for (auto it = settings.begin(); it != settings.end(); ++it)
        m_settings[it.key()] = it.value();
    // take removes the key, so this switch does not reach the ini file. Without the key the text
    // is empty, which differs from "none", and the demo is copied.
    const bool demo =
        m_settings.take(QStringLiteral("test/database")).toString() != QLatin1String("none");
    QDir(m_dir.path()).mkpath(QStringLiteral("reports"));
    // Comes before the copy, because pathValue below resolves the database name from the
    // configuration that this loads.
    write();
    if (demo && m_settings.value(QStringLiteral("database/driver")) == QLatin1String("QSQLITE")) {
        const QString target = SuiteConfig::instance().pathValue(QStringLiteral("database/name"));
        if (!QFile::exists(target) && !QFile::copy(demoDatabase(), target))
            qFatal("cannot copy the demo database to %s", qPrintable(target));
        // QFile::copy takes over the source's permissions; the tests must be able to write to
        // their copy.
        QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
}

QString demoDatabase()
{
    // Made once per test program, copied for each configuration.
    static QTemporaryDir cache;
    const QString file = QDir(cache.path()).filePath(QStringLiteral("demo.sqlite"));
    if (!QFile::exists(file)) {
        QProcess generator;
        generator.start(
            QDir(buildDir()).filePath(QStringLiteral("bin/qpa-demodata")),
            {QStringLiteral("--sqlite"), file, QStringLiteral("--size"), QStringLiteral("small")});
        // A generator that cannot start, takes more than 60 seconds or returns a code other than 0
        // ends the whole test program.
        if (!generator.waitForFinished(60000) || generator.exitCode() != 0)
            qFatal("qpa-demodata failed: %s", generator.readAllStandardError().constData());
    }
    return file;
}

QString SuiteFixture::iniPath() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("suite.ini"));
}

// Asks the loaded SuiteConfig, not m_settings: with two fixtures alive, the folder is that of the
// one loaded last.
QString SuiteFixture::reportFolder() const
{
    return SuiteConfig::instance().pathValue(QStringLiteral("reports/folder"));
}

void SuiteFixture::set(const QString &key, const QVariant &value)
{
    m_settings[key] = value;
    write();
}

void SuiteFixture::write()
{
    // Starts from an empty file, so it holds just the keys of m_settings. The block below ends the
    // QSettings object before SuiteConfig reads the file.
    QFile::remove(iniPath());
    {
        QSettings ini(iniPath(), QSettings::IniFormat);
        for (auto it = m_settings.begin(); it != m_settings.end(); ++it)
            ini.setValue(it.key(), it.value());
        ini.sync();
    }
    SuiteConfig::instance().load(iniPath());
    // a connection made for the previous configuration no longer applies
    dtmDBGeral->Close();
}

QString SuiteFixture::writeReport(const QString &code, const QString &name, const QString &title,
                                  const QString &query) const
{
    const QDir dir(QDir(reportFolder()).filePath(code));
    QDir().mkpath(dir.path());
    const QString file = dir.filePath(name + QStringLiteral(".json"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file));
    QJsonObject o{{QStringLiteral("title"), title}, {QStringLiteral("query"), query}};
    f.write(QJsonDocument(o).toJson());
    return file;
}

void activateMainWindow()
{
    QWidget *main = Application->MainForm();
    main->show();
    QApplication::setActiveWindow(main);
    main->activateWindow();
    // A window that stays inactive gives a warning only; the test goes on.
    if (!QTest::qWaitForWindowActive(main))
        qWarning("the main window did not become active");
}

// Call this before the code that opens the dialog: that code blocks in the dialog's own event
// loop, and the timer fires inside it.
void whenModalShows(std::function<void(QWidget *)> inspect)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inspect] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before inspect runs, as inspect may spin the event loop and the timer would fire
        // into it again. deleteLater is needed because the running lambda belongs to the timer's
        // connection.
        poll->stop();
        poll->deleteLater();
        inspect(modal);
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
        else
            modal->close();
    });
    poll->start(10);
}

} // namespace testsupport
