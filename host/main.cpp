#include "batchrun.h"
#include "hostwindow.h"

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

// A batch run needs no display: it runs on the offscreen platform wherever it starts.
bool batchAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--run") == 0 || qstrncmp(argv[i], "--run=", 6) == 0 ||
            qstrcmp(argv[i], "--print-criteria") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool batchMode = batchAsked(argc, argv);
    if (batchMode) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        batch::quietPlatformMessages();
    }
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
    const QCommandLineOption runOption(QStringLiteral("run"),
                                       QStringLiteral("Run this module's report without a display."),
                                       QStringLiteral("code"));
    const QCommandLineOption criteriaOption(
        QStringLiteral("criteria"),
        QStringLiteral("A criteria file of the run (JSON); repeat it with --out for several runs."),
        QStringLiteral("file"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("The output of the run: FILE.pdf or FILE.csv."),
                                       QStringLiteral("file"));
    const QCommandLineOption reportOption(
        QStringLiteral("report"),
        QStringLiteral("The report definition by its title or file name; else the first."),
        QStringLiteral("title"));
    const QCommandLineOption titleOption(QStringLiteral("title"),
                                         QStringLiteral("The title printed; else the definition's."),
                                         QStringLiteral("text"));
    const QCommandLineOption printCriteriaOption(
        QStringLiteral("print-criteria"),
        QStringLiteral("Write the screen's defaults as a criteria file to stdout (with --run)."));
    parser.addOption(configOption);
    parser.addOption(openOption);
    for (const QCommandLineOption *o :
         {&runOption, &criteriaOption, &outOption, &reportOption, &titleOption, &printCriteriaOption})
        parser.addOption(*o);
    parser.process(app);

    try {
        SuiteConfig::instance().load(parser.isSet(configOption) ? parser.value(configOption)
                                                                : SuiteConfig::defaultPath());
    } catch (const Exception &e) {
        std::fprintf(stderr, "suite-host: %s\n", qPrintable(e.Message()));
        return 2;
    }

    TApplication application;
    if (batchMode) {
        batch::Options options;
        options.module = parser.value(runOption);
        options.criteria = parser.values(criteriaOption);
        options.outputs = parser.values(outOption);
        options.reports = parser.values(reportOption);
        options.titles = parser.values(titleOption);
        options.printCriteria = parser.isSet(printCriteriaOption);
        return batch::run(options);
    }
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
