#include "hostwindow.h"

#include "platform/db/sqliteroutines.h"
#include "platform/lib/quorvel.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/language.h"
#include "platform/vcl/sysutils.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

namespace {

bool styleAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "-style") == 0 || qstrncmp(argv[i], "-style=", 7) == 0)
            return true;
    return qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE");
}

} // namespace

int main(int argc, char *argv[])
{
    disableSqliteMemoryStatistics();
    QApplication app(argc, argv);
    // Before any widget: Qt's own texts and the calendars follow the suite's language.
    vcl::installSuiteLanguage();
    // The suite's screens are drawn for the classic look: captions on the frame lines.
    if (!styleAsked(argc, argv))
        QApplication::setStyle(QStringLiteral("Windows"));
    QApplication::setApplicationName(QStringLiteral("suite-host"));
    QApplication::setApplicationDisplayName(QStringLiteral("Suíte de Gestão"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("O programa principal da suíte."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("O arquivo de configuração da suíte."),
                                          QStringLiteral("arquivo"));
    const QCommandLineOption openOption(QStringLiteral("open"),
                                        QStringLiteral("Abre a tela deste módulo ao iniciar."),
                                        QStringLiteral("código"));
    parser.addOption(configOption);
    parser.addOption(openOption);
    parser.process(app);

    try {
        SuiteConfig::instance().load(parser.isSet(configOption) ? parser.value(configOption)
                                                                : SuiteConfig::defaultPath());
    } catch (const Exception &e) {
        std::fprintf(stderr, "suite-host: %s\n", qPrintable(e.Message()));
        return 2;
    }

    TApplication application;
    HostWindow window;
    application.SetMainForm(&window);
    window.show();

    if (parser.isSet(openOption)) {
        const QString code = parser.value(openOption);
        QTimer::singleShot(0, &window, [&window, code] {
            if (!window.openModule(code))
                std::fprintf(stderr, "suite-host: não há o módulo %s\n", qPrintable(code));
        });
    }
    const int rc = QApplication::exec();
    window.shutdown();
    return rc;
}
