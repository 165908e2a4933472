#pragma once

#include "platform/db/db_global.h"

#include <QString>

#include <functional>

// A read-only standby of the suite database (a PostgreSQL streaming replica), named by the
// [replica] section of the suite configuration: host, port, name, user, password_env or
// password_file (name and user default to [database]'s), and max_lag_ms, the most it may lag
// behind and still be read (default 30000). Report runs and the application server's methods
// read there; when it cannot be reached or lags more, they read from [database] and say so.
namespace Replica {

constexpr int DefaultMaxLagMs = 30000;

// Whether the configuration names a standby.
SUITE_DB_EXPORT bool configured();

// The standby's settings, read once from the configuration; throws Exception for a password
// that cannot be read.
struct SUITE_DB_EXPORT Target
{
    static Target fromConfig();
    QString driver; // [database]'s
    QString host;
    int port = -1;
    QString name;
    QString user;
    QString password;
    int maxLagMs = DefaultMaxLagMs;
    // Where the standby is, for a message: "host:port/name".
    QString where() const;
};

// Opens connectionName on the standby (first removing one of that name). Throws Exception.
SUITE_DB_EXPORT void open(const QString &connectionName, const Target &target);

// Whether the standby may be read through connectionName now: opened when it is not open,
// answering, and no more than maxLagMs behind the suite database. When not, why tells it (in
// Portuguese; the driver's text goes to detail alone) and the connection is removed.
// beforeClose runs before the connection is closed or opened anew: statements prepared on it
// must go first.
SUITE_DB_EXPORT bool usable(const QString &connectionName, const Target &target, QString *why,
                            QString *detail = nullptr,
                            const std::function<void()> &beforeClose = {});

// How a program says that it reads from [database] instead; stderr by default.
SUITE_DB_EXPORT void setWarning(std::function<void(const QString &)> warning);
SUITE_DB_EXPORT void warn(const QString &text);

} // namespace Replica
