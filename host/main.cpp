/*
 * Starts the suite either as a window or as a batch run without a display. The mode is read from
 * the raw arguments, because the platform must be settled before QApplication exists. Then come
 * the option parser, the configuration and TApplication, shared by both modes. A batch call fills
 * batch::Options and returns the status of batch::run(); otherwise the main window is shown and
 * the event loop runs until it closes.
 */
#include "batchrun.h"
#include "hostwindow.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/db/sqliteroutines.h"
#include "platform/report/outputformat.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/language.h"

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
    // Scans argv by hand, as no parser can be used yet. Both spellings count, "--run X" and
    // "--run=X"; the latter is compared over its first 6 characters.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--run") == 0 || qstrncmp(argv[i], "--run=", 6) == 0 ||
            qstrcmp(argv[i], "--print-criteria") == 0)
            return true;
    return false;
}

// Nor does the help, which a server without a display asks for too.
bool helpAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--help") == 0 || qstrcmp(argv[i], "-h") == 0 ||
            qstrcmp(argv[i], "--help-all") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // Taken before QApplication, which may remove arguments from argv, and used again once the
    // options are parsed.
    const bool batchMode = batchAsked(argc, argv);
    if (batchMode) {
        // Qt reads this variable while QApplication is constructed, so setting it later would have
        // no effect. It replaces whatever the environment asked for.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Also before QApplication, since the platform can already complain while it starts.
        batch::quietPlatformMessages();
    } else if (helpAsked(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        batch::quietPlatformMessages();
    }
    disableSqliteMemoryStatistics();
    vcl::prepareSuiteLocale();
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
    const QCommandLineOption runOption(QStringLiteral("run"),
                                       QStringLiteral("Emite o relatório deste módulo sem tela."),
                                       QStringLiteral("código"));
    const QCommandLineOption criteriaOption(
        QStringLiteral("criteria"),
        QStringLiteral("Um arquivo de critérios (JSON); repetido com --out para várias emissões."),
        QStringLiteral("arquivo"));
    const QCommandLineOption criteriaFromOption(
        QStringLiteral("criteria-from"),
        QStringLiteral("Um relatório PDF ou XLSX emitido antes: emite de novo com os critérios "
                       "e a definição que ele traz; como --criteria, com o seu --out."),
        QStringLiteral("relatório"));
    // The list comes from OutputFormats, as does the check in the batch run, so the help and the
    // check name the same extensions.
    const QCommandLineOption outOption(
        QStringLiteral("out"),
        QStringLiteral("O arquivo emitido, no formato da sua extensão: %1.")
            .arg(OutputFormats::extensions().join(QStringLiteral(", "))),
        QStringLiteral("arquivo"));
    const QCommandLineOption reportOption(
        QStringLiteral("report"),
        QStringLiteral(
            "A definição do relatório, por título ou nome de arquivo; senão a primeira."),
        QStringLiteral("título"));
    const QCommandLineOption titleOption(QStringLiteral("title"),
                                         QStringLiteral("O título impresso; senão o da definição."),
                                         QStringLiteral("texto"));
    const QCommandLineOption printCriteriaOption(
        QStringLiteral("print-criteria"),
        QStringLiteral("Escreve os critérios padrão da tela na saída (com --run)."));
    parser.addOption(configOption);
    parser.addOption(openOption);
    for (const QCommandLineOption *o :
         {&runOption, &criteriaOption, &criteriaFromOption, &outOption, &reportOption, &titleOption,
          &printCriteriaOption})
        parser.addOption(*o);
    // An unknown option is a usage error, with the status the batch runs document for it.
    if (!parser.parse(QCoreApplication::arguments())) {
        // parse() only reports a mistake, whereas process() would end the program itself with its
        // own status.
        std::fprintf(stderr, "suite-host: %s\n", qPrintable(parser.errorText()));
        // The same number as batch::Usage, for a window start too.
        return 2;
    }
    // Parses the same arguments again, this time acting on --help: it prints the text and exits.
    // Errors were dealt with above.
    parser.process(app);

    try {
        // A configuration that cannot be loaded ends both modes here, before a form or module
        // exists.
        SuiteConfig::instance().load(parser.isSet(configOption) ? parser.value(configOption)
                                                                : SuiteConfig::defaultPath());
    } catch (const Exception &e) {
        std::fprintf(stderr, "suite-host: %s\n", qPrintable(e.Message()));
        return 2;
    }

    // Declared before the window, so it is destroyed after it; forms and modules use it until the
    // end.
    TApplication application;
    if (batchMode) {
        batch::Options options;
        options.module = parser.value(runOption);
        // both kinds of criteria, in the order given, each paired with its --out
        const QStringList files = parser.values(criteriaOption);
        const QStringList reports = parser.values(criteriaFromOption);
        // The parser keeps one value list per option, which loses the order between the two kinds;
        // optionNames() still has it. For "--criteria a --criteria-from b --criteria c" the lists
        // are (a, c) and (b). The first step takes files[0 - 0], a; the second marks run 1 and
        // takes reports[0], b; the third takes files[2 - 1], c.
        for (const QString &name : parser.optionNames()) {
            if (name == criteriaOption.names().first()) {
                options.criteria << files.value(options.criteria.size() -
                                                options.fromReports.size());
            } else if (name == criteriaFromOption.names().first()) {
                // Inserted before the file is appended, while the size is still the number of the
                // run being added.
                options.fromReports.insert(int(options.criteria.size()));
                options.criteria << reports.value(options.fromReports.size() - 1);
            }
        }
        options.outputs = parser.values(outOption);
        options.reports = parser.values(reportOption);
        options.titles = parser.values(titleOption);
        options.printCriteria = parser.isSet(printCriteriaOption);
        // No window and no event loop: the whole batch happens inside this call.
        return batch::run(options);
    }
    HostWindow window;
    application.SetMainForm(&window);
    window.show();

    if (parser.isSet(openOption)) {
        const QString code = parser.value(openOption);
        // Waits for the event loop, so the screen opens in a window already shown. With the window
        // as context, the call is dropped if the window is gone by then.
        QTimer::singleShot(0, &window, [&window, code] {
            if (!window.openModule(code))
                std::fprintf(stderr, "suite-host: não há o módulo %s\n", qPrintable(code));
        });
    }
    const int rc = QApplication::exec();
    // The loop can also end without a close event, so the forms are freed here while the
    // application still exists.
    window.shutdown();
    return rc;
}
