#include "hostwindow.h"

#include "platform/db/sqliteroutines.h"
#include "platform/lib/quorvel.h"
#include "platform/vcl/interaction.h"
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
    // The suite's screens are drawn for the classic look: captions on the frame lines.
    if (!styleAsked(argc, argv))
        QApplication::setStyle(QStringLiteral("Windows"));
    QApplication::setApplicationName(QStringLiteral("suite-host"));
    QApplication::setApplicationDisplayName(QStringLiteral("Suíte de Gestão"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The suite's host program."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("The suite configuration file."),
                                          QStringLiteral("file"));
    const QCommandLineOption openOption(QStringLiteral("open"),
                                        QStringLiteral("Open the screen of this module at start."),
                                        QStringLiteral("code"));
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
                std::fprintf(stderr, "suite-host: no module %s\n", qPrintable(code));
        });
    }
    const int rc = QApplication::exec();
    window.shutdown();
    return rc;
}
