#include "platform/db/dbgeral.h"

#include "platform/lib/quorvel.h"
#include "platform/vcl/sysutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

TdtmDBGeral::TdtmDBGeral(QObject *parent)
    : QObject(parent),
      m_connectionName(QStringLiteral("dtmDBGeral-%1").arg(quintptr(this), 0, 16))
{
}

TdtmDBGeral::~TdtmDBGeral()
{
    Close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

namespace {

TdtmDBGeral *module = nullptr;

// Qt's SQL registry is gone after the application object, so the connection must go first.
void dropModule()
{
    delete module;
    module = nullptr;
}

} // namespace

TdtmDBGeral *TdtmDBGeral::instance()
{
    if (!module) {
        module = new TdtmDBGeral;
        qAddPostRoutine(dropModule);
    }
    return module;
}

QString suiteDatabasePassword()
{
    const SuiteConfig &config = SuiteConfig::instance();
    const QString env = config.value(QStringLiteral("database/password_env"));
    if (!env.isEmpty()) {
        const QByteArray value = qgetenv(env.toLatin1().constData());
        if (value.isNull())
            throw Exception(QStringLiteral("The database password variable %1 is not set").arg(env));
        return QString::fromUtf8(value);
    }
    const QString file = config.pathValue(QStringLiteral("database/password_file"));
    if (file.isEmpty())
        return QString();
    QFileInfo info(file);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (info.permissions() & others)
        throw Exception(QStringLiteral("The database password file %1 may be read by others; "
                                       "allow only its owner (chmod 600)")
                            .arg(file));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the database password file %1").arg(file));
    return QString::fromUtf8(f.readAll()).trimmed();
}

void TdtmDBGeral::Open()
{
    if (Connected())
        return;
    const SuiteConfig &config = SuiteConfig::instance();
    const QString driver = config.value(QStringLiteral("database/driver"), QStringLiteral("QSQLITE"));
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw Exception(QStringLiteral("The database driver %1 is not installed").arg(driver));
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(driver, m_connectionName);
    const QString name = driver == QLatin1String("QSQLITE")
                             ? config.pathValue(QStringLiteral("database/name"))
                             : config.value(QStringLiteral("database/name"));
    db.setDatabaseName(name);
    db.setHostName(config.value(QStringLiteral("database/host")));
    const int port = config.intValue(QStringLiteral("database/port"), -1);
    if (port > 0)
        db.setPort(port);
    db.setUserName(config.value(QStringLiteral("database/user")));
    db.setPassword(suiteDatabasePassword());
    if (driver == QLatin1String("QSQLITE")) {
        if (!QFileInfo::exists(name))
            throw Exception(QStringLiteral("The suite database %1 does not exist").arg(name));
    }
    if (!db.open())
        throw Exception(QStringLiteral("Cannot open the suite database: %1").arg(db.lastError().text()));
}

void TdtmDBGeral::Close()
{
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::database(m_connectionName, false).close();
}

bool TdtmDBGeral::Connected() const
{
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase TdtmDBGeral::database()
{
    Open();
    return QSqlDatabase::database(m_connectionName, false);
}

TDialect TdtmDBGeral::dialectOf(const QSqlDatabase &db)
{
    const QString driver = db.driverName();
    if (driver == QLatin1String("QIBASE"))
        return TDialect::InterBase;
    if (driver == QLatin1String("QOCI"))
        return TDialect::Oracle;
    if (driver == QLatin1String("QODBC"))
        return TDialect::MSSQL;
    return TDialect::Default;
}

TDialect TdtmDBGeral::dialect()
{
    return dialectOf(database());
}
