/*
 * Builds the main window's menu from the configured modules and opens their screens, by menu, by
 * code or from a report file. The ways in meet in openModule(), where vcl::runGuarded() takes a
 * module's failure. shutdown() is reached from the close event, the destructor and main(), so one
 * exit can run it several times.
 */
#include "hostwindow.h"

#include "platform/core/events.h"
#include "platform/core/sysutils.h"
#include "platform/reportui/dadosgerrel.h"
#include "platform/reportui/originreader.h"
#include "platform/vcl/interaction.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMenuBar>

HostWindow::HostWindow(QWidget *parent) : TMainForm(parent)
{
    setWindowTitle(QStringLiteral("Suíte de Gestão - Compras"));
    // Read first: the entries below are made from this list.
    readModules();

    QMenu *purchasing = menuBar()->addMenu(QStringLiteral("&Compras"));
    for (const auto &module : m_modules) {
        QAction *action = purchasing->addAction(module->caption());
        action->setObjectName(QStringLiteral("action") + module->code());
        // The entry keeps the code, not a pointer, and the module is looked up again on each
        // click.
        const QString code = module->code();
        connect(action, &QAction::triggered, this, [this, code] { openModule(code); });
    }
    purchasing->addSeparator();
    QAction *repeat = purchasing->addAction(QStringLiteral("Repetir relatório de um arquivo…"));
    repeat->setObjectName(QStringLiteral("actionRepetirRelatorio"));
    connect(repeat, &QAction::triggered, this, &HostWindow::repeatReportFromFile);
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
    // False only means that no module has this code. A module that failed to open still gives
    // true, its failure having ended in runGuarded().
    return false;
}

void HostWindow::repeatReportFromFile()
{
    vcl::runGuarded([this] {
        const auto file = vcl::interaction().askOpenFileName(
            QStringLiteral("Repetir relatório de um arquivo"), TfrmDadosGerRel::ReportFileFolder(),
            reportOriginFilters());
        // The user cancelled the dialog.
        if (!file)
            return;
        const ReportOrigin origin = readReportOrigin(*file);
        if (!openModule(origin.module))
            throw Exception(QStringLiteral("%1: o relatório é da tela %2, que esta configuração "
                                           "não oferece")
                                .arg(*file, origin.module));
        // The screen is recognised by the code on its label. If none matches, nothing more
        // happens.
        for (TForm *form : Application->forms())
            if (auto *screen = qobject_cast<TfrmDadosGerRel *>(form);
                screen &&
                screen->lblCodTela->Caption().compare(origin.module, Qt::CaseInsensitive) == 0) {
                screen->RepeatReport(origin, *file);
                return;
            }
    });
}

void HostWindow::shutdown()
{
    if (Application)
        Application->DestroyForms();
    // After the forms, which may still run module code while being destroyed. The list is not
    // emptied, so finalize() must bear being called again.
    for (const auto &module : m_modules)
        module->finalize();
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    shutdown();
    event->accept();
}
