/*
 * Keeps a named Qt SQL connection to the standby and decides, each time it is asked, whether reads
 * may go through it. usable() leads: it opens the connection through open() when needed, measures
 * the lag with lagOf(), and either leaves the connection ready or removes it and says why.
 * Failures travel inside as Exception and leave usable() as a false result with text. warn() and
 * setWarning() share one handler behind a mutex, so threads can report through it.
 */
#include "platform/db/replica.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace Replica {

namespace {

QString setting(const char *key)
{
    return SuiteConfig::instance().value(QStringLiteral("replica/") + QLatin1String(key));
}

// A standby that has replayed all it received is as fresh as it knows; one behind is as old
// as the last transaction it replayed. Not in recovery: a promoted standby, a primary.
const char LagSql[] =
    "SELECT CASE WHEN NOT pg_is_in_recovery() THEN 0 "
    "WHEN pg_last_wal_receive_lsn() IS NOT DISTINCT FROM pg_last_wal_replay_lsn() THEN 0 "
    "ELSE COALESCE(CAST(EXTRACT(EPOCH FROM clock_timestamp() - pg_last_xact_replay_timestamp()) "
    "* 1000 AS BIGINT), -1) END";

void remove(const QString &connectionName)
{
    // The false argument keeps database() from opening the connection just to close it. The handle
    // is a temporary, gone before removeDatabase(), which wants no copy still in use.
    if (!QSqlDatabase::contains(connectionName))
        return;
    QSqlDatabase::database(connectionName, false).close();
    QSqlDatabase::removeDatabase(connectionName);
}

// The lag in ms, or -1 when the standby cannot tell; throws Exception when it does not answer.
qlonglong lagOf(const QString &connectionName, const Target &target)
{
    // A closed connection is not reopened here: exec() fails and the throw lets usable() decide on
    // a new one.
    QSqlQuery q(QSqlDatabase::database(connectionName, false));
    if (!q.exec(QLatin1String(LagSql)) || !q.next())
        throw Exception(QStringLiteral("a réplica %1 não responde (%2)")
                            .arg(target.where(), q.lastError().text()));
    return q.value(0).toLongLong();
}

QMutex &warningLock()
{
    static QMutex lock;
    return lock;
}

// Call with warningLock() held, as setWarning() and warn() do.
std::function<void(const QString &)> &warning()
{
    static std::function<void(const QString &)> w;
    return w;
}

} // namespace

// Either key is enough. With a name alone the host stays empty, and where() gives for example
// ":/suite".
bool configured()
{
    return !setting("host").isEmpty() || !setting("name").isEmpty();
}

// The driver is taken over unchecked; open() is what refuses one other than QPSQL.
Target Target::fromConfig()
{
    const SuiteConfig &config = SuiteConfig::instance();
    Target t;
    t.driver = TdtmDBGeral::configuredDriver();
    t.host = setting("host");
    t.port = config.intValue(QStringLiteral("replica/port"), -1);
    t.name =
        setting("name").isEmpty() ? config.value(QStringLiteral("database/name")) : setting("name");
    t.user =
        setting("user").isEmpty() ? config.value(QStringLiteral("database/user")) : setting("user");
    t.password = sectionPassword(QStringLiteral("replica"));
    t.maxLagMs = config.intValue(QStringLiteral("replica/max_lag_ms"), DefaultMaxLagMs);
    return t;
}

QString Target::where() const
{
    return QStringLiteral("%1:%2/%3").arg(host, port > 0 ? QString::number(port) : QString(), name);
}

void open(const QString &connectionName, const Target &target)
{
    // Checked before remove(), so a wrong driver leaves a connection of that name untouched by
    // this function.
    if (target.driver != QLatin1String("QPSQL"))
        throw Exception(QStringLiteral("a réplica de [replica] só vale para o PostgreSQL, driver "
                                       "QPSQL, e [database] usa %1")
                            .arg(target.driver));
    remove(connectionName);
    // Declared outside the block so that the text outlives db: the handle must be destroyed before
    // remove() takes the connection away.
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(target.driver, connectionName);
        db.setHostName(target.host);
        if (target.port > 0)
            db.setPort(target.port);
        db.setDatabaseName(target.name);
        db.setUserName(target.user);
        db.setPassword(target.password);
        // A standby that is away must not hold a report or a call up for long.
        db.setConnectOptions(QStringLiteral("connect_timeout=3"));
        // On success the connection stays registered under its name, and later calls reach it by
        // that name.
        if (db.open())
            return;
        error = db.lastError().text();
    }
    remove(connectionName);
    throw Exception(QStringLiteral("a réplica %1 não responde (%2)").arg(target.where(), error));
}

bool usable(const QString &connectionName, const Target &target, QString *why, QString *detail,
            const std::function<void()> &beforeClose)
{
    // Can run more than once in a call, and also when no connection exists yet, so beforeClose
    // must bear being repeated.
    const auto drop = [&] {
        if (beforeClose)
            beforeClose();
        remove(connectionName);
    };
    try {
        if (!QSqlDatabase::contains(connectionName) ||
            !QSqlDatabase::database(connectionName, false).isOpen()) {
            drop();
            open(connectionName, target);
        }
        qlonglong lag = 0;
        // One retry only: a failure of the second open() or lagOf() goes to the outer catch and
        // refuses the standby.
        try {
            lag = lagOf(connectionName, target);
        } catch (const Exception &) {
            // A standby that went away and came back leaves a connection that only looks open.
            drop();
            open(connectionName, target);
            lag = lagOf(connectionName, target);
        }
        // The limit itself still passes: with maxLagMs 30000, a lag of 30000 is accepted and 30001
        // refused. An unknown lag (-1) is refused too. Here detail is left as the caller set it.
        if (lag < 0 || lag > target.maxLagMs) {
            *why = lag < 0 ? QStringLiteral("a réplica %1 não diz quanto está atrasada")
                                 .arg(target.where())
                           : QStringLiteral("a réplica %1 está %2 ms atrás do banco principal "
                                            "(replica/max_lag_ms: %3)")
                                 .arg(target.where())
                                 .arg(lag)
                                 .arg(target.maxLagMs);
            drop();
            return false;
        }
        return true;
    } catch (const Exception &e) {
        // "a réplica db1:5432/suite não responde (timeout)" gives why the part up to "responde"
        // and detail the whole. A message without " (" goes whole to both.
        const QString message = e.Message();
        // The driver's text, after the first "(", is for the log only.
        const qsizetype cut = message.indexOf(QLatin1String(" ("));
        *why = cut > 0 ? message.left(cut) : message;
        if (detail)
            *detail = message;
        drop();
        return false;
    }
}

// An empty function brings back the output to stderr.
void setWarning(std::function<void(const QString &)> w)
{
    QMutexLocker locker(&warningLock());
    warning() = std::move(w);
}

void warn(const QString &text)
{
    // Held while the handler runs, so messages come one at a time; the handler must not call
    // warn() or setWarning(), as QMutex is not recursive.
    QMutexLocker locker(&warningLock());
    if (warning()) {
        warning()(text);
        return;
    }
    const QByteArray line = (QCoreApplication::applicationName() + QStringLiteral(": aviso: ") +
                             text + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace Replica
