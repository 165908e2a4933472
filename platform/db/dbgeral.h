#pragma once

#include "platform/db/db_global.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// SQL dialects of the suite's queries: which text of a dialect-aware query runs.
enum class TDialect { Default, MSSQL, InterBase, Oracle };

class TdtmDBGeral;

// A connection component of the database module: both kinds stand for the module's one
// connection to the suite database.
class SUITE_DB_EXPORT TModuleConnection : public QObject
{
    Q_OBJECT

public:
    TModuleConnection(TdtmDBGeral *module, const QString &name);

    TdtmDBGeral *Module() const { return m_module; }
    bool Connected() const;
    void Open();
    void Close();
    // The module's open connection (opening it first).
    QSqlDatabase database() const;

private:
    TdtmDBGeral *m_module;
};

// The ADO-style connection; queries of the default, SQL Server and Oracle dialects run on it.
class SUITE_DB_EXPORT TADOConnection : public TModuleConnection
{
    Q_OBJECT

public:
    explicit TADOConnection(TdtmDBGeral *module);
};

// The InterBase database; queries of the InterBase dialect run on it.
class SUITE_DB_EXPORT TIBDatabase : public TModuleConnection
{
    Q_OBJECT

public:
    explicit TIBDatabase(TdtmDBGeral *module);
};

// The transaction of the InterBase database. Queries that find none started run in one of
// their own that ends with their fetch.
class SUITE_DB_EXPORT TIBTransaction : public QObject
{
    Q_OBJECT

public:
    explicit TIBTransaction(TIBDatabase *database);

    TIBDatabase *DefaultDatabase() const { return m_database; }
    bool InTransaction() const { return m_active; }
    // Each throws Exception with the driver's text.
    void StartTransaction();
    void Commit();
    void Rollback();

private:
    friend class TdtmDBGeral;
    TIBDatabase *m_database;
    bool m_active = false;
};

// The suite's shared database module: one connection to the suite database named by the
// suite configuration, opened on first use, and the dialect it speaks.
class SUITE_DB_EXPORT TdtmDBGeral : public QObject
{
    Q_OBJECT

public:
    explicit TdtmDBGeral(QObject *parent = nullptr);
    ~TdtmDBGeral() override;

    // The module of this program; made on first use.
    static TdtmDBGeral *instance();

    // Opens the connection if it is not open; throws Exception with the driver's text.
    // A closed module opens on the configuration of that moment.
    void Open();
    void Close();
    bool Connected() const;

    // The open connection (opening it first).
    QSqlDatabase database();
    // The dialect of the open connection, else the one the configuration names.
    TDialect dialect();
    static TDialect dialectOf(const QSqlDatabase &db);
    static TDialect dialectOfDriver(const QString &driver);
    // The dialect of the driver named by the suite configuration.
    static TDialect configuredDialect();
    // The Qt driver named by the suite configuration (QSQLITE when it names none).
    static QString configuredDriver();

    // Opens a connection named connectionName on the database that the suite configuration
    // names, with the routines the suite's texts need registered on SQLite. An SQLite file
    // must exist unless createSqliteFile. Throws Exception with the driver's text; the
    // connection is then removed again.
    static QSqlDatabase openSuiteDatabase(const QString &connectionName,
                                          bool createSqliteFile = false);

    QString connectionName() const { return m_connectionName; }

    // The name of a connection of the module's own to the same database for one cursor of a
    // lookup, opened on first need and kept for the next cursor once released: the rest of
    // the rows are read later without waiting for, or getting in the way of, what runs on
    // the module's connection meanwhile. They close with the module. Throws Exception with
    // the driver's text.
    QString acquireCursorConnection();
    // A connection that a failure may have left in any state is closed, not kept.
    void releaseCursorConnection(const QString &name, bool reusable = true);
    // The cursor connections open, free or held.
    QStringList cursorConnectionNames() const { return m_cursorConnections; }

    // The connection that long reads (report runs) copy: a connection of this thread to the
    // standby of [replica] while it answers and keeps up within replica/max_lag_ms, else
    // this module's own, opened; a fall back is told through Replica::warn.
    QString readingConnectionName();

    TADOConnection *const adcGeral;
    TIBDatabase *const dtbGeral;
    TIBTransaction *const ibtGeral;

Q_SIGNALS:
    // The connection is about to close: statements still reading on it finish first.
    void aboutToClose();

private:
    void closeCursorConnections();

    QString m_connectionName;
    QSqlDatabase m_open; // the connection as last opened: asked for at every query's Open
    QStringList m_cursorConnections;     // every one open
    QStringList m_freeCursorConnections; // of those, the ones no cursor holds
    int m_cursorSerial = 0;
};

// Reads the database password of the configuration without ever writing it anywhere:
// from the environment variable named by database/password_env, or from the file named by
// database/password_file, which only its owner may read. Throws Exception otherwise.
SUITE_DB_EXPORT QString suiteDatabasePassword();
// The same for another section of the configuration ("replica").
SUITE_DB_EXPORT QString sectionPassword(const QString &section);

#define dtmDBGeral (TdtmDBGeral::instance())
