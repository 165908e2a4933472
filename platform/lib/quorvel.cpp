/*
 * Answers for the user, branch, company and application server settings by asking the shared
 * SuiteConfig on each call, with no copy kept here. The mode, host and port carry defaults for an
 * absent setting; the user name falls back to the environment.
 */
#include "platform/lib/quorvel.h"

#include "platform/core/suiteconfig.h"

namespace Quorvel {

bool ModuFili()
{
    return SuiteConfig::instance().boolValue(QStringLiteral("user/per_branch"), false);
}

QString FiliProc()
{
    return SuiteConfig::instance().value(QStringLiteral("user/branch"));
}

QString DBPict(TPictType kind)
{
    switch (kind) {
    case TPictType::ptProduto:
        return SuiteConfig::instance().value(QStringLiteral("pictures/product"));
    }
    // Reached for a value outside the enumeration, such as one made by a cast.
    return QString();
}

QString WebURL()
{
    return SuiteConfig::instance().value(QStringLiteral("appserver/host"),
                                         QStringLiteral("127.0.0.1"));
}

QString NomeEmpresa()
{
    return SuiteConfig::instance().value(QStringLiteral("company/name"));
}

QString UsuProc()
{
    const QString configured = SuiteConfig::instance().value(QStringLiteral("user/name"));
    if (!configured.isEmpty())
        return configured;
    // Unix-like systems set USER and Windows sets USERNAME; with neither, the name is empty.
    const QString account = qEnvironmentVariable("USER");
    return account.isEmpty() ? qEnvironmentVariable("USERNAME") : account;
}

int WebPort()
{
    return SuiteConfig::instance().intValue(QStringLiteral("appserver/port"), 8211);
}

} // namespace Quorvel
