#pragma once

#include "moduleloader.h"
#include "platform/vcl/forms.h"

#include <memory>
#include <vector>

// The suite's main window: a menu entry per configured module, its screens as MDI children.
class HostWindow : public TMainForm
{
    Q_OBJECT

public:
    explicit HostWindow(QWidget *parent = nullptr);
    ~HostWindow() override;

    // Opens a module's screen as its menu entry would; false for an unknown code.
    bool openModule(const QString &code);
    // "Repetir relatório de um arquivo…": asks for a PDF or XLSX report, opens the screen it
    // was made on and sets that screen from its criteria, leaving the user there.
    void repeatReportFromFile();
    // Frees the open screens, then finalizes the modules.
    void shutdown();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void readModules();

    std::vector<std::unique_ptr<ModuleLibrary>> m_modules;
};
