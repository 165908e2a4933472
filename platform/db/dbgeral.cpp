/*
 * Manages the connection to the suite database, from reading its password to closing it. Open
 * registers the connection with Qt under the module's own name, and the connection components and
 * the transaction work through the module on that one connection. Cursors borrow clones of it,
 * which return to a free list or are removed. Qt wants no QSqlDatabase handle left when a
 * connection is removed, so handles are cleared or confined to inner blocks first. Close resets
 * the transaction, tells listeners, then closes the cursor connections before the main one.
 */
#include "platform/db/dbgeral.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/replica.h"
#include "platform/db/sqliteroutines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

TModuleConnection::TModuleConnection(TdtmDBGeral *module, const QString &name)
    : QObject(module), m_module(module)
{
    setObjectName(name);
}

bool TModuleConnection::Connected() const
{
    return m_module->Connected();
}

void TModuleConnection::Open()
{
    m_module->Open();
}

void TModuleConnection::Close()
{
    m_module->Close();
}

QSqlDatabase TModuleConnection::database() const
{
    return m_module->database();
}

TADOConnection::TADOConnection(TdtmDBGeral *module)
    : TModuleConnection(module, QStringLiteral("adcGeral"))
{
}

TIBDatabase::TIBDatabase(TdtmDBGeral *module)
    : TModuleConnection(module, QStringLiteral("dtbGeral"))
{
}

TIBTransaction::TIBTransaction(TIBDatabase *database)
    : QObject(database->Module()), m_database(database)
{
    setObjectName(QStringLiteral("ibtGeral"));
}

void TIBTransaction::StartTransaction()
{
    QSqlDatabase db = m_database->database();
    if (m_active)
        throw Exception(QStringLiteral("The transaction %1 is already active").arg(objectName()));
    if (!db.transaction())
        throw Exception(QStringLiteral("Não foi possível iniciar uma transação: %1")
                            .arg(db.lastError().text()));
    // Set only once the driver has begun the transaction, so a failed start can be tried again.
    m_active = true;
}

void TIBTransaction::Commit()
{
    if (!m_active)
        throw Exception(QStringLiteral("The transaction %1 is not active").arg(objectName()));
    QSqlDatabase db = m_database->database();
    // Cleared before the driver is asked, so a failed commit also leaves the component inactive
    // and does not block the next StartTransaction.
    m_active = false;
    if (!db.commit())
        throw Exception(QStringLiteral("Não foi possível confirmar a transação: %1")
                            .arg(db.lastError().text()));
}

void TIBTransaction::Rollback()
{
    if (!m_active)
        throw Exception(QStringLiteral("The transaction %1 is not active").arg(objectName()));
    QSqlDatabase db = m_database->database();
    m_active = false;
    if (!db.rollback())
        throw Exception(
            QStringLiteral("Não foi possível desfazer a transação: %1").arg(db.lastError().text()));
}

// ibtGeral is built from dtbGeral, so the header must go on declaring dtbGeral first: members are
// initialised in declaration order. The object's address in hexadecimal keeps the connection names
// of two living modules apart.
TdtmDBGeral::TdtmDBGeral(QObject *parent)
    : QObject(parent), adcGeral(new TADOConnection(this)), dtbGeral(new TIBDatabase(this)),
      ibtGeral(new TIBTransaction(dtbGeral)),
      m_connectionName(QStringLiteral("dtmDBGeral-%1").arg(quintptr(this), 0, 16))
{
    setObjectName(QStringLiteral("dtmDBGeral"));
}

TdtmDBGeral::~TdtmDBGeral()
{
    // Close uses ibtGeral, which still exists because child objects are deleted after this body.
    // m_open must then let go of the connection before it is removed.
    Close();
    m_open = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    const QString standby = m_connectionName + QStringLiteral("-replica");
    if (QSqlDatabase::contains(standby)) {
        QSqlDatabase::database(standby, false).close();
        QSqlDatabase::removeDatabase(standby);
    }
}

QString TdtmDBGeral::acquireCursorConnection()
{
    if (!m_freeCursorConnections.isEmpty())
        return m_freeCursorConnections.takeLast();
    // A copy of the module's own, so that it reaches the database the module is open on
    // whatever the configuration says meanwhile.
    Open();
    // The serial number is used up even when opening fails, so names are not repeated: the first
    // ends in -cursor-0, the next in -cursor-1.
    const QString name = QStringLiteral("%1-cursor-%2").arg(m_connectionName).arg(m_cursorSerial++);
    QString error;
    {
        // The block ends the life of db before removeDatabase below; the error text is copied out
        // first.
        QSqlDatabase db = QSqlDatabase::cloneDatabase(m_connectionName, name);
        if (db.open()) {
            m_cursorConnections.append(name);
            return name;
        }
        error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    throw Exception(
        QStringLiteral("Não foi possível abrir o banco de dados da suíte: %1").arg(error));
}

void TdtmDBGeral::releaseCursorConnection(const QString &name, bool reusable)
{
    // Ignores a name that went with a Close and one that is already free. Listing a free name
    // twice would hand one connection to two cursors.
    if (!m_cursorConnections.contains(name) || m_freeCursorConnections.contains(name))
        return;
    if (reusable) {
        m_freeCursorConnections.append(name);
        return;
    }
    m_cursorConnections.removeOne(name);
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

void TdtmDBGeral::closeCursorConnections()
{
    for (const QString &name : std::as_const(m_cursorConnections)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    m_cursorConnections.clear();
    m_freeCursorConnections.clear();
}

TdtmDBGeral *TdtmDBGeral::instance()
{
    // Lives until the application object goes: the connection must be gone before Qt SQL's
    // own globals are.
    static TdtmDBGeral *module = nullptr;
    if (!module) {
        module = new TdtmDBGeral;
        // Since module is static, the lambda captures nothing and can serve as the plain function
        // that qAddPostRoutine takes. Resetting the pointer keeps a later call from using the
        // deleted module.
        qAddPostRoutine([] {
            delete module;
            module = nullptr;
        });
    }
    return module;
}

QString suiteDatabasePassword()
{
    return sectionPassword(QStringLiteral("database"));
}

QString sectionPassword(const QString &section)
{
    const SuiteConfig &config = SuiteConfig::instance();
    const QString env = config.value(section + QStringLiteral("/password_env"));
    if (!env.isEmpty()) {
        const QByteArray value = qgetenv(env.toLatin1().constData());
        // Null means that the variable is not set; one that is set but empty is accepted as it is.
        // The password file is not consulted in either case.
        if (value.isNull())
            throw Exception(
                QStringLiteral(
                    "A variável de ambiente %1, com a senha do banco de dados, não está definida")
                    .arg(env));
        return QString::fromUtf8(value);
    }
    const QString file = config.pathValue(section + QStringLiteral("/password_file"));
    if (file.isEmpty())
        return QString();
    QFileInfo info(file);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // A single bit for group or others is enough to refuse the file: mode 600 passes, while 640
    // fails on ReadGroup.
    if (info.permissions() & others)
        throw Exception(
            QStringLiteral(
                "O arquivo de senha do banco de dados %1 pode ser lido por outros usuários; "
                "permita o acesso só ao dono (chmod 600)")
                .arg(file));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Não foi possível ler o arquivo de senha do banco de dados %1")
                .arg(file));
    // Trimming drops the newline that usually ends a text file, but also any white space at either
    // end of the password itself.
    return QString::fromUtf8(f.readAll()).trimmed();
}

QString TdtmDBGeral::configuredDriver()
{
    return SuiteConfig::instance().value(QStringLiteral("database/driver"),
                                         QStringLiteral("QSQLITE"));
}

QSqlDatabase TdtmDBGeral::openSuiteDatabase(const QString &connectionName, bool createSqliteFile)
{
    const SuiteConfig &config = SuiteConfig::instance();
    const QString driver = configuredDriver();
    if (!QSqlDatabase::isDriverAvailable(driver))
        throw Exception(
            QStringLiteral("O driver de banco de dados %1 não está instalado").arg(driver));
    const bool sqlite = driver == QLatin1String("QSQLITE");
    const QString name = sqlite ? config.pathValue(QStringLiteral("database/name"))
                                : config.value(QStringLiteral("database/name"));
    // SQLite creates a missing file on opening, so a mistyped path would otherwise give an empty
    // database instead of an error.
    if (sqlite && !createSqliteFile && !QFileInfo::exists(name))
        throw Exception(QStringLiteral("O banco de dados da suíte %1 não existe").arg(name));
    // Read before addDatabase, so that an exception here leaves no connection registered.
    const QString password = suiteDatabasePassword();

    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, connectionName);
        db.setDatabaseName(name);
        db.setHostName(config.value(QStringLiteral("database/host")));
        const int port = config.intValue(QStringLiteral("database/port"), -1);
        if (port > 0)
            db.setPort(port);
        db.setUserName(config.value(QStringLiteral("database/user")));
        db.setPassword(password);
        if (db.open()) {
            // Failing to register the routines counts as failing to open: the text is kept, the
            // connection closed, and the exception thrown once db is gone and the name removed.
            try {
                if (sqlite)
                    registerSqliteRoutines(db);
                return db;
            } catch (const Exception &e) {
                error = e.Message();
            }
        } else {
            error = QStringLiteral("Não foi possível abrir o banco de dados da suíte: %1")
                        .arg(db.lastError().text());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    throw Exception(error);
}

void TdtmDBGeral::Open()
{
    if (Connected())
        return;
    // Close leaves the connection registered under its name. It is removed and made anew here,
    // which is how a changed configuration takes effect.
    m_open = QSqlDatabase();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
    m_open = openSuiteDatabase(m_connectionName);
}

void TdtmDBGeral::Close()
{
    // Closing the connection ends its transaction.
    ibtGeral->m_active = false;
    // Listeners run while the connections are still open and can finish their reading; closing
    // first would cut their statements off.
    Q_EMIT aboutToClose();
    closeCursorConnections();
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::database(m_connectionName, false).close();
}

bool TdtmDBGeral::Connected() const
{
    // The false argument keeps Qt from opening the connection just to answer the question.
    return QSqlDatabase::contains(m_connectionName) &&
           QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlDatabase TdtmDBGeral::database()
{
    // Without a look-up among Qt's connections when it is open, as at almost every call.
    if (m_open.isOpen() && QSqlDatabase::contains(m_connectionName))
        return m_open;
    Open();
    return QSqlDatabase::database(m_connectionName, false);
}

QString TdtmDBGeral::readingConnectionName()
{
    if (Replica::configured()) {
        const QString standby = m_connectionName + QStringLiteral("-replica");
        QString why;
        // An Exception from the check becomes the reason for falling back. A failure of the
        // module's own Open below does reach the caller.
        try {
            if (Replica::usable(standby, Replica::Target::fromConfig(), &why))
                return standby;
        } catch (const Exception &e) {
            why = e.Message();
        }
        Replica::warn(
            QStringLiteral("%1; o relatório lê do banco de dados principal ([database])").arg(why));
    }
    Open();
    return m_connectionName;
}

TDialect TdtmDBGeral::dialectOfDriver(const QString &driver)
{
    if (driver == QLatin1String("QIBASE"))
        return TDialect::InterBase;
    if (driver == QLatin1String("QOCI"))
        return TDialect::Oracle;
    if (driver == QLatin1String("QODBC"))
        return TDialect::MSSQL;
    // Other drivers, QSQLITE among them, use the default texts.
    return TDialect::Default;
}

TDialect TdtmDBGeral::dialectOf(const QSqlDatabase &db)
{
    return dialectOfDriver(db.driverName());
}

TDialect TdtmDBGeral::configuredDialect()
{
    return dialectOfDriver(configuredDriver());
}

TDialect TdtmDBGeral::dialect()
{
    // Asking for the dialect does not open the connection. While it is open its own driver
    // decides, as the configuration may have changed since.
    if (Connected())
        return dialectOf(QSqlDatabase::database(m_connectionName, false));
    return configuredDialect();
}
