/*
 * Turns the suite's configuration into module objects and drives the life of their libraries.
 * configuredModules only builds the objects; the first open or resolve goes through ensureLoaded,
 * which loads the library, looks up its entries and runs Initialize before IniProc can be called.
 * finalize runs the matching Finalize, from the destructor at the latest.
 */
#include "moduleloader.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"

#include <QCoreApplication>
#include <QDir>

ModuleLibrary::ModuleLibrary(const QString &code, const QString &caption, const QString &file)
    : m_code(code), m_caption(caption), m_file(file), m_library(file)
{
}

ModuleLibrary::~ModuleLibrary()
{
    finalize();
}

void ModuleLibrary::ensureLoaded()
{
    // m_iniProc doubles as the "ready" mark. It is set last, so after a failed load or a missing
    // entry it is still null and the next call tries again.
    if (m_iniProc)
        return;
    if (!m_library.load())
        throw Exception(QStringLiteral("Não foi possível carregar o módulo %1 (%2): %3")
                            .arg(m_code, m_file, m_library.errorString()));
    using Proc = void (*)();
    auto initialize = reinterpret_cast<Proc>(m_library.resolve("Initialize"));
    m_finalize = reinterpret_cast<Proc>(m_library.resolve("Finalize"));
    auto iniProc = reinterpret_cast<Proc>(m_library.resolve("IniProc"));
    if (!iniProc)
        throw Exception(
            QStringLiteral("O módulo %1 (%2) não tem a entrada IniProc").arg(m_code, m_file));
    // Initialize and Finalize are optional exports; a module without IniProc is refused before any
    // of its code is called through these entries.
    if (initialize) {
        initialize();
        m_initialized = true;
    }
    m_iniProc = iniProc;
}

void ModuleLibrary::open()
{
    ensureLoaded();
    m_iniProc();
}

void ModuleLibrary::finalize()
{
    if (m_initialized && m_finalize)
        m_finalize();
    // Clearing the flag makes a second call do nothing, such as the destructor's after an explicit
    // finalize.
    m_initialized = false;
}

void *ModuleLibrary::resolve(const char *name)
{
    ensureLoaded();
    return reinterpret_cast<void *>(m_library.resolve(name));
}

std::vector<std::unique_ptr<ModuleLibrary>> configuredModules()
{
    const SuiteConfig &config = SuiteConfig::instance();
    QStringList codes =
        config.value(QStringLiteral("modules/list")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (codes.isEmpty())
        codes = {QStringLiteral("QPA31400")};
    const QString libDir =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../lib"));
    std::vector<std::unique_ptr<ModuleLibrary>> modules;
    for (QString code : codes) {
        code = code.trimmed();
        const QString caption = config.value(code + QStringLiteral("/caption"),
                                             QStringLiteral("Relação de Fornecedores AF/Análise"));
        QString file = config.pathValue(code + QStringLiteral("/library"));
        // Without a configured path the name comes from the code less its first three characters:
        // QPA31400 gives libPkg_Qpa31400.so in ../lib beside the program's directory.
        if (file.isEmpty())
            file =
                QDir(libDir).absoluteFilePath(QStringLiteral("libPkg_Qpa%1.so").arg(code.mid(3)));
        modules.push_back(std::make_unique<ModuleLibrary>(code, caption, file));
    }
    return modules;
}
