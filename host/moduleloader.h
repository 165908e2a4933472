#pragma once

#include <QLibrary>
#include <QString>

#include <memory>
#include <vector>

// One module library of the suite: opened once, its package initialized, and its entry
// IniProc called on each menu choice.
class ModuleLibrary
{
public:
    ModuleLibrary(const QString &code, const QString &caption, const QString &file);
    ~ModuleLibrary();

    const QString &code() const { return m_code; }
    const QString &caption() const { return m_caption; }
    const QString &file() const { return m_file; }

    // Loads and initializes the library on first use; throws Exception when it cannot.
    void ensureLoaded();
    // Calls the module's IniProc; its failure goes on to the caller.
    void open();
    // Another export of the loaded module by its plain name; null when it has none.
    void *resolve(const char *name);
    // Runs the package's Finalize if it was initialized.
    void finalize();

private:
    QString m_code;
    QString m_caption;
    QString m_file;
    QLibrary m_library;
    void (*m_iniProc)() = nullptr;
    void (*m_finalize)() = nullptr;
    bool m_initialized = false;
};

// The modules of the suite configuration (modules/list), in their menu order.
std::vector<std::unique_ptr<ModuleLibrary>> configuredModules();
