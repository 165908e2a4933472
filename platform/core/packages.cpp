/*
 * Keeps one process-wide table from package name to the language file found for it and, where one
 * was loaded, its translator. Registering finds the library's file from an address inside it,
 * searches the same directory for a translation and hands it to the application; unregistering
 * takes it back before the entry goes. Each public function holds the same mutex while it touches
 * the table.
 */
#include "platform/core/packages.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QTranslator>

#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vcl {

namespace {

struct Package
{
    QString resource;
    std::unique_ptr<QTranslator> translator;
};

// Libraries attach before main may run and detach after the statics are gone, so the
// registry is built on first use and lives until the process ends.
std::map<std::string, Package> &registry()
{
    static auto *packages = new std::map<std::string, Package>;
    return *packages;
}

// Allocated once and not freed, like the registry, because a library that detaches late still
// locks it.
std::mutex &registryLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

QString findLanguageResource(const char *name, const void *address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return QString();
    const QFileInfo library(QString::fromLocal8Bit(info.dli_fname));
    const QString base = library.absolutePath() + QLatin1Char('/') + QString::fromLatin1(name);
    // The system's languages are tried in their order of preference and the first existing file
    // wins; pt-BR looks for <name>_pt_BR.qm.
    for (const QString &language : QLocale::system().uiLanguages()) {
        const QString candidate =
            base + QLatin1Char('_') + QString(language).replace('-', '_') + QStringLiteral(".qm");
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

} // namespace

void registerPackage(const char *name, const void *addressInLibrary)
{
    std::lock_guard<std::mutex> guard(registryLock());
    // The entry is made even when no language file is found, so the package is still listed.
    // Registering a name again reuses its entry.
    Package &p = registry()[name];
    p.resource = findLanguageResource(name, addressInLibrary);
    if (!p.resource.isEmpty() && QCoreApplication::instance()) {
        p.translator = std::make_unique<QTranslator>();
        // A failed load clears the pointer, so a translator held here is one that was handed to
        // the application, as unregisterPackage expects.
        if (p.translator->load(p.resource))
            QCoreApplication::installTranslator(p.translator.get());
        else
            p.translator.reset();
    }
}

void unregisterPackage(const char *name)
{
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(name);
    if (it == registry().end())
        return;
    // release keeps the erase below from running the translator's destructor without an
    // application; on an empty pointer it does nothing.
    if (it->second.translator && QCoreApplication::instance())
        QCoreApplication::removeTranslator(it->second.translator.get());
    else
        (void)it->second.translator.release(); // the application is gone, and with it Qt
    registry().erase(it);
}

QStringList registeredPackages()
{
    std::lock_guard<std::mutex> guard(registryLock());
    QStringList names;
    for (const auto &entry : registry())
        names.append(QString::fromStdString(entry.first));
    return names;
}

// Empty both for an unknown name and for a registered package without a language file.
QString packageLanguageResource(const char *name)
{
    std::lock_guard<std::mutex> guard(registryLock());
    auto it = registry().find(name);
    return it == registry().end() ? QString() : it->second.resource;
}

} // namespace vcl
