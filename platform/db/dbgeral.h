#pragma once

#include "platform/platform_global.h"

#include <QObject>
#include <QSqlDatabase>
#include <QString>

// SQL dialects of the suite's queries: which text of a dialect-aware query runs.
enum class TDialect { Default, MSSQL, InterBase, Oracle };

// The suite's shared database module: one connection to the suite database named by the
// suite configuration, opened on first use, and the dialect it speaks.
class SUITE_PLATFORM_EXPORT TdtmDBGeral : public QObject
{
    Q_OBJECT

public:
    explicit TdtmDBGeral(QObject *parent = nullptr);
    ~TdtmDBGeral() override;

    // The module of this program; made on first use.
    static TdtmDBGeral *instance();

    // Opens the connection if it is not open; throws Exception with the driver's text.
    void Open();
    void Close();
    bool Connected() const;

    // The open connection (opening it first).
    QSqlDatabase database();
    TDialect dialect();
    static TDialect dialectOf(const QSqlDatabase &db);

    QString connectionName() const { return m_connectionName; }

private:
    QString m_connectionName;
};

// Reads the database password of the configuration without ever writing it anywhere:
// from the environment variable named by database/password_env, or from the file named by
// database/password_file, which only its owner may read. Throws Exception otherwise.
SUITE_PLATFORM_EXPORT QString suiteDatabasePassword();

#define dtmDBGeral (TdtmDBGeral::instance())
