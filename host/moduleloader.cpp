#include "moduleloader.h"

#include "platform/vcl/sysutils.h"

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
        throw Exception(QStringLiteral("O módulo %1 (%2) não tem a entrada IniProc").arg(m_code, m_file));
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
    m_initialized = false;
}
