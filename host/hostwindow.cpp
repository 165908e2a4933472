#include "hostwindow.h"

#include "platform/core/events.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMenuBar>

HostWindow::HostWindow(QWidget *parent) : TMainForm(parent)
{
    setWindowTitle(QStringLiteral("Suíte de Gestão - Compras"));
    readModules();

    QMenu *purchasing = menuBar()->addMenu(QStringLiteral("&Compras"));
    for (const auto &module : m_modules) {
        QAction *action = purchasing->addAction(module->caption());
        action->setObjectName(QStringLiteral("action") + module->code());
        const QString code = module->code();
        connect(action, &QAction::triggered, this, [this, code] { openModule(code); });
    }
    QMenu *windows = menuBar()->addMenu(QStringLiteral("&Janela"));
    windows->addAction(QStringLiteral("&Cascata"), mdiArea(), &QMdiArea::cascadeSubWindows);
    windows->addAction(QStringLiteral("&Lado a lado"), mdiArea(), &QMdiArea::tileSubWindows);
    QMenu *file = menuBar()->addMenu(QStringLiteral("&Sair"));
    file->addAction(QStringLiteral("Sair"), this, &QWidget::close);
}

HostWindow::~HostWindow()
{
    shutdown();
}

void HostWindow::readModules()
{
    m_modules = configuredModules();
}

bool HostWindow::openModule(const QString &code)
{
    for (const auto &module : m_modules) {
        if (module->code().compare(code, Qt::CaseInsensitive) == 0) {
            // The host's message loop is where a module's failure ends up.
            vcl::runGuarded([&] { module->open(); });
            return true;
        }
    }
    return false;
}

void HostWindow::shutdown()
{
    if (Application)
        Application->DestroyForms();
    for (const auto &module : m_modules)
        module->finalize();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    shutdown();
    event->accept();
}
