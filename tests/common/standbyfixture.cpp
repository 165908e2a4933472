/*
 * Finds a running pair of PostgreSQL servers through the state folder named in the environment,
 * and steers them with SQL and a shell script. find() supplies the folder, settings and password
 * that the other methods rely on. Each SQL call opens and drops its own connection, so nothing
 * stays connected while the standby is stopped. lagBehind() leaves the replay paused, and
 * catchUp() is its counterpart that resumes it.
 */
#include "standbyfixture.h"

#include "testsupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace testsupport {

// On failure the reason is written to why without a check, so the caller must pass a valid
// pointer.
std::unique_ptr<StandbyFixture> StandbyFixture::find(QString *why)
{
    const QString state = QString::fromLocal8Bit(qgetenv("QPA_REPLICA_STATE"));
    const QString ini = QDir(state).filePath(QStringLiteral("suite.ini"));
    // The empty case is tested by itself because an empty folder would make the path relative, and
    // a suite.ini in the current directory would be taken.
    if (state.isEmpty() || !QFile::exists(ini)) {
        *why = QStringLiteral("replica: no configuration from the replica fixture "
                              "(QPA_REPLICA_STATE=%1)")
                   .arg(state);
        return nullptr;
    }
    auto fixture = std::make_unique<StandbyFixture>();
    fixture->m_state = state;
    QSettings settings(ini, QSettings::IniFormat);
    fixture->m_settings.insert(QStringLiteral("test/database"), QStringLiteral("none"));
    // Other groups of the file are left out, so the "none" set above for test/database cannot be
    // overwritten.
    for (const QString &key : settings.allKeys())
        if (key.startsWith(QLatin1String("database/")) || key.startsWith(QLatin1String("replica/")))
            fixture->m_settings.insert(key, settings.value(key));
    QFile password(settings.value(QStringLiteral("database/password_file")).toString());
    if (!password.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("replica: cannot read %1").arg(password.fileName());
        return nullptr;
    }
    // Trimming drops the line end a password file usually has. The same password serves both
    // servers.
    fixture->m_password = QString::fromUtf8(password.readAll()).trimmed();
    return fixture;
}

bool StandbyFixture::control(const char *action)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedChannels);
    script.start(QStringLiteral("bash"),
                 {QDir(sourceDir()).filePath(QStringLiteral("tests/fixtures/postgres.sh")),
                  QLatin1String(action), m_state});
    // The exit status and code mean something only once the script has ended, so the wait is
    // tested first. It gives up after 60 seconds and is also false if bash could not start.
    return script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit &&
           script.exitCode() == 0;
}

bool StandbyFixture::stopStandby()
{
    return control("standby-stop");
}

bool StandbyFixture::startStandby()
{
    // True says that the script succeeded, not that the standby has replayed everything;
    // waitCaughtUp() tells that.
    return control("standby-start");
}

// The result is an invalid variant on failure, an empty text when the statement succeeds without a
// row, and otherwise the first column of the first row. error is written only on failure, so a
// caller who tests it must pass it in empty.
QVariant StandbyFixture::run(const QString &section, const QString &sql, QString *error) const
{
    static int serial = 0;
    const QString name = QStringLiteral("standby-fixture-%1").arg(++serial);
    QVariant value;
    {
        // The handle and the query live in this inner block so that both are gone when
        // removeDatabase() runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(m_settings.value(section + QStringLiteral("/host")).toString());
        db.setPort(m_settings.value(section + QStringLiteral("/port")).toInt());
        db.setDatabaseName(m_settings.value(section + QStringLiteral("/name")).toString());
        db.setUserName(m_settings.value(section + QStringLiteral("/user")).toString());
        db.setPassword(m_password);
        // Limits the connection attempt, so that polling a standby that does not respond can go on
        // to its next round.
        db.setConnectOptions(QStringLiteral("connect_timeout=3"));
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            if (q.exec(sql)) {
                if (q.next())
                    value = q.value(0);
                else
                    value = QStringLiteral("");
            } else if (error) {
                *error = q.lastError().text();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

QVariant StandbyFixture::onPrimary(const QString &sql, QString *error) const
{
    return run(QStringLiteral("database"), sql, error);
}

QVariant StandbyFixture::onStandby(const QString &sql, QString *error) const
{
    return run(QStringLiteral("replica"), sql, error);
}

// The deadline is checked between rounds, so a slow connection can overrun it. A timeout of 0
// returns false without asking either server.
bool StandbyFixture::waitCaughtUp(int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString primary = onPrimary(QStringLiteral("SELECT pg_current_wal_lsn()")).toString();
        // The cast compares positions as numbers: 0/9000000 lies before 0/10000000, though as text
        // it would sort after it. The second condition also requires that nothing received is
        // still waiting for replay; a null receive position beside a known replay position counts
        // as different.
        const QVariant caughtUp =
            onStandby(QStringLiteral("SELECT pg_last_wal_replay_lsn() >= '%1'::pg_lsn AND "
                                     "pg_last_wal_receive_lsn() IS NOT DISTINCT FROM "
                                     "pg_last_wal_replay_lsn()")
                          .arg(primary));
        if (!primary.isEmpty() && caughtUp.toBool())
            return true;
        QThread::msleep(100);
    }
    return false;
}

QString StandbyFixture::lagBehind(const QString &write, int lagMs) const
{
    QString error;
    // The pause comes before the write, or the standby could replay the write at once. Once
    // paused, the replay stays so whatever this method returns.
    onStandby(QStringLiteral("SELECT pg_wal_replay_pause()"), &error);
    if (error.isEmpty())
        onPrimary(write, &error);
    if (!error.isEmpty())
        return error;
    // Taken after the write, so a standby that has received up to here has the write too.
    const QString lsn = onPrimary(QStringLiteral("SELECT pg_current_wal_lsn()")).toString();
    for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(50))
        if (onStandby(QStringLiteral("SELECT pg_last_wal_receive_lsn() >= '%1'::pg_lsn").arg(lsn))
                .toBool()) {
            // The time counts from the moment of receipt, with 100 ms on top: for a lagMs of 1000
            // it sleeps 1100 ms.
            QThread::msleep(ulong(lagMs) + 100);
            return QString();
        }
    return QStringLiteral("the standby did not receive the write");
}

bool StandbyFixture::catchUp(const QString &undo) const
{
    // The undo runs before the wait reads the primary's position, so the wait covers it as well.
    // Its own failure is not reported; the result speaks for the replay alone.
    onPrimary(undo);
    onStandby(QStringLiteral("SELECT pg_wal_replay_resume()"));
    return waitCaughtUp(30000);
}

qint64 StandbyFixture::logSize() const
{
    // A missing log counts as size 0, so logSince() then reads from the start.
    return QFileInfo(QDir(m_state).filePath(QStringLiteral("standby.log"))).size();
}

QString StandbyFixture::logSince(qint64 offset) const
{
    QFile log(QDir(m_state).filePath(QStringLiteral("standby.log")));
    // A log that cannot be opened gives the same empty text as one with nothing new.
    if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
        return QString();
    return QString::fromUtf8(log.readAll());
}

} // namespace testsupport
