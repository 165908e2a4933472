#pragma once

#include "platform/platform_global.h"

#include <QSettings>
#include <QString>
#include <memory>

// The suite configuration: one INI file for every program of an installation. Relative
// paths in it are taken from the folder of the file.
class SUITE_PLATFORM_EXPORT SuiteConfig
{
public:
    static SuiteConfig &instance();

    // Reads the file at path; throws Exception when it cannot be read.
    void load(const QString &path);
    // The file named by the host's --config, else the one in the user's configuration folder.
    static QString defaultPath();
    QString path() const { return m_path; }
    bool isLoaded() const { return m_settings != nullptr; }

    QString value(const QString &key, const QString &fallback = QString()) const;
    int intValue(const QString &key, int fallback) const;
    bool boolValue(const QString &key, bool fallback) const;
    // A path setting made absolute against the folder of the file.
    QString pathValue(const QString &key, const QString &fallback = QString()) const;

private:
    void ensureLoaded() const;

    QString m_path;
    std::unique_ptr<QSettings> m_settings;
};

enum class TPictType { ptProduto = 0 };

// Settings of the user's desktop, read from the suite configuration.
namespace Quorvel {
// True when the user works in the per-branch mode, bound to one branch.
SUITE_PLATFORM_EXPORT bool ModuFili();
// The user's current branch code.
SUITE_PLATFORM_EXPORT QString FiliProc();
// The edit mask of a kind of code, in the platform's edit-mask form.
SUITE_PLATFORM_EXPORT QString DBPict(TPictType kind);
SUITE_PLATFORM_EXPORT QString WebURL();
// The company the installation belongs to, as its reports head every page with it.
SUITE_PLATFORM_EXPORT QString NomeEmpresa();
// The user's name: the configuration's, else the system account's.
SUITE_PLATFORM_EXPORT QString UsuProc();
SUITE_PLATFORM_EXPORT int WebPort();
} // namespace Quorvel
