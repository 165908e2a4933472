// suite-host's unattended runs, through the real binary: the file it writes is the file
// Save-as writes from the screen with the same choices; what the screen or the criteria
// file refuses ends the run with its message and status and writes nothing.
#include "common/screenactions.h"

#include "appserver/appserverfixture.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>

#include <memory>

#include <csignal>
#include <sys/stat.h>

namespace {

using testsupport::HostRun;
using testsupport::runHost;

QString hostProgram()
{
    // The path is built from the build folder, so the tests run the binary of the same build tree
    // and need nothing installed or on PATH.
    return QDir(testsupport::buildDir()).filePath("bin/suite-host");
}

// How the host is started, where a test needs more than its arguments: a program it runs
// under (unshare), the umask it gets, variables of its environment.
struct HostSetup
{
    // The first element is the program to start and the rest are its own arguments; the host's
    // path and arguments are appended after them. {"unshare", "--user"} thus runs as unshare
    // --user .../bin/suite-host followed by the host's arguments. Empty means the host is started
    // directly.
    QStringList wrapper;
    // A negative value leaves the host with the mask of the test process. 0 is a real mask and is
    // applied, so the check in prepare is for >= 0 and not for non-zero.
    int umask = -1;
    // These are put in after the removals in prepare, so a test could bring back one of the
    // variables that are dropped there, and a name already in the system environment takes the
    // value given here.
    QMap<QString, QString> env;
};

// Must run before the process is started: QProcess takes the environment and the child modifier at
// start, and setting them later changes nothing for a process already running.
void prepare(QProcess &host, const HostSetup &setup)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM"); // batch mode must need no display of its own accord
    env.remove("DISPLAY");
    for (auto it = setup.env.begin(); it != setup.env.end(); ++it)
        env.insert(it.key(), it.value());
    host.setProcessEnvironment(env);
    if (setup.umask >= 0) {
        // The mask is copied into a plain value that the lambda captures, so nothing refers back
        // to the setup. The modifier runs in the child between fork and exec, where only
        // async-signal-safe calls are allowed; umask is one. The test process keeps its own mask,
        // so the files it writes itself are not affected.
        const mode_t mask = mode_t(setup.umask);
        host.setChildProcessModifier([mask] { ::umask(mask); });
    }
}

// Returns as soon as the start is asked for. Tests that signal the host while it works use this
// and wait on the QProcess themselves; the others go through runHostWith, which waits for the end.
void startHost(QProcess &host, const QStringList &arguments, const HostSetup &setup = {})
{
    prepare(host, setup);
    // With a wrapper, its first element becomes the program and the host's path moves into the
    // argument list, so the wrapper has to be one that runs the command it is given as its last
    // arguments.
    if (setup.wrapper.isEmpty())
        host.start(hostProgram(), arguments);
    else
        host.start(setup.wrapper.first(),
                   setup.wrapper.mid(1) + QStringList{hostProgram()} + arguments);
}

// runHost with a setup.
HostRun runHostWith(const QStringList &arguments, int timeoutMs, const HostSetup &setup)
{
    // The QProcess lives only for this call, so finishHost has to have collected the status and
    // both streams into the HostRun by the time it returns. The time limit is in milliseconds.
    QProcess host;
    startHost(host, arguments, setup);
    return testsupport::finishHost(host, timeoutMs);
}

// Gives back the path it was given, so that a call can stand inside an argument list. An earlier
// file of that name is emptied first. A file that cannot be opened ends the whole test program
// through qFatal, since no test could mean anything without its input. The QFile is closed on
// return, so the content is on disk before a host is started with it.
QString writeFile(const QString &file, const QByteArray &content)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file));
    f.write(content);
    return file;
}

// A file that is missing or cannot be opened reads as empty, the same as a file of no bytes. A
// comparison of two results therefore needs a check beside it that there is something in them, or
// two missing files would count as equal.
QByteArray readFile(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The text of a PDF, its emission times aside: the two files are made moments apart.
QString pdfText(const QString &file)
{
    // The argument "-" sends the text to standard output instead of a file beside the PDF, which
    // matters because tests list the output folder afterwards. -layout keeps the columns where
    // they stand on the page, so a shifted column shows up as a difference.
    QProcess p;
    p.start("pdftotext", {"-layout", file, "-"});
    p.waitForFinished(30000);
    QString text = QString::fromUtf8(p.readAllStandardOutput());
    // The lazy part stops at the first hour and minute after the words, and the optional group
    // then takes the seconds if there are any: "Emitido em 05/03/2024 14:07:31" becomes "Emitido
    // em <quando>". Excluding the line break keeps a line without a time from swallowing the text
    // of the next ones.
    text.replace(QRegularExpression("Emitido em [^\\n]*?\\d\\d:\\d\\d(:\\d\\d)?"),
                 "Emitido em <quando>");
    return text;
}

// The parts of an XLSX file by name, its times of creation and emission aside.
QMap<QString, QByteArray> xlsxParts(const QString &file)
{
    // Two written forms of a moment are covered: "05/03/2024 14:07:31" as the sheets show it, and
    // "2024-03-05T14:07:31Z", with or without a zone, as XML writes it. A date that has no time
    // after it is left alone, so the dates in the report's data still take part in the comparison.
    static const QRegularExpression emitted(
        "\\d\\d/\\d\\d/\\d{4} "
        "\\d\\d:\\d\\d:\\d\\d|\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)?");
    QProcess list;
    // -Z1 prints bare member names, one to a line, which is what the split below relies on. If
    // unzip cannot read the file the list is empty and so is the map, so callers check a known
    // part for content before they compare two maps.
    list.start("unzip", {"-Z1", file});
    list.waitForFinished(30000);
    QMap<QString, QByteArray> parts;
    for (const QString &name :
         QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // This part is left out whole and not just its times, so a comparison of two maps says
        // nothing about the document's core properties.
        if (name == "docProps/core.xml")
            continue;
        QProcess part;
        // unzip takes member names as wildcard patterns, in which brackets are a character class.
        // "[Content_Types].xml" would match other names than its own, so it is passed as
        // "\[Content_Types\].xml". No shell is involved, so the backslashes reach unzip as they
        // are.
        QString pattern = name;
        pattern.replace("[", "\\[").replace("]", "\\]");
        part.start("unzip", {"-p", file, pattern});
        part.waitForFinished(30000);
        parts.insert(
            name,
            QString::fromUtf8(part.readAllStandardOutput()).replace(emitted, "<quando>").toUtf8());
    }
    return parts;
}

// Returns -1 when pdfinfo prints no page count, as for a missing or unreadable PDF. Two such files
// would compare equal, so the caller checks the text of the PDF first.
int pdfPages(const QString &file)
{
    QProcess p;
    p.start("pdfinfo", {file});
    p.waitForFinished(30000);
    const QRegularExpressionMatch m =
        QRegularExpression("Pages:\\s+(\\d+)").match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// Files a run left in a folder, whatever their name.
QStringList filesIn(const QString &folder)
{
    // Hidden files are listed too, so a temporary file under a dot name counts as something left
    // behind. Subfolders are not listed. QDir sorts by name unless told otherwise, which lets
    // tests compare against a list written in alphabetical order, and a folder that does not exist
    // gives an empty list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

// What a program prints, or why it failed.
QString output(const QString &program, const QStringList &arguments)
{
    // A failure comes back as text and not as a failed check: the caller's comparison then fails
    // and shows the reason by itself. The word "failed" in that text is also what a caller looks
    // for when it needs only to know that the tool succeeded.
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The keys of a criteria file in the order its lines give them.
QStringList keysInOrder(const QString &text)
{
    QStringList keys;
    // The pattern wants exactly two spaces before the quote, which is the indent of the outer
    // object's keys; a deeper line has more spaces and does not match. The multiline option makes
    // ^ match at each line. The order has to be read from the text because QJsonObject keeps its
    // keys sorted and forgets how the file had them.
    static const QRegularExpression key("^  \"(\\w+)\":", QRegularExpression::MultilineOption);
    for (auto it = key.globalMatch(text); it.hasNext();)
        keys << it.next().captured(1);
    return keys;
}

} // namespace

// Each test builds a suite in a folder of its own with makeSuite, stops if it is not ready, runs
// the real binary with batch, and then checks status, stderr and the files in outDir together. The
// statuses expected here are 0 for success, 2 for an unusable call or configuration, 3 for a
// criteria source that is refused, 4 for choices the screen refuses, 5 for a report that could not
// be made and 130 for an interrupt.
class tst_Batch : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::SuiteFixture> suite;
    // Null when the test asked for no application server, and batch reads that as the sign to drop
    // the start-up warning. It serves the suite above, so it has to go before the suite does:
    // cleanup resets it first, and the order of declaration gives the same order on destruction.
    std::unique_ptr<appserverfixture::AppServerProcess> server;
    // Holds nothing but what runs write and what a test puts there on purpose. Criteria files go
    // to the suite's folder one level up, so that a listing of this folder can be compared with an
    // exact list of names.
    QString outDir;
    // QVERIFY2 inside makeSuite returns from makeSuite alone, not from the test that called it.
    // Tests therefore look at this flag right after the call; going on without it would use a
    // suite that is null or has no server.
    bool ready = false;

    // A suite on a backend with the shipped definitions, and the application server when asked.
    void makeSuite(const QString &backend, bool withServer, QMap<QString, QVariant> extra = {})
    {
        // Set back first and set to true only in the last statement, so leaving early at any point
        // in between is seen by the caller as not ready.
        ready = false;
        QString why;
        // "large" is no backend but asks for the large demo data; other names are passed on to
        // choose the database engine. Either way a reason for having no database comes back in
        // why.
        QMap<QString, QVariant> settings = backend == "large"
                                               ? testsupport::largeDemoDatabase(&why)
                                               : testsupport::backendDatabase(backend, &why);
        QPA_REQUIRE_BACKEND(settings, why);
        // The definitions are read straight from the source tree. Tests that write or delete
        // definitions point this setting at a folder inside the suite first, so that the shipped
        // files are never changed by a run.
        settings["reports/folder"] = QDir(testsupport::sourceDir()).filePath("reports");
        // Applied after the defaults, so a test can override a setting made above, including the
        // report folder, as well as add one.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            settings[it.key()] = it.value();
        suite = std::make_unique<testsupport::SuiteFixture>(settings);
        outDir = QDir(suite->folder()).filePath("out");
        QDir().mkpath(outDir);
        // The suite and its output folder must exist by now, since the server is built from the
        // suite. A failure to serve it leaves ready false.
        if (withServer) {
            QString failure;
            server = appserverfixture::serveSuite(*suite, &failure);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        ready = true;
    }

    // Writes into the suite's folder and returns the full path, ready for --criteria. In tests
    // that fetch a column called criteria the local variable hides this method, which is why they
    // call it as this->criteria.
    QString criteria(const QString &name, const QByteArray &json) const
    {
        return writeFile(QDir(suite->folder()).filePath(name), json);
    }

    // Without the application server the screen opens without its start-up load, which the
    // run tells in a warning of its own (aMissingServerIsNamedWithItsAddress): the other
    // tests leave that line aside.
    static HostRun withoutStartUpWarning(HostRun run)
    {
        // Splitting and joining at the line break keeps the last break: "a\n" becomes "a" and ""
        // and is joined to "a\n" again. When the warning was the only line, what remains is the
        // empty text, so tests can still compare stderr exactly or ask for it to be empty.
        QStringList lines = run.err.split('\n');
        lines.removeIf([](const QString &line) {
            return line.startsWith("suite-host: aviso: QPA31400: a tela abriu sem a carga inicial");
        });
        run.err = lines.join('\n');
        return run;
    }
    HostRun batch(const QStringList &arguments, const HostSetup &setup = {}) const
    {
        // The warning is taken out only when no server was made. With a server running it stays in
        // the text, so a start-up load that fails then is noticed by the tests that want an empty
        // stderr.
        const HostRun run = rawBatch(arguments, setup);
        return server ? run : withoutStartUpWarning(run);
    }
    // The same, stderr as it comes.
    HostRun rawBatch(const QStringList &arguments, const HostSetup &setup = {}) const
    {
        // The module and the configuration come first and the test's arguments after them, so a
        // test gives only what differs. The limit of 60 seconds is for the whole call, however
        // many runs it contains.
        return runHostWith(QStringList{"--config", suite->iniPath(), "--run", "QPA31400"} +
                               arguments,
                           60000, setup);
    }

    // The choices by hand: screenactions' steps, plus "pick:<search button>=<codes>", a real
    // click on the criterion's search that leaves exactly those codes picked.
    static void actOn(TfrmRelacFornAF *screen, vcl::ScriptedInteraction &script,
                      const QStringList &actions)
    {
        // Taken strictly in the order listed, because steps depend on each other: the click on a
        // list's radio button comes before the pick on its search button, which must be enabled by
        // then.
        for (const QString &action : actions) {
            if (action.startsWith("pick:")) {
                // "pick:sbtPesqFilial=0002,0003" loses its first five characters, then the part
                // before "=" names the button and the part after it is split into the codes 0002
                // and 0003.
                const QString rest = action.mid(5);
                // The answer has to be waiting before the click, because the search asks for it
                // while the click is still being handled.
                script.pickAnswers.enqueue(rest.section('=', 1).split(','));
                auto *button = screen->findChild<QWidget *>(rest.section('=', 0, 0));
                // A click sent to a disabled button is ignored by Qt without a word, so the state
                // is checked here; the step would otherwise seem done while the choice was never
                // made.
                QVERIFY2(button && button->isEnabled(), qPrintable(action));
                QTest::mouseClick(button, Qt::LeftButton);
                // An empty queue proves that the click really opened a search which took the
                // answer. An answer left over would be handed to the next search and spoil that
                // one instead.
                QVERIFY2(script.pickAnswers.isEmpty(), qPrintable(action));
            } else {
                screenactions::apply(screen, {action});
            }
        }
    }

    // Save-as from the screen as the user does it: the suggested title, this file.
    QString saveAsByHand(const QStringList &actions, const QString &file, const QString &report)
    {
        // Returns an empty text when all went well and a reason otherwise, be it one of its own or
        // the messages the screen showed. It has a result to return, so it cannot use QVERIFY and
        // leaves the judgement to the caller.
        auto &script = vcl::ScriptedInteraction::install();
        TfrmRelacFornAF *screen = screentest::open();
        if (!screen)
            return "the screen did not open";
        if (!report.isEmpty()) {
            // findText gives -1 for a title that is not listed; setting that index would clear the
            // selection and export something other than what the row asks for.
            const int index = screen->cbbReportNames->findText(report);
            if (index < 0)
                return "no definition " + report;
            screen->cbbReportNames->setCurrentIndex(index);
        }
        actOn(screen, script, actions);
        // A check that fails inside actOn leaves only actOn, so the failure has to be asked for
        // here. Without this the export would go on with half of the choices made.
        if (QTest::currentTestFailed())
            return "the choices could not be made";
        // Save-as asks first for a title and then for a file, and both answers must be queued
        // before the click. Giving back the current definition's name as the title keeps the title
        // the user would get by accepting the suggestion, which is also what a run without --title
        // is compared with.
        script.textAnswers.enqueue(screen->cbbReportNames->currentText());
        script.fileAnswers.enqueue(file);
        QTest::mouseClick(screen->sbtSalvarComo, Qt::LeftButton);
        QCoreApplication::processEvents();
        // The messages are collected before the screens are closed, so that what closing might add
        // is not taken for a message of the export.
        const QString errors = script.errorTexts().join(' ');
        screentest::closeAll();
        return errors;
    }

private Q_SLOTS:
    // Runs once, before the first test. The screens of the by-hand exports are opened in this
    // process, unlike the unattended runs, which are processes of their own.
    void initTestCase() { testsupport::activateMainWindow(); }
    void cleanup()
    {
        // Runs after each data row, also a failed or skipped one. The screens go first because
        // they work on the suite's data, then the server that serves it, and the suite with its
        // folder last.
        screentest::closeAll();
        server.reset();
        suite.reset();
    }

    // Crosses the choices with formats and backends: SQLite takes all nine choices in all three
    // formats, which gives 27 rows, while PostgreSQL and Firebird take a selection, since only the
    // query differs there and not the writing of the file.
    void writesWhatSaveAsWritesWithTheSameChoices_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QByteArray>("criteria");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("report");
        // criteria and actions say the same choices twice, once as the file's JSON and once as
        // steps on the screen. They must be changed together: a row whose two halves differ fails
        // without any fault in the host.
        struct Choice
        {
            const char *name;
            bool server;
            QByteArray criteria;
            QStringList actions;
        };
        // The order matters, as rows further down pick choices by index: 1 is regions and
        // branches, 3 the AF boxes, 4 the generation period and 6 the product range. New entries
        // belong at the end. The JSON varies its forms on purpose, such as "10/01/2024" beside
        // "2024-03-31" and "baixa total" in lower case, while the steps on the screen stay the
        // same.
        const QList<Choice> choices = {
            {"defaults", false, "{}", {}},
            {"regions and branches",
             false,
             R"({"regions": ["002"], "branches": ["0002", "0003"]})",
             {"click:rbtListaRegiao", "pick:sbtRegiao=002", "click:rbtListaFilial",
              "pick:sbtPesqFilial=0002,0003"}},
            {"buyers and suppliers",
             false,
             R"({"buyers": ["000000000001", "000000000003"],
                 "suppliers": ["000000000000000000003", "000000000000000000010"]})",
             {"click:rbtListaComprador", "pick:sbtComprador=000000000001,000000000003",
              "click:rbtListaFornecedor",
              "pick:sbtPesqFornecedor=000000000000000000003,000000000000000000010"}},
            {"AF boxes",
             false,
             R"({"situations": ["Em Aberto", "baixa total"], "sendingTypes": ["EDI", "Normal"]})",
             {"clear:situacao", "click:chbEmAberto", "click:chbTotal", "clear:envio",
              "click:chbEdi", "click:chbNormal"}},
            {"generation period met",
             false,
             R"({"generationFrom": "10/01/2024", "generationTo": "2024-03-31", "coincide": false})",
             {"type:depDtGerIni=10012024", "type:depDtGerFin=31032024", "click:chbCoincPer"}},
            {"conclusion period",
             false,
             R"({"conclusionFrom": "2024-02-01", "conclusionTo": "31/12/2024"})",
             {"type:depDtConcIni=01022024", "type:depDtConcFin=31122024"}},
            {"product range",
             false,
             R"({"productFrom": "01.01.0001", "productTo": "01040001"})",
             {"type:medProdutoInicial=01010001", "type:medProdutoFinal=01040001"}},
            {"grouping", true, R"({"grouping": "0000000001"})", {"type:medAgrupFilial=0000000001"}},
            {"subgroups and assessments",
             true,
             R"({"subgroups": ["0000000101", "0000000104"], "assessments": ["0000000006", "0000000011"]})",
             {"click:rbtLSubGrup", "pick:sbtSubGrupo=0000000101,0000000104", "click:rbtListaApur",
              "pick:sbtApuracao=0000000006,0000000011"}},
        };
        for (const Choice &c : choices)
            for (const char *format : {"csv", "pdf", "xlsx"})
                QTest::addRow("sqlite %s: %s", format, c.name)
                    << "sqlite" << format << c.server << c.criteria << c.actions << QString();
        // Leaves out two of the nine choices, so PostgreSQL gets seven CSV rows. The choice is by
        // name, so renaming an entry of the list above brings it back in.
        for (const Choice &c : choices)
            if (QByteArray(c.name) != "conclusion period" &&
                QByteArray(c.name) != "buyers and suppliers")
                QTest::addRow("postgres csv: %s", c.name)
                    << "postgres"
                    << "csv" << c.server << c.criteria << c.actions << QString();
        QTest::addRow("postgres pdf: regions and branches")
            << "postgres"
            << "pdf" << false << choices[1].criteria << choices[1].actions << QString();
        QTest::addRow("postgres xlsx: generation period met")
            << "postgres"
            << "xlsx" << false << choices[4].criteria << choices[4].actions << QString();
        // The server column is written as false here instead of being taken from the choice, so
        // only choices that need no application server may be listed. 7 and 8 need one.
        for (const int c : {1, 3, 6})
            QTest::addRow("firebird csv: %s", choices[c].name)
                << "firebird"
                << "csv" << false << choices[c].criteria << choices[c].actions << QString();
        QTest::addRow("firebird pdf: generation period met")
            << "firebird"
            << "pdf" << false << choices[4].criteria << choices[4].actions << QString();
        // the second shipped definition, chosen by its title as the screen lists it
        const QString summary = "Resumo de AFs por Fornecedor e Situação";
        // The report column is filled only for rows of the second definition. An empty one means
        // that neither the screen nor the command line selects a definition, so both must agree on
        // the default.
        for (const char *format : {"csv", "pdf", "xlsx"})
            QTest::addRow("sqlite %s: summary, AF boxes", format)
                << "sqlite" << format << false << choices[3].criteria << choices[3].actions
                << summary;
        QTest::addRow("postgres pdf: summary, regions and branches")
            << "postgres"
            << "pdf" << false << choices[1].criteria << choices[1].actions << summary;
    }
    void writesWhatSaveAsWritesWithTheSameChoices()
    {
        QFETCH(QString, backend);
        QFETCH(QString, format);
        QFETCH(bool, withServer);
        QFETCH(QByteArray, criteria);
        QFETCH(QStringList, actions);
        QFETCH(QString, report);
        // Kept under a second name because the fetched variable has the name of the method that
        // writes the file; the call below reaches that method through this.
        const QByteArray choices = criteria;
        makeSuite(backend, withServer);
        if (!ready)
            return;

        // The export by hand comes first and closes its screen before the host is started, so the
        // two never work on the database at the same moment. Both files go to the same folder
        // under different names.
        const QString byHand = QDir(outDir).filePath("by-hand." + format);
        const QString shown = saveAsByHand(actions, byHand, report);
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QVERIFY(QFile::exists(byHand));

        const QString unattended = QDir(outDir).filePath("unattended." + format);
        QStringList arguments{"--criteria", this->criteria("criteria.json", choices), "--out",
                              unattended};
        // Passed only when the row names a definition. Leaving it out is part of what is tested:
        // the host must then choose the one the screen shows on opening.
        if (!report.isEmpty())
            arguments << "--report" << report;
        const HostRun run = batch(arguments);
        QVERIFY2(run.status == 0, qPrintable(QString("%1: %2").arg(run.status).arg(run.err)));
        // A successful run has to be silent on stderr, which matters to a scheduler that reports
        // whatever appears there. The status is checked before it so that a failure shows the
        // host's own message.
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));

        if (format == "csv") {
            // CSV has no moment of emission to be masked, so the two files are compared byte by
            // byte, with separators, quotes and line ends.
            const QByteArray expected = readFile(byHand);
            QCOMPARE(readFile(unattended), expected);
            // the success line tells the file and its rows
            const qsizetype rows = expected.count('\n') - 1;
            QVERIFY(rows > 0);
            // The count is written with Brazilian grouping, so 20000 rows are told as "20.000
            // registros", and a single row takes the singular. The rows come from the line breaks
            // of the file made by hand, less one for the header: 4 breaks are 3 rows.
            QCOMPARE(run.out.trimmed(),
                     rows == 1
                         ? QString("%1: 1 registro").arg(unattended)
                         : QString("%1: %2 registros")
                               .arg(unattended,
                                    QLocale(QLocale::Portuguese, QLocale::Brazil).toString(rows)));
        } else if (format == "xlsx") {
            const QMap<QString, QByteArray> expected = xlsxParts(byHand);
            // Looked at before the comparison because two unreadable files would both give empty
            // maps and pass as equal.
            QVERIFY(expected.value("xl/worksheets/sheet1.xml").contains("<row"));
            QCOMPARE(xlsxParts(unattended), expected);
            // Only the shape of the success line is checked for a spreadsheet. The exact count is
            // compared in the CSV branch, where the rows can be counted from the file.
            QVERIFY2(QRegularExpression("^\\S+: (1 registro|[\\d.]+ registros)$")
                         .match(run.out.trimmed())
                         .hasMatch(),
                     qPrintable(run.out));
        } else {
            const QString expected = pdfText(byHand);
            // As with the spreadsheet, an empty text on both sides must not pass for a match.
            QVERIFY(!expected.trimmed().isEmpty());
            QCOMPARE(pdfText(unattended), expected);
            const int pages = pdfPages(unattended);
            QCOMPARE(pages, pdfPages(byHand));
            // For a PDF the line ends with the pages: one page gives ", 1 página" and three give
            // ", 3 páginas". The number is read from the file itself, so the line is held to what
            // was really written.
            QVERIFY2(run.out.trimmed().endsWith(pages == 1 ? QString(", 1 página")
                                                           : QString(", %1 páginas").arg(pages)),
                     qPrintable(run.out));
        }
    }

    void refusedChoicesGiveTheScreensMessage_data()
    {
        QTest::addColumn<QByteArray>("criteria");
        QTest::addColumn<QString>("message");
        QTest::newRow("regions empty")
            << QByteArray(R"({"regions": []})") << "Região deve ser informada.";
        QTest::newRow("branches empty")
            << QByteArray(R"({"branches": []})") << "Filial deve ser informada.";
        QTest::newRow("buyers empty")
            << QByteArray(R"({"buyers": []})") << "Comprador deve ser informado.";
        QTest::newRow("suppliers empty")
            << QByteArray(R"({"suppliers": []})") << "Fornecedor deve ser informado.";
        QTest::newRow("subgroups empty")
            << QByteArray(R"({"subgroups": []})") << "Sub-Grupo deve ser informado.";
        QTest::newRow("assessments empty")
            << QByteArray(R"({"assessments": []})") << "Apuração deve ser informada.";
        // The file gives branches before regions, yet the region's message is wanted: the order of
        // the screen's checks decides, not that of the keys. The row after the next one down the
        // list of pairs, subgroups against suppliers, shows the same.
        QTest::newRow("regions and branches empty: the region's")
            << QByteArray(R"({"branches": [], "regions": []})") << "Região deve ser informada.";
        QTest::newRow("subgroups and suppliers empty: the subgroup's")
            << QByteArray(R"({"suppliers": [], "subgroups": []})")
            << "Sub-Grupo deve ser informado.";
        QTest::newRow("one product") << QByteArray(R"({"productTo": "01.04.0001"})")
                                     << "Produto inicial ou final deve ser informado.";
        QTest::newRow("half generation period") << QByteArray(R"({"generationFrom": "01/01/2024"})")
                                                << "Período de geração deve ser informado.";
        QTest::newRow("half conclusion period") << QByteArray(R"({"conclusionTo": "2024-12-31"})")
                                                << "Período de conclusão deve ser informado.";
        // Both lists are empty here and the situation's message comes first. The following row
        // leaves the situations at their default, so the check of the sending types is reached.
        QTest::newRow("no AF situation") << QByteArray(R"({"situations": [], "sendingTypes": []})")
                                         << "Situação da AF deve ser informada.";
        QTest::newRow("no AF sending type")
            << QByteArray(R"({"sendingTypes": []})") << "Envio de AF deve ser informado.";
    }
    void refusedChoicesGiveTheScreensMessage()
    {
        QFETCH(QByteArray, criteria);
        QFETCH(QString, message);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // These files are well formed and have known keys and values, so they pass the reading of
        // the file and are refused only by the screen's own checks. That is why the status is 4
        // and not 3, and why the message follows the file name without a line or column.
        const QString file = this->criteria("refused.json", criteria);
        // last night's file under the same name stays as it was
        const QString out = writeFile(QDir(outDir).filePath("refused.pdf"), "last night");
        const HostRun run = batch({"--criteria", file, "--out", out});
        QCOMPARE(run.status, 4);
        // Compared whole, so a second line on stderr would also fail the test.
        QCOMPARE(run.err, QString("suite-host: %1: %2\n").arg(file, message));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(filesIn(outDir), QStringList{"refused.pdf"});
        QCOMPARE(readFile(out), QByteArray("last night"));
    }

    // The expected text is only the start of the message. Where a message goes on, for example
    // with the full list of known keys or situations, the row stops early and need not change when
    // the rest grows.
    void badCriteriaFilesAreRefusedNamingTheKey_data()
    {
        QTest::addColumn<QByteArray>("criteria");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QString>("message"); // after "suite-host: FILE, "
        QTest::newRow("malformed JSON")
            << QByteArray("{\n  \"regions\": \"all\",\n}\n") << false
            << "linha 3, coluna 1: \"regions\": não é JSON válido: uma vírgula antes de '}'";
        QTest::newRow("not JSON at all")
            << QByteArray("regions=all") << false
            << "linha 1, coluna 1: não é JSON válido: esperava-se um valor, e não 'r'";
        QTest::newRow("a second object")
            << QByteArray("{} {}") << false
            << "linha 1, coluna 4: não é JSON válido: há mais texto depois do fim do JSON: '{'";
        QTest::newRow("a NUL after the object")
            << QByteArray("{\"regions\": \"all\"}\n\0", 20) << false
            << "linha 2, coluna 1: não é JSON válido: há mais texto depois do fim do JSON: U+0000";
        // One mark at the start of a file is allowed and takes up no column, so the second one is
        // told at column 1.
        QTest::newRow("a second byte-order mark")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{}") << false
            << "linha 1, coluna 1: não é JSON válido: esperava-se um valor, e não U+FEFF (uma "
               "marca de ordem de bytes fora do início do arquivo)";
        QTest::newRow("not an object")
            << QByteArray(R"(["regions"])") << false
            << "linha 1, coluna 1: deve conter um objeto JSON de critérios";
        QTest::newRow("a key twice")
            << QByteArray("{\"regions\": \"all\",\n \"regions\": [\"001\"]}") << false
            << "linha 2, coluna 2: \"regions\": informada duas vezes";
        // Column 14 is the inner bracket: the key takes columns 2 to 10, the colon 11, the space
        // 12 and the list's own bracket 13. The path "regions[0]" counts list entries from zero.
        QTest::newRow("nested deeper than the keys need")
            << QByteArray(R"({"regions": [["001"]]})") << false
            << "linha 1, coluna 14: \"regions[0]\": aninha valores mais fundo do que as chaves "
               "pedem";
        // once a crash of the process, and a file quietly read as no criteria at all
        QTest::newRow("100,000 levels deep")
            << QByteArray("{\"regions\": ") + QByteArray(100000, '[') << false
            << "linha 1, coluna 14: \"regions[0]\": aninha valores mais fundo";
        QTest::newRow("a number beyond a double") << QByteArray("{\"coincide\":\n  1e400}") << false
                                                  << "linha 2, coluna 3: \"coincide\": não é JSON "
                                                     "válido: o número 1e400 está fora do "
                                                     "intervalo que se pode ler";
        // C3 starts a two-byte character, but 28 is a plain "(" and cannot continue it. Column 14
        // is the C3 itself, the first byte after the opening quote of the entry.
        QTest::newRow("invalid UTF-8")
            << QByteArray("{\"buyers\": [\"\xC3\x28\"]}") << false
            << "linha 1, coluna 14: \"buyers[0]\": não é JSON válido: bytes que não são UTF-8 "
               "válido dentro de um texto";
        QTest::newRow("unknown key")
            << QByteArray("{\"grouping\": \"\",\n  \"region\": [\"001\"]}") << false
            << "linha 2, coluna 3: \"region\": chave desconhecida; as chaves são \"grouping\", "
               "\"regions\"";
        // The form is right but February has no 31st day, so the value is refused and not moved on
        // into March. The row below fails for the other reason: 12/31/2024 read as day and month
        // has no month 31.
        QTest::newRow("impossible date")
            << QByteArray(R"({"generationFrom": "31/02/2024", "generationTo": "2024-03-31"})")
            << false << "linha 1, coluna 2: \"generationFrom\": \"31/02/2024\" não é uma data";
        QTest::newRow("date of another form")
            << QByteArray(R"({"conclusionTo": "12/31/2024"})") << false
            << "linha 1, coluna 2: \"conclusionTo\": \"12/31/2024\" não é uma data";
        // This is a date that can be written in the ISO form but not shown by the screen's date
        // fields, so it has a message of its own with the range that they accept.
        QTest::newRow("date before the date edits' range")
            << QByteArray(R"({"generationFrom": "-0001-12-31", "generationTo": "2024-03-31"})")
            << false
            << "linha 1, coluna 2: \"generationFrom\": \"-0001-12-31\" está fora das datas que a "
               "tela aceita, de 01/01/0001 a 31/12/9999";
        QTest::newRow("list that is no list")
            << QByteArray(R"({"buyers": "000000000001"})") << false
            << "linha 1, coluna 2: \"buyers\": deve ser \"all\" ou uma lista de códigos de "
               "comprador";
        QTest::newRow("code that is a number")
            << QByteArray(R"({"regions": ["001", 1]})") << false
            << "linha 1, coluna 2: \"regions\": deve ser \"all\" ou uma lista de códigos de "
               "região, cada um um texto não vazio";
        QTest::newRow("blank code") << QByteArray(R"({"suppliers": [" "]})") << false
                                    << "linha 1, coluna 2: \"suppliers\": deve ser \"all\" ou uma "
                                       "lista de códigos de fornecedor, cada um um texto não vazio";
        QTest::newRow("coincide not a flag")
            << QByteArray(R"({"coincide": "S"})") << false
            << "linha 1, coluna 2: \"coincide\": deve ser true ou false";
        QTest::newRow("unknown situation")
            << QByteArray(R"({"situations": ["Baixa Parcial", "Pendente"]})") << false
            << "linha 1, coluna 2: \"situations\": \"Pendente\" não é nenhum de \"Baixa Parcial\"";
        // 001 exists and is not mentioned. The missing codes are told together in one message,
        // each once, although 009 stands in the list twice.
        QTest::newRow("region not in the lookup")
            << QByteArray("{\n\n   \"regions\": [\"001\", \"009\", \"010\", \"009\"]}") << false
            << "linha 3, coluna 4: \"regions\": não há região 009, 010 na consulta da tela";
        // Branch 0002 exists, but not within region 001: the branch lookup is narrowed by the
        // regions chosen before it, as on the screen. Column 22 is where the key "branches"
        // starts.
        QTest::newRow("branch outside the chosen region")
            << QByteArray(R"({"regions": ["001"], "branches": ["0002"]})") << false
            << "linha 1, coluna 22: \"branches\": não há filial 0002 na consulta da tela";
        QTest::newRow("product not in the lookup")
            << QByteArray(R"({"productFrom": "01.01.0001", "productTo": "01.01.9999"})") << false
            << "linha 1, coluna 31: \"productTo\": não há produto 01.01.9999 na consulta da tela";
        // This row and the next need the server because their lookups go through it. Without one
        // they would end with a connection failure and status 5, and the code itself would never
        // be judged.
        QTest::newRow("grouping not in the lookup")
            << QByteArray(R"({"grouping": "0000000999"})") << true
            << "linha 1, coluna 2: \"grouping\": Agrupamento de Filial não cadastrado.";
        QTest::newRow("assessment not in the lookup")
            << QByteArray(R"({"assessments": ["0000009999"]})") << true
            << "linha 1, coluna 2: \"assessments\": não há apuração 0000009999 na consulta da tela";
    }
    void badCriteriaFilesAreRefusedNamingTheKey()
    {
        QFETCH(QByteArray, criteria);
        QFETCH(bool, withServer);
        QFETCH(QString, message);
        makeSuite("sqlite", withServer);
        if (!ready)
            return;
        const QString file = this->criteria("bad.json", criteria);
        const HostRun run = batch({"--criteria", file, "--out", QDir(outDir).filePath("bad.csv")});
        QCOMPARE(run.status, 3);
        // The comma after the file name leads into the line and column. This sets these messages
        // apart from those about the file as a whole, which have a colon there.
        QVERIFY2(run.err.startsWith(QString("suite-host: %1, %2").arg(file, message)),
                 qPrintable(run.err));
        // One line break means one message: the first thing wrong ends the reading, and no library
        // adds a line of its own.
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(filesIn(outDir), QStringList());
    }

    // Read no further than the limit, whatever the file: a criteria file of a gigabyte is a
    // mistake, and so is a device that never ends.
    void aFileOverTheLimitIsRefusedUnread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a file past 64 MiB") << "file";
        QTest::newRow("a device without end") << "device";
    }
    void aFileOverTheLimitIsRefusedUnread()
    {
        QFETCH(QString, kind);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // /dev/zero has no end and no useful size, so a host that trusted the size told by the
        // system, or read until the end, would not pass. The limit has to be kept by counting what
        // is read.
        QString file = "/dev/zero";
        if (kind == "file") {
            // Starts like a real criteria file and is then stretched to 64 MiB and one byte, the
            // smallest size over the limit. The message must be about the size and not about the
            // zero bytes that fill the rest.
            file = criteria("large.json", "{\"suppliers\": [");
            QFile f(file);
            QVERIFY(f.resize(64 * 1024 * 1024 + 1)); // holes: no disk spent
        }
        const HostRun run = batch({"--criteria", file, "--out", QDir(outDir).filePath("x.csv")});
        QCOMPARE(run.status, 3);
        QCOMPARE(run.err, QString("suite-host: %1: tem mais de 64 MiB, mais do que um arquivo de "
                                  "critérios pode ter\n")
                              .arg(file));
        QCOMPARE(filesIn(outDir), QStringList());
    }

    void aFileThatCannotBeReadIsRefused()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // The file is never written. Only the start of the message is compared, since what follows
        // is the system's reason.
        const QString missing = QDir(suite->folder()).filePath("missing.json");
        const HostRun run = batch({"--criteria", missing, "--out", QDir(outDir).filePath("x.pdf")});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.startsWith(QString("suite-host: %1: não foi possível ler").arg(missing)),
                 qPrintable(run.err));
        QCOMPARE(filesIn(outDir), QStringList());
    }

    // In the arguments @ok stands for a valid criteria file and @out for the output folder;
    // neither path is known before the suite exists, so the test puts them in.
    void unusableCommandLinesAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("criteria without output")
            << QStringList{"--criteria", "@ok"} << "1 --criteria e 0 --out";
        QTest::newRow("unknown option")
            << QStringList{"--criteria", "@ok", "--out", "@out/x.csv", "--bogus"}
            << "Opção desconhecida 'bogus'";
        QTest::newRow("no criteria")
            << QStringList{} << "--run pede --criteria ARQUIVO e --out ARQUIVO";
        QTest::newRow("unknown format") << QStringList{"--criteria", "@ok", "--out", "@out/x.txt"}
                                        << "o formato vem da extensão do arquivo";
        // The two runs are otherwise valid. The second would overwrite the first one's file, so
        // the call is refused before either begins.
        QTest::newRow("one output for two runs")
            << QStringList{"--criteria", "@ok", "--out", "@out/x.csv",
                           "--criteria", "@ok", "--out", "@out/x.csv"}
            << "arquivo de duas emissões";
        // The empty message is a mark for the test body, which replaces the arguments and the
        // message for this row; the arguments written here are not the ones used.
        QTest::newRow("output over a criteria file")
            << QStringList{"--criteria", "@ok", "--out", "@ok.csv"} << "";
        // One title for each run is what the count is held to: two titles for three runs leave it
        // unclear which run has none, so nothing is guessed and the call ends.
        QTest::newRow("two titles for three runs")
            << QStringList{"--criteria", "@ok", "--out",   "@out/1.csv",
                           "--criteria", "@ok", "--out",   "@out/2.csv",
                           "--criteria", "@ok", "--out",   "@out/3.csv",
                           "--title",    "a",   "--title", "b"}
            << "--title informado 2 vezes para 3 emissões";
        QTest::newRow("unknown report")
            << QStringList{"--criteria", "@ok", "--out", "@out/x.csv", "--report", "Nada"}
            << "--report \"Nada\": o relatório QPA314 não tem essa definição; tem \"Relação de "
               "Fornecedores por AF\" (fornecedores_af.json), \"Resumo de AFs por Fornecedor e "
               "Situação\" (resumo_situacao.json), \"Valor de AFs por situação e maiores "
               "fornecedores\" (valor_situacao_fornecedores.json)\n";
        // The first run of this call is fine in itself. Since the output folder must be empty
        // afterwards, the definitions of all runs have to be looked up before the first file is
        // written.
        QTest::newRow("unknown report of a later run")
            << QStringList{"--criteria", "@ok",      "--out",
                           "@out/1.csv", "--report", "Relação de Fornecedores por AF",
                           "--criteria", "@ok",      "--out",
                           "@out/2.csv", "--report", "Nada"}
            << "--report \"Nada\": o relatório QPA314 não tem essa definição; tem \"";
    }
    void unusableCommandLinesAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        const QString ok = criteria("ok.json", "{}");
        for (QString &a : arguments)
            a.replace("@ok", ok).replace("@out", outDir);
        // Criteria file and output are the same path here, which a run would destroy by writing
        // its result. The file has the .csv ending so that the format is accepted and the refusal
        // can only come from the clash.
        if (message.isEmpty()) {
            // the criteria file itself named as the output of its run
            arguments = QStringList{"--criteria", ok + ".csv", "--out", ok + ".csv"};
            writeFile(ok + ".csv", "{}");
            message = "é um arquivo de critérios desta chamada";
        }
        const HostRun run = batch(arguments);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(filesIn(outDir), QStringList());
        // The clashing file lies beside the output folder, where the listing above does not see
        // it, so its content is checked separately.
        if (arguments.contains(ok + ".csv"))
            QCOMPARE(readFile(ok + ".csv"), QByteArray("{}"));
    }

    void aDefinitionIsChosenByItsTitleOrFileName_data()
    {
        // The same definition is named in five ways, by title or by file name and with or without
        // care for case and ending, and each must lead to the summary.
        QTest::addColumn<QString>("report");
        QTest::newRow("title") << "Resumo de AFs por Fornecedor e Situação";
        QTest::newRow("title in another case") << "resumo de afs por fornecedor e situação";
        QTest::newRow("file name without .json") << "resumo_situacao";
        QTest::newRow("file name with .json") << "resumo_situacao.json";
        QTest::newRow("file name in another case") << "RESUMO_SITUACAO.JSON";
    }
    void aDefinitionIsChosenByItsTitleOrFileName()
    {
        QFETCH(QString, report);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        const QString out = QDir(outDir).filePath("resumo.csv");
        // The definition's name is passed to the host as it is, accents included, since QProcess
        // hands over each argument separately and no shell quoting is needed.
        const HostRun run =
            batch({"--criteria", criteria("ok.json", "{}"), "--out", out, "--report", report});
        QCOMPARE(run.status, 0);
        // the summary's columns, not those of the first definition
        const QByteArray header = readFile(out).split('\n').value(0);
        QVERIFY2(header.contains("CNPJ/CPF") && !header.contains("AF;"), header.constData());
    }

    // Every format takes the mode the umask gives, as any program's new file does, also
    // where an old file of another mode stood under the name.
    void everyFormatTakesTheModeTheUmaskGives_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("umask");
        // Three formats and three masks make nine rows. The masks are octal, and %03o prints them
        // so: 022 appears as "umask 022".
        for (const char *format : {"pdf", "csv", "xlsx"})
            for (const int mask : {022, 077, 002})
                QTest::addRow("%s, umask %03o", format, mask) << QString(format) << mask;
    }
    void everyFormatTakesTheModeTheUmaskGives()
    {
        QFETCH(QString, format);
        QFETCH(int, umask);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        const QString out = QDir(outDir).filePath("modo." + format);
        writeFile(out, "old");
        // The old file gets a mode that differs from what two of the three masks give. A host that
        // wrote into the old file, or copied its mode, would leave 0600 where 0644 or 0664 is
        // wanted.
        QVERIFY(::chmod(QFile::encodeName(out).constData(), 0600) == 0);
        HostSetup setup;
        setup.umask = umask;
        const HostRun run = batch({"--criteria", criteria("ok.json", "{}"), "--out", out}, setup);
        QCOMPARE(run.status, 0);
        struct stat st = {};
        QVERIFY(::stat(QFile::encodeName(out).constData(), &st) == 0);
        // A new file asks for 0666 and the mask takes bits away: 022 gives 0644, 077 gives 0600
        // and 002 gives 0664. Only the nine permission bits are compared. A file made under a
        // private temporary name and then moved into place would keep 0600 unless its mode were
        // set.
        QCOMPARE(int(st.st_mode & 0777), 0666 & ~umask);
        QVERIFY(readFile(out) != "old");
        // The single name shows that no temporary file was left beside the result.
        QCOMPARE(filesIn(outDir), QStringList{"modo." + format});
    }

    // A disk that fills up is said as the system says it, in Portuguese, and nothing else
    // reaches stderr (no library's own lines); the old file under the name stays, and no
    // other file is left. The disk is a small file system of a namespace of the test's own.
    void aFullDiskIsSaidInTheSystemsWords_data()
    {
        QTest::addColumn<QString>("format");
        for (const char *format : {"pdf", "csv", "xlsx"})
            QTest::newRow(format) << QString(format);
    }
    void aFullDiskIsSaidInTheSystemsWords()
    {
        QFETCH(QString, format);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // Only the mount point is made here. The old file is written by the script after mounting,
        // because the new file system hides whatever was in the folder before.
        const QString disk = QDir(suite->folder()).filePath("disco");
        QDir().mkpath(disk);
        const QString out = QDir(disk).filePath("cheio." + format);
        // one page of room besides the old file: far less than any report
        const QString script = QString("mount -t tmpfs -o size=8k tmpfs '%1' || exit 99; "
                                       "printf old > '%2'; \"$@\"; s=$?; echo '--'; "
                                       "ls -A '%1'; cat '%2'; exit $s")
                                   .arg(disk, out);
        HostSetup setup;
        // After -c the word that follows the script becomes $0, here the last "sh", and the host's
        // path and arguments, which startHost appends, become "$@". The user namespace with root
        // mapped gives the right to mount without real privileges, and the mount is gone with the
        // last process inside it, so nothing has to be unmounted.
        setup.wrapper = {"unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                         script,    "sh"};
        const HostRun run = batch({"--criteria", criteria("ok.json", "{}"), "--out", out}, setup);
        // 99 is the script's own status for a mount that failed, and a line from unshare means the
        // namespace was denied. Either says something about the machine and not about the host, so
        // the row is skipped.
        if (run.status == 99 || run.err.startsWith("unshare:"))
            QSKIP(qPrintable("no file system of its own can be mounted here: " + run.err));
        // The script keeps the host's status in a variable and ends with it; ls and cat run in
        // between and would otherwise replace it. The folder's listing and the old text come after
        // the "--" line on standard output, as the file system can no longer be seen once the
        // script has ended.
        QCOMPARE(run.status, 5);
        QCOMPARE(run.err, QString("suite-host: %1: Não foi possível gravar %2: Não há espaço "
                                  "disponível no dispositivo\n")
                              .arg(QDir(suite->folder()).filePath("ok.json"), out));
        // what the folder holds afterwards, and the old file's text
        QCOMPARE(run.out.section("--\n", 1), QString("cheio.%1\nold").arg(format));
    }

    // kill -9 at any moment, or a second Ctrl+C, leaves nothing of the run: neither in the
    // output's folder (the old file under the name stays as it was) nor in the temporary one.
    void aRunKilledLeavesNoFileOfItsOwn_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("how");
        // Two rows for each format: SIGKILL gives the host no chance to tidy up, so nothing may
        // depend on its own cleaning, while the second SIGINT arrives when cleaning may be half
        // done.
        for (const char *format : {"pdf", "csv", "xlsx"}) {
            QTest::addRow("%s: kill -9", format) << QString(format) << "kill";
            QTest::addRow("%s: Ctrl+C twice", format) << QString(format) << "twice";
        }
    }
    void aRunKilledLeavesNoFileOfItsOwn()
    {
        QFETCH(QString, format);
        QFETCH(QString, how);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // The folder is moved into the suite before writeReport, so the long definition is written
        // there and is the only one found, which makes it the default without --report.
        suite->set("reports/folder", QDir(suite->folder()).filePath("reports"));
        // The query counts up to fifty million, giving rows from the start but taking far longer
        // than the test waits. The kill therefore falls in the middle of the writing.
        suite->writeReport(
            "QPA314", "longo", "Longo",
            "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 50000000) "
            "SELECT I AS NUMERO, 'linha ' || I AS TEXTO FROM N");
        const QString out = QDir(outDir).filePath("longo." + format);
        writeFile(out, "old");
        // A temporary folder of its own, told to the host through TMPDIR, can be compared with an
        // empty list; the common one would show files of other programs.
        const QString temporary = QDir(suite->folder()).filePath("tmp");
        QDir().mkpath(temporary);
        HostSetup setup;
        setup.env.insert("TMPDIR", temporary);
        QProcess host;
        // Started without waiting, since the signal must be sent while the host is at work. For
        // the same reason the fixed arguments are written out here instead of coming from
        // rawBatch.
        startHost(host,
                  {"--config", suite->iniPath(), "--run", "QPA31400", "--criteria",
                   criteria("ok.json", "{}"), "--out", out},
                  setup);
        QVERIFY(host.waitForStarted());
        // under way: rows read and written into its files
        QByteArray err;
        QDeadlineTimer deadline(30000);
        // Waits for a progress line, which is proof that rows have been read. The loop also ends
        // after 30 seconds or when the host is gone; the check after it tells these cases apart
        // and shows what stderr had.
        while (!err.contains(" registros") && !deadline.hasExpired() &&
               host.state() == QProcess::Running) {
            // The wait is for the current read channel, which is standard output by default, so it
            // may well run out although stderr has text. The short limit turns the loop into a
            // poll of stderr five times a second.
            host.waitForReadyRead(200);
            err += host.readAllStandardError();
        }
        QVERIFY2(err.contains(" registros"), err.constData());
        const pid_t pid = pid_t(host.processId());
        // processId is 0 for a process that is not running, and kill with 0 would signal the whole
        // process group of the test itself.
        QVERIFY(pid > 0);
        ::kill(pid, how == "kill" ? SIGKILL : SIGINT);
        if (how == "twice") {
            // the second while the first is being handled: the process ends at once
            QTest::qWait(20);
            // The first signal may already have ended the host, and a pid that is gone must not be
            // signalled.
            if (host.state() == QProcess::Running)
                ::kill(pid, SIGINT);
        }
        QVERIFY(host.waitForFinished(30000));
        // Only the old file is there and its text is unchanged, so the new content was never
        // written under the final name. The temporary folder is checked as well, since parts of a
        // report could be kept there.
        QCOMPARE(filesIn(outDir), QStringList{"longo." + format});
        QCOMPARE(readFile(out), QByteArray("old"));
        QCOMPARE(filesIn(temporary), QStringList());
    }

    // A missing or stopped application server is named with its address wherever a run
    // needed it; the start-up load that the screen drops without a word is a warning here.
    void aMissingServerIsNamedWithItsAddress_data()
    {
        // The failure holds @port where the port belongs, because each suite has its own and the
        // rows are built before any suite exists.
        QTest::addColumn<QByteArray>("criteria");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure"); // after "suite-host: FILE: ", empty for none
        QTest::newRow("nothing that needs it") << QByteArray("{}") << 0 << QString();
        // A subgroup list needs the parameters of the start-up load, so it fails later and in
        // another way than the next two: the missing field is named first and the cause, the
        // refused connection on opening, follows in brackets.
        QTest::newRow("a subgroup list")
            << QByteArray(R"({"subgroups": ["0000000101"]})") << 5
            << "cdsParaSupri: campo 'CDGRUPPROD' não encontrado (os sub-grupos vêm dos parâmetros "
               "de compras, que a tela não obteve ao abrir: Não foi possível conectar ao servidor "
               "de aplicação em 127.0.0.1:@port (Qpa31400.rdmRelacFornAF): Conexão recusada.)";
        QTest::newRow("a grouping")
            << QByteArray(R"({"grouping": "0000000001"})") << 5
            << "Não foi possível conectar ao servidor de aplicação em 127.0.0.1:@port "
               "(Qpa31400.rdmRelacFornAF): Conexão recusada.";
        QTest::newRow("an assessment list")
            << QByteArray(R"({"assessments": ["0000000001"]})") << 5
            << "Não foi possível conectar ao servidor de aplicação em 127.0.0.1:@port "
               "(Qpa31400.rdmRelacFornAF): Conexão recusada.";
    }
    void aMissingServerIsNamedWithItsAddress()
    {
        QFETCH(QByteArray, criteria);
        QFETCH(int, status);
        QFETCH(QString, failure);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // Nothing listens on this port because the suite was made without a server, so the
        // connection is refused at once and the test need not wait for a timeout.
        const QString port = suite->value("appserver/port").toString();
        const QString file = this->criteria("servidor.json", criteria);
        // Uses rawBatch because batch would remove the very warning that is compared here.
        const HostRun run =
            rawBatch({"--criteria", file, "--out", QDir(outDir).filePath("servidor.csv")});
        QCOMPARE(run.status, status);
        QString expected = QString("suite-host: aviso: QPA31400: a tela abriu sem a carga "
                                   "inicial, que falhou: Não foi possível conectar ao servidor de "
                                   "aplicação em 127.0.0.1:%1 (Qpa31400.rdmRelacFornAF): Conexão "
                                   "recusada.\n")
                               .arg(port);
        // stderr is the warning alone when the run succeeds, and the warning followed by the
        // failure when it does not. The comparison is exact, so order and number of lines count
        // too.
        if (!failure.isEmpty())
            expected += QString("suite-host: %1: %2\n").arg(file, failure.replace("@port", port));
        QCOMPARE(run.err, expected);
    }

    // With the server there, the start-up load has its parameters and nothing is told.
    void aServerThereGivesNoWarning()
    {
        makeSuite("sqlite", true);
        if (!ready)
            return;
        const QString out = QDir(outDir).filePath("sub.csv");
        // The same subgroup criterion ends with status 5 when no server runs, so success here
        // shows that the start-up load arrived. rawBatch is used so that a warning would be seen.
        const HostRun run = rawBatch(
            {"--criteria", criteria("sub.json", R"({"subgroups": ["0000000101"]})"), "--out", out});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        QVERIFY(QFile::exists(out));
    }

    void anUnknownModuleIsNamed()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // Calls runHost directly because batch and rawBatch always name QPA31400.
        const HostRun run =
            runHost({"--config", suite->iniPath(), "--run", "QPA99999", "--print-criteria"});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err, QString("suite-host: não há o módulo QPA99999 na configuração\n"));
    }

    // A password written in the configuration stops the host, batch or not, before anything
    // opens: the message names the file and the line, never the password.
    void aPasswordLineStopsTheHost_data()
    {
        QTest::addColumn<QStringList>("mode");
        QTest::newRow("unattended") << QStringList{"--run", "QPA31400", "--print-criteria"};
        QTest::newRow("desktop") << QStringList{"--open", "QPA31400"};
    }

    void aPasswordLineStopsTheHost()
    {
        QFETCH(QStringList, mode);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        QFile ini(suite->iniPath());
        QVERIFY(ini.open(QIODevice::Append));
        // The leading line break makes sure the section starts on a line of its own, whatever the
        // file ended with. The spaces around the equals sign are part of the test: the line must
        // be recognised with them.
        ini.write("\n[replica]\nhost=127.0.0.1\npassword = Mariana-1975\n");
        ini.close();
        const int line = int(readFile(suite->iniPath()).count('\n'));
        const HostRun run = runHost(QStringList{"--config", suite->iniPath()} + mode, 60000, true);
        QCOMPARE(run.status, 2);
        const QString told =
            QStringLiteral("suite-host: A configuração da suíte %1 traz uma senha na "
                           "linha %2 (password=). A senha nunca fica nesse arquivo: "
                           "tire a linha e indique password_env (a variável de "
                           "ambiente que a contém) ou password_file (um arquivo que "
                           "só o dono lê)\n")
                .arg(QFileInfo(suite->iniPath()).absoluteFilePath())
                .arg(line);
        // Offscreen, Qt may say a word of its own first.
        QVERIFY2(run.err.endsWith(told), qPrintable(run.err));
        // Checks the whole of stderr and not just the message, as a line printed earlier could
        // give the value away too.
        QVERIFY2(!run.err.contains("Mariana"), qPrintable(run.err));
    }

    void printedDefaultsAreTheScreensAndRunAsTheyAre()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // Printing needs neither criteria nor an output file, and the JSON goes to standard output
        // by itself, so that it can be redirected into a file and used as it is.
        const HostRun printed = batch({"--print-criteria"});
        QCOMPARE(printed.status, 0);
        QVERIFY2(printed.err.isEmpty(), qPrintable(printed.err));
        QJsonParseError error;
        const QJsonObject defaults = QJsonDocument::fromJson(printed.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject expected = QJsonDocument::fromJson(R"({
            "grouping": "", "regions": "all", "branches": "all", "buyers": "all", "suppliers": "all",
            "subgroups": "all", "assessments": "all", "generationFrom": "", "generationTo": "",
            "coincide": true, "conclusionFrom": "", "conclusionTo": "",
            "situations": ["Baixa Parcial", "Baixa Total", "Baixa Manual", "Em Aberto", "Encerrada",
                           "Cancelada", "Em análise", "Aguardando EDI"],
            "sendingTypes": ["Normal", "EDI", "Não envia AF"], "productFrom": "", "productTo": ""})")
                                         .object();
        // Comparing the objects ignores the order of the keys, which QJsonObject does not keep;
        // the order is therefore checked on the printed text.
        QCOMPARE(defaults, expected);
        // in the screen's order, as the file is read
        QVERIFY(printed.out.indexOf("\"grouping\"") < printed.out.indexOf("\"regions\""));
        QVERIFY(printed.out.indexOf("\"situations\"") < printed.out.indexOf("\"productFrom\""));

        const QString fromDefaults = QDir(outDir).filePath("defaults.csv");
        const QString fromNothing = QDir(outDir).filePath("nothing.csv");
        // The printed defaults and an empty object must give the same report, which shows that a
        // key left out means exactly its printed default. Both runs are in one call, so they read
        // the same data.
        const HostRun run =
            batch({"--criteria", criteria("defaults.json", printed.out.toUtf8()), "--out",
                   fromDefaults, "--criteria", criteria("empty.json", "{}"), "--out", fromNothing});
        QCOMPARE(run.status, 0);
        // Guards the comparison after it: two files that were never written would also be equal.
        QVERIFY(!readFile(fromDefaults).isEmpty());
        QCOMPARE(readFile(fromDefaults), readFile(fromNothing));
    }

    void thePerBranchModeFixesItsCriteria()
    {
        // The mode and the branch come in as extra settings, so they are in the configuration
        // before the host reads it.
        makeSuite("sqlite", false, {{"user/per_branch", true}, {"user/branch", "0002"}});
        if (!ready)
            return;
        const HostRun printed = batch({"--print-criteria"});
        QCOMPARE(printed.status, 0);
        const QJsonObject defaults = QJsonDocument::fromJson(printed.out.toUtf8()).object();
        // In this mode the printed branches are the user's own and not "all", so a file made from
        // the printed defaults runs for that user.
        QCOMPARE(defaults.value("branches").toVariant().toStringList(), QStringList{"0002"});
        QCOMPARE(defaults.value("regions").toString(), QString("all"));

        const QString out = QDir(outDir).filePath("own.csv");
        const HostRun own =
            batch({"--criteria", criteria("own.json", R"({"branches": ["0002"]})"), "--out", out});
        QCOMPARE(own.status, 0);
        const QList<QByteArray> lines = readFile(out).split('\n');
        // The header, at least one row and the empty piece after the last line break make three.
        // Fewer would mean that no row is checked by the loop.
        QVERIFY(lines.size() > 2);
        // The code is looked for with its quotes and both separators, so that 0002 inside a longer
        // code or a name does not count. Empty lines are let through because of the piece after
        // the last break.
        for (const QByteArray &line : lines.mid(1))
            QVERIFY2(line.isEmpty() || line.contains(";\"0002\";"), line.constData());

        // Naming the user's own branch is allowed, as the run before shows, but another one is
        // refused as a fault of the file, with status 3, and not silently replaced by the fixed
        // branch.
        const HostRun other =
            batch({"--criteria", criteria("other.json", R"({"branches": ["0003"]})"), "--out",
                   QDir(outDir).filePath("other.csv")});
        QCOMPARE(other.status, 3);
        QVERIFY2(other.err.contains("\"branches\": é fixado pelo modo por filial do usuário"),
                 qPrintable(other.err));
        QVERIFY(!QFile::exists(QDir(outDir).filePath("other.csv")));
    }

    void severalRunsInOneCallEachWriteTheirOwn()
    {
        makeSuite("sqlite", true);
        if (!ready)
            return;
        // Handshakes may already be in the log from the time the server was started and tested, so
        // the count is taken now and only the difference is compared at the end.
        const qsizetype handshakesBefore = server->log().count("handshake");
        const QString all = QDir(outDir).filePath("all.csv");
        const QString refused = QDir(outDir).filePath("refused.pdf");
        const QString open = QDir(outDir).filePath("open.pdf");
        const QString grouped = QDir(outDir).filePath("grouped.csv");
        // The refused run stands second on purpose: the runs after it must still be made. The last
        // one uses the grouping, which needs the server, so the call makes a real use of its
        // connection.
        const HostRun run = batch(
            {"--criteria", criteria("all.json", "{}"), "--out", all, "--criteria",
             criteria("refused.json", R"({"regions": []})"), "--out", refused, "--criteria",
             criteria("open.json", R"({"situations": ["Em Aberto"]})"), "--out", open, "--criteria",
             criteria("grouped.json", R"({"grouping": "0000000001"})"), "--out", grouped});
        // the refused run is told and costs only its own file
        QCOMPARE(run.status, 4);
        // One message for one refused run. The status of the whole call is the refused run's 4,
        // although three files were written.
        QVERIFY2(run.err.contains("refused.json: Região deve ser informada."), qPrintable(run.err));
        QCOMPARE(run.err.count('\n'), 1);
        const QStringList lines = run.out.trimmed().split('\n');
        // The success lines come in the order of the runs, and the refused one has none.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].startsWith(all + ": "));
        QVERIFY(lines[1].startsWith(open + ": "));
        QVERIFY(lines[2].startsWith(grouped + ": "));
        QCOMPARE(filesIn(outDir), (QStringList{"all.csv", "grouped.csv", "open.pdf"}));
        // each run starts from the defaults, whatever the run before it chose
        const qsizetype allRows = readFile(all).count('\n');
        const qsizetype groupedRows = readFile(grouped).count('\n');
        // Both counts include the header, so more than 1 means that the grouping has rows. Fewer
        // than the full report shows that the filter worked, and that the first run's choices did
        // not carry over.
        QVERIFY(groupedRows > 1 && groupedRows < allRows);
        // one connection to the application server for the whole call
        QCOMPARE(server->log().count("handshake") - handshakesBefore, 1);
    }

    void aReportThatCannotBeMadeFailsWithItsReason_data()
    {
        // The first column says which report folder the suite gets. "shipped" leaves the setting
        // alone, and "empty" points it to a folder where no definition is written.
        QTest::addColumn<QString>("reports");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("message");
        QTest::newRow("no definition")
            << "empty"
            << "x.pdf"
            << "O arquivo contendo a definição do relatório de código 'QPA314' não foi encontrado";
        QTest::newRow("a query the database refuses")
            << "broken"
            << "x.csv"
            << "quebrado.json: \"query\" não pôde ser preparada: no such table: NO_SUCH_TABLE";
        QTest::newRow("a misspelt key of the definition")
            << "misspelt"
            << "x.xlsx"
            << "errado.json (linha 2, coluna 31): layout.columns[0].widht é uma chave desconhecida";
        // The folder is missing, not the report. It must be told by name and must not be created
        // by the host, which would hide a mistyped path.
        QTest::newRow("a folder that is not there") << "shipped"
                                                    << "missing/x.csv"
                                                    << "missing/x.csv";
    }
    void aReportThatCannotBeMadeFailsWithItsReason()
    {
        QFETCH(QString, reports);
        QFETCH(QString, out);
        QFETCH(QString, message);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        if (reports != "shipped") {
            suite->set("reports/folder", QDir(suite->folder()).filePath("reports"));
            if (reports == "broken")
                suite->writeReport("QPA314", "quebrado", "Quebrado", "SELECT X FROM NO_SUCH_TABLE");
            if (reports == "misspelt") {
                // Written by hand because the definition needs a layout with a wrong key, while
                // writeReport is given only names and a query. The folder is named after the
                // report's code, where definitions are looked up.
                const QString folder = QDir(suite->reportFolder()).filePath("QPA314");
                QDir().mkpath(folder);
                writeFile(QDir(folder).filePath("errado.json"),
                          "{\"title\": \"Errado\", \"query\": \"SELECT 1 AS A\", \"layout\":\n"
                          "  {\"columns\": [{\"field\": \"A\", \"widht\": 3}]}}");
            }
        }
        const HostRun run =
            batch({"--criteria", criteria("ok.json", "{}"), "--out", QDir(outDir).filePath(out)});
        QCOMPARE(run.status, 5);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // outDir itself is empty in all four rows, so a failure before or during the query leaves
        // not even a file of zero bytes.
        QCOMPARE(filesIn(outDir), QStringList());
    }

    void aLongRunTellsItsProgressAndAnInterruptLeavesNoFile()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // far more rows than the run gets through before the signal comes
        suite->set("reports/folder", QDir(suite->folder()).filePath("reports"));
        // Rows come at once and go on for far longer than the test lasts, so there is progress to
        // tell and the signal falls in the middle of the first run.
        suite->writeReport(
            "QPA314", "longo", "Longo",
            "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 50000000) "
            "SELECT I AS NUMERO, 'linha ' || I AS TEXTO FROM N");
        const QString out = QDir(outDir).filePath("longo.pdf");
        QProcess host;
        // The second run is there to show that an interrupt ends the whole call: next.csv must not
        // appear.
        host.start(QDir(testsupport::buildDir()).filePath("bin/suite-host"),
                   {"--config", suite->iniPath(), "--run", "QPA31400", "--criteria",
                    criteria("ok.json", "{}"), "--out", out, "--criteria",
                    criteria("next.json", "{}"), "--out", QDir(outDir).filePath("next.csv")});
        QVERIFY(host.waitForStarted());
        // the progress of the run on stderr, the rows and pages so far
        QByteArray err;
        // The output path is escaped because its dots and slashes are no pattern. A match needs
        // the complete line, up to its break, with rows and pages: "12.000 registros, 240
        // páginas...". Half a line read from the pipe does not match and the loop goes on.
        const QRegularExpression progress(QRegularExpression::escape(out) +
                                          ": ([\\d.]+) registros?, ([\\d.]+) páginas?\\.\\.\\.\n");
        QDeadlineTimer deadline(30000);
        while (!progress.match(QString::fromUtf8(err)).hasMatch() && !deadline.hasExpired() &&
               host.state() == QProcess::Running) {
            host.waitForReadyRead(200);
            err += host.readAllStandardError();
        }
        const QRegularExpressionMatch told = progress.match(QString::fromUtf8(err));
        QVERIFY2(told.hasMatch(), err.constData());
        // The dots are thousands marks and have to go before the conversion, or "12.000" would not
        // be read as a whole number.
        QVERIFY(told.captured(1).remove('.').toLongLong() > 0);
        QVERIFY(told.captured(2).remove('.').toInt() > 0);

        ::kill(pid_t(host.processId()), SIGINT);
        QVERIFY(host.waitForFinished(60000));
        // Adds what the host wrote between the last read and its end, which includes the message
        // about the interrupt.
        err += host.readAllStandardError();
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        // 130 is 128 plus 2, the number of SIGINT, as shells report it. The exit is nevertheless a
        // normal one: the host caught the signal, cleaned up and chose this status.
        QCOMPARE(host.exitCode(), 130);
        QVERIFY2(err.contains("ok.json: interrompido"), err.constData());
        QVERIFY(host.readAllStandardOutput().isEmpty());
        // neither the file under way, nor a part of it, nor the next run's
        QCOMPARE(filesIn(outDir), QStringList());
    }

    // Ctrl+C reaches the database too: a statement that has given no row yet stops at once
    // on every backend, the call ends with 130, and the server runs nothing of it any more.
    void anInterruptStopsAQueryBeforeItsFirstRow_data()
    {
        QTest::addColumn<QString>("backend");
        for (const char *backend : {"sqlite", "postgres", "firebird"})
            QTest::newRow(backend) << QString(backend);
    }
    void anInterruptStopsAQueryBeforeItsFirstRow()
    {
        QFETCH(QString, backend);
        makeSuite(backend, false);
        if (!ready)
            return;
        // Process number and backend make the marker differ between test programs that run side by
        // side on one database server, so only this run's statement is counted.
        const QString marker =
            QString("interromper-%1-%2").arg(QCoreApplication::applicationPid()).arg(backend);
        suite->set("reports/folder", QDir(suite->folder()).filePath("reports"));
        // The query gives no first row for many minutes, so the host cannot stop between two rows;
        // the interrupt has to reach the statement inside the database.
        suite->writeReport("QPA314", "conta", "Conta",
                           testsupport::queryWithoutFirstRow(backend, marker));
        const QString out = QDir(outDir).filePath("conta.csv");
        QProcess host;
        HostSetup setup;
        // libpq takes the application name of a connection from this variable, so the PostgreSQL
        // server can list the host's statement under the marker.
        setup.env.insert("PGAPPNAME", marker);
        startHost(host,
                  {"--config", suite->iniPath(), "--run", "QPA31400", "--criteria",
                   criteria("ok.json", "{}"), "--out", out},
                  setup);
        QVERIFY(host.waitForStarted());
        // inside the statement: the server shows it running (SQLite cannot tell)
        QDeadlineTimer deadline(30000);
        // SQLite runs inside the host and has no server to ask, so a fixed wait has to do. For the
        // others the server is asked ten times a second until it shows the statement, for at most
        // 30 seconds.
        if (backend == "sqlite")
            QTest::qWait(1500);
        else
            while (testsupport::statementsRunning(backend, marker) < 1 && !deadline.hasExpired())
                QTest::qWait(100);
        // A host that has ended by now had a query that failed or was too quick, and the interrupt
        // would then prove nothing.
        QVERIFY(host.state() == QProcess::Running);
        if (backend != "sqlite")
            QVERIFY(testsupport::statementsRunning(backend, marker) >= 1);
        QElapsedTimer stopping;
        stopping.start();
        ::kill(pid_t(host.processId()), SIGINT);
        // the statement alone would run for many minutes
        QVERIFY(host.waitForFinished(20000));
        QVERIFY2(stopping.elapsed() < 20000, qPrintable(QString::number(stopping.elapsed())));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 130);
        const QByteArray err = host.readAllStandardError();
        QVERIFY2(err.contains("ok.json: interrompido"), err.constData());
        QCOMPARE(filesIn(outDir), QStringList());
        // The end of the client is not enough: a server may go on with a statement after its
        // client has left. The count must be back to 0 once the host has ended.
        if (backend != "sqlite")
            QCOMPARE(testsupport::statementsRunning(backend, marker), 0);
    }

    void aTitleGivenIsTheOneSaveAsPrints()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        const QString out = QDir(outDir).filePath("sudeste.pdf");
        const HostRun run =
            batch({"--criteria", criteria("sudeste.json", R"({"regions": ["002"]})"), "--out", out,
                   "--title", "Fornecedores da Região Sudeste"});
        QCOMPARE(run.status, 0);
        const QString text = pdfText(out);
        QVERIFY2(text.contains("Fornecedores da Região Sudeste"), qPrintable(text.left(400)));
        // The given title has to replace the definition's own and not merely stand beside it.
        QVERIFY(!text.contains("Relação de Fornecedores por AF"));
    }

    // The AF report of the large demo data, unattended as a spreadsheet: every row of the
    // CSV and of the XLSX names its supplier by code, name and CNPJ/CPF, codes with their
    // zeros.
    void everyExportedRowOfTheLargeAfReportNamesItsSupplier()
    {
        makeSuite("large", false);
        if (!ready)
            return;
        const QString csv = QDir(outDir).filePath("af.csv");
        const QString xlsx = QDir(outDir).filePath("af.xlsx");
        const QString all = criteria("all.json", "{}");
        // One criteria file serves both runs. Reading it twice is allowed; only an output may not
        // be shared.
        const HostRun run =
            batch({"--criteria", all, "--out", csv, "--criteria", all, "--out", xlsx});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QCOMPARE(run.out, QString("%1: 20.000 registros\n%2: 20.000 registros\n").arg(csv, xlsx));

        // mid(3) leaves out the three bytes before the first header cell, the length of a UTF-8
        // byte-order mark. Had they been missing, the header check below would fail, as the text
        // would start in the middle of the first cell.
        const QList<QByteArray> lines = readFile(csv).mid(3).split('\n');
        QVERIFY(lines.first().startsWith(
            "\"Código do fornecedor\";\"Fornecedor\";\"CNPJ/CPF\";\"AF\";"));
        int rows = 0;
        // Three cells name the supplier: a code of 21 digits, a name that is not empty, and either
        // a CNPJ such as 12.345.678/0001-90 or a CPF such as 123.456.789-01. The AF number of ten
        // digits follows, so a shifted column is noticed. The fixed lengths fail if leading zeros
        // are lost.
        const QRegularExpression named("^\"\\d{21}\";\"[^\"]+\";\"(\\d{2}\\.\\d{3}\\.\\d{3}/"
                                       "\\d{4}-\\d{2}|\\d{3}\\.\\d{3}\\.\\d{3}-\\d{2})\";"
                                       "\"\\d{10}\";");
        for (const QByteArray &line : lines.mid(1)) {
            if (line.isEmpty())
                continue;
            ++rows;
            QVERIFY2(named.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        }
        // The count makes sure that the loop has seen all rows; with none at all it would have
        // found nothing to object to.
        QCOMPARE(rows, 20000);

        // the first sheet: each row's first three cells are the supplier's texts
        const QByteArray sheet = xlsxParts(xlsx).value("xl/worksheets/sheet1.xml");
        // The lazy match ends each row at its own closing tag. The sheet has no line for each row,
        // so the XML has to be taken apart this way rather than by splitting.
        const QRegularExpression row("<row r=\"(\\d+)\"[^>]*>(.*?)</row>");
        // Codes must be stored as inline text: a numeric cell would drop the zeros in front. The
        // third cell takes 14 to 18 characters, the length of a formatted CPF and of a formatted
        // CNPJ.
        const QRegularExpression supplier(
            "^<c r=\"A\\d+\" t=\"inlineStr\"><is><t>\\d{21}</t></is></c><c r=\"B\\d+\" "
            "t=\"inlineStr\"><is><t>[^<]+</t></is></c><c r=\"C\\d+\" "
            "t=\"inlineStr\"><is><t>[0-9./-]{14,18}</t>");
        int sheetRows = 0;
        for (auto it = row.globalMatch(QString::fromUtf8(sheet)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Row 1 is the header and has titles where the pattern wants codes.
            if (m.captured(1) == "1")
                continue;
            ++sheetRows;
            QVERIFY2(supplier.match(m.captured(2)).hasMatch(), qPrintable(m.captured(2).left(300)));
        }
        QCOMPARE(sheetRows, 20000);
    }

    // A report made again from its own PDF or XLSX, with no other input, is the first one:
    // the same choices through the same screen and the same definition.
    void aReportRunsAgainFromItsOwnFile_data()
    {
        QTest::addColumn<QString>("report");
        QTest::addColumn<bool>("withServer");
        QTest::addColumn<QByteArray>("criteria");
        // The choices cover the kinds of criteria a file has to carry: lists of codes, boxes,
        // dates with a flag, a product range and those that need the server. Dates are written as
        // DD/MM/YYYY because the attachment is compared with these very texts.
        struct Choice
        {
            const char *name;
            bool server;
            QByteArray criteria;
        };
        const QList<Choice> choices = {
            {"defaults", false, "{}"},
            {"a region and two situations", false,
             R"({"regions": ["002"], "situations": ["Baixa Total", "Em Aberto"],
                 "sendingTypes": ["Normal", "EDI"]})"},
            {"suppliers and a generation period", false,
             R"({"suppliers": ["000000000000000000003", "000000000000000000010"],
                 "generationFrom": "10/01/2024", "generationTo": "31/03/2024", "coincide": false})"},
            {"grouping and product range", true,
             R"({"grouping": "0000000001", "productFrom": "01.01.0001", "productTo": "01.04.0001"})"},
            {"subgroups and assessments", true,
             R"({"subgroups": ["0000000101", "0000000104"], "assessments": ["0000000006", "0000000011"],
                 "conclusionFrom": "01/02/2024", "conclusionTo": "31/12/2024"})"},
        };
        // Two definitions and five choices make ten rows. The definition is named by its file name
        // without the ending, which the checks on the files' properties complete with .json.
        for (const char *report : {"fornecedores_af", "resumo_situacao"})
            for (const Choice &c : choices)
                QTest::addRow("%s: %s", report, c.name) << report << c.server << c.criteria;
    }
    void aReportRunsAgainFromItsOwnFile()
    {
        QFETCH(QString, report);
        QFETCH(bool, withServer);
        QFETCH(QByteArray, criteria);
        makeSuite("sqlite", withServer);
        if (!ready)
            return;
        const auto out = [this](const QString &name) { return QDir(outDir).filePath(name); };
        const QString file = this->criteria("criteria.json", criteria);
        // The PDF and the XLSX are the files to start from. The CSV carries no criteria and serves
        // as the measure for the later runs.
        const HostRun first = batch(
            {"--report", report, "--criteria", file, "--out", out("first.pdf"), "--criteria", file,
             "--out", out("first.xlsx"), "--criteria", file, "--out", out("first.csv")});
        QVERIFY2(first.status == 0, qPrintable(first.err));

        // the PDF's attachment is the criteria file --print-criteria writes, with these choices
        const HostRun printed = batch({"--print-criteria"});
        QCOMPARE(printed.status, 0);
        // What the attachment should hold is the printed defaults with the given keys laid over
        // them, so keys the criteria file left out must appear with their default values.
        QJsonObject expected = QJsonDocument::fromJson(printed.out.toUtf8()).object();
        const QJsonObject given = QJsonDocument::fromJson(criteria).object();
        for (auto it = given.begin(); it != given.end(); ++it)
            expected.insert(it.key(), it.value());
        const QString attached =
            output("qpdf", {"--show-attachment=criterios.json", out("first.pdf")});
        QJsonParseError error;
        QCOMPARE(QJsonDocument::fromJson(attached.toUtf8(), &error).object(), expected);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The object comparison cannot see the order, so the keys are also compared as the texts
        // list them.
        QCOMPARE(keysInOrder(attached), keysInOrder(printed.out));
        // and the file tells where it comes from
        const QString info = output("pdfinfo", {"-custom", out("first.pdf")});
        QVERIFY2(info.contains(QRegularExpression("Module:\\s+QPA31400\\n")), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression("Report:\\s+QPA314\\n")), qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression("Definition:\\s+" + report + "\\.json\\n")),
                 qPrintable(info));
        // qpdf finds the attachment by its key; this second tool shows that it is also in the list
        // a PDF viewer would offer.
        QVERIFY2(output("pdfdetach", {"-list", out("first.pdf")}).contains("1: criterios.json"),
                 "viewers list no attachment");
        const QString properties =
            output("unzip", {"-p", out("first.xlsx"), "docProps/custom.xml"});
        // The spreadsheet keeps its origin in the custom document properties, where the definition
        // is stored as text under its name with the ending.
        QVERIFY2(properties.contains("name=\"Definition\"><vt:lpwstr>" + report + ".json<"),
                 qPrintable(properties));

        // no --report: the definition comes from the file too
        const HostRun again =
            batch({"--criteria-from", out("first.pdf"), "--out", out("pdf.pdf"), "--criteria-from",
                   out("first.pdf"), "--out", out("pdf.csv"), "--criteria-from", out("first.xlsx"),
                   "--out", out("xlsx.xlsx"), "--criteria-from", out("first.xlsx"), "--out",
                   out("xlsx.csv")});
        QVERIFY2(again.status == 0, qPrintable(again.err));
        QVERIFY2(again.err.isEmpty(), qPrintable(again.err));
        // The reference must have at least one row besides its header, or equal files would prove
        // little.
        const QByteArray csv = readFile(out("first.csv"));
        QVERIFY(csv.count('\n') > 1);
        // Each source is used for a CSV as well as for its own format. The CSV is compared byte by
        // byte, which a PDF or XLSX with its times does not allow.
        QCOMPARE(readFile(out("pdf.csv")), csv);
        QCOMPARE(readFile(out("xlsx.csv")), csv);
        QCOMPARE(pdfText(out("pdf.pdf")), pdfText(out("first.pdf")));
        QCOMPARE(xlsxParts(out("xlsx.xlsx")), xlsxParts(out("first.xlsx")));
        // a file made again carries the same criteria on
        QCOMPARE(output("qpdf", {"--show-attachment=criterios.json", out("pdf.pdf")}), attached);
    }

    void aFileWithoutItsCriteriaOrOfAnotherScreenIsRefused_data()
    {
        // The damage is written as the format, a colon and what is done to the file. The part
        // before the colon becomes the file's ending, and the whole text selects the branch in the
        // test body.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("a PDF without the attachment")
            << "pdf: attachment removed"
            << "não traz os critérios com que foi emitido (não há o anexo criterios.json)";
        QTest::newRow("a PDF of another screen")
            << "pdf: another screen"
            << "é um relatório da tela QPA99999; os seus critérios não "
               "servem para QPA31400";
        QTest::newRow("a PDF cut short") << "pdf: cut"
                                         << "o PDF está incompleto (o arquivo foi cortado)";
        QTest::newRow("a PDF whose attachment was changed")
            << "pdf: attachment changed"
            << "o anexo criterios.json está danificado";
        QTest::newRow("an XLSX of another screen")
            << "xlsx: another screen"
            << "é um relatório da tela QPA99999; os seus critérios não "
               "servem para QPA31400";
        QTest::newRow("an XLSX without the sheet")
            << "xlsx: no sheet"
            << "não traz os critérios com que foi emitido (não há a planilha \"Critérios\")";
        QTest::newRow("an XLSX cut short")
            << "xlsx: cut"
            << "a pasta de trabalho XLSX está incompleta ou danificada";
        QTest::newRow("a CSV report") << "csv"
                                      << "não é um relatório PDF nem XLSX";
        QTest::newRow("no file") << "missing"
                                 << "não foi possível ler";
        QTest::newRow("a supplier removed since")
            << "pdf: supplier removed"
            << "\"suppliers\": não há fornecedor 000000000000000000010 na consulta da tela";
    }
    void aFileWithoutItsCriteriaOrOfAnotherScreenIsRefused()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // "pdf: cut" gives pdf, while "csv" and "missing" have no colon and give themselves.
        const QString kind = damage.section(':', 0, 0);
        const QString made = QDir(suite->folder()).filePath("made." + kind);
        const HostRun first =
            batch({"--criteria",
                   criteria("c.json",
                            R"({"suppliers": ["000000000000000000003", "000000000000000000010"]})"),
                   "--out", made});
        // For "missing" the output would end in .missing, which is no known format, so that first
        // call is refused and no file is made. The other rows need a sound report to start from.
        QVERIFY2(first.status == 0 || damage == "missing", qPrintable(first.err));
        QByteArray bytes = readFile(made);
        const QString file = QDir(suite->folder()).filePath("report." + kind);
        // qpdf writes a new file with the attachment taken out, so the rest remains a valid PDF
        // and only the criteria are missing.
        if (damage == "pdf: attachment removed") {
            QVERIFY(!output("qpdf", {"--remove-attachment=criterios.json", made, file})
                         .contains("failed"));
        } else if (damage == "pdf: another screen") {
            // the screen's code in the document's information, as a text string of the same length
            const auto hex = [](const char *code) {
                // PDF text strings can be written as UTF-16 in hexadecimal, high byte first after
                // the mark FEFF: "Q" is 0051. The two codes have eight letters each, so both give
                // 32 digits and the byte offsets in the PDF's cross-reference table stay right.
                QByteArray utf16;
                for (const char c : QByteArray(code))
                    utf16 += QByteArray(1, '\0') + c;
                return utf16.toHex().toUpper();
            };
            // Replacing something that is not there changes nothing, so the text is looked for
            // first; otherwise the test would go on with an unchanged file.
            QVERIFY(bytes.contains("/Module <FEFF" + hex("QPA31400") + ">"));
            bytes.replace("/Module <FEFF" + hex("QPA31400") + ">",
                          "/Module <FEFF" + hex("QPA99999") + ">");
            writeFile(file, bytes);
        } else if (damage == "pdf: attachment changed") {
            // Finds the first stream after the attachment's dictionary. "stream\n" has 7 bytes, so
            // 12 further on is the sixth byte of the data. An exclusive or with a value other than
            // zero is sure to change that byte and keeps the length.
            const qsizetype at = bytes.indexOf("stream\n", bytes.indexOf("/Type /EmbeddedFile"));
            QVERIFY(at > 0);
            bytes[at + 12] = char(bytes[at + 12] ^ 0x55);
            writeFile(file, bytes);
        } else if (damage == "xlsx: no sheet" || damage == "xlsx: another screen") {
            // a spreadsheet written without the criteria, or with another screen's
            ReportOrigin origin;
            if (damage == "xlsx: another screen")
                origin = {"QPA99999", "QPA999", "outro.json", QDateTime::currentDateTime(),
                          "{}",       {}};
            testsupport::writeWorkbook(file, origin);
        }
        // A separate chain, because cutting works alike for both formats and is chosen by the end
        // of the text. Half of the file lacks what both formats keep at their end: the PDF's
        // trailer and the ZIP archive's directory.
        if (damage.endsWith(": cut")) {
            writeFile(file, bytes.left(bytes.size() / 2));
        } else if (damage == "pdf: supplier removed") {
            QFile::rename(made, file);
            // The supplier is deleted after the report was made with it. The file is sound and its
            // criteria can be read, but a code in them is no longer in the lookup, so it is told
            // like the same fault in a criteria file.
            const QString error = testsupport::execOnSqlite(
                QDir(suite->folder()).filePath("suite.sqlite"),
                "DELETE FROM FORNECEDOR WHERE CDFORNECED = '000000000000000000010'");
            QVERIFY2(error.isEmpty(), qPrintable(error));
        } else if (damage == "csv") {
            QFile::rename(made, file);
        }
        // Takes the sound report away, so that the host can work only with the damaged one. Where
        // it was renamed there is nothing to remove, and that does no harm.
        QFile::remove(made);
        const HostRun run =
            batch({"--criteria-from", file, "--out", QDir(outDir).filePath("x.csv")});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.startsWith(QString("suite-host: %1: %2").arg(file, message)),
                 qPrintable(run.err));
        QCOMPARE(run.err.count('\n'), 1);
        QCOMPARE(filesIn(outDir), QStringList());
    }

    // Each run from a report takes that report's definition, unless --report says another;
    // a definition that is no longer there is named.
    void aRunFromAReportTakesItsDefinition()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        const QString reports = QDir(suite->folder()).filePath("reports");
        QDir(reports).mkpath("QPA314");
        // The definitions are copied because one of them is deleted further down, which must not
        // touch the source tree.
        for (const char *name : {"fornecedores_af.json", "resumo_situacao.json"})
            QVERIFY(QFile::copy(
                QDir(testsupport::sourceDir()).filePath(QString("reports/QPA314/") + name),
                QDir(reports).filePath(QString("QPA314/") + name)));
        suite->set("reports/folder", reports);
        const QString summary = QDir(suite->folder()).filePath("resumo.pdf");
        const QString none = criteria("none.json", "{}");
        QCOMPARE(
            batch({"--report", "resumo_situacao", "--criteria", none, "--out", summary}).status, 0);
        const auto header = [this](const QString &name) {
            return readFile(QDir(outDir).filePath(name)).split('\n').first();
        };

        // a run from the summary and a plain one after it: each its own definition
        const HostRun mixed =
            batch({"--criteria-from", summary, "--out", QDir(outDir).filePath("1.csv"),
                   "--criteria", none, "--out", QDir(outDir).filePath("2.csv")});
        QVERIFY2(mixed.status == 0, qPrintable(mixed.err));
        // This column title is in the summary and not in the first definition, so it tells which
        // of the two was used.
        QVERIFY2(header("1.csv").contains("Valor em aberto"), header("1.csv").constData());
        QVERIFY2(!header("2.csv").contains("Valor em aberto"), header("2.csv").constData());

        QVERIFY(QFile::remove(QDir(reports).filePath("QPA314/resumo_situacao.json")));
        const HostRun gone =
            batch({"--criteria-from", summary, "--out", QDir(outDir).filePath("3.csv")});
        // With its definition gone the report is refused as a source of criteria, with status 3.
        // Falling back on the default would give a different report without a word.
        QCOMPARE(gone.status, 3);
        QCOMPARE(gone.err, QString("suite-host: %1: a definição resumo_situacao.json com que o "
                                   "relatório foi emitido não está mais entre as do relatório "
                                   "QPA314; escolha uma com --report\n")
                               .arg(summary));
        QVERIFY(!QFile::exists(QDir(outDir).filePath("3.csv")));
        const HostRun chosen =
            batch({"--criteria-from", summary, "--out", QDir(outDir).filePath("3.csv"), "--report",
                   "fornecedores_af"});
        QVERIFY2(chosen.status == 0, qPrintable(chosen.err));
        // An explicit --report wins over the definition named in the file, so the criteria stay
        // usable after the definition has gone. The header equals that of the plain run because
        // fornecedores_af is the default.
        QCOMPARE(header("3.csv"), header("2.csv"));
    }

    void aBadFileAmongSeveralStopsTheCallBeforeAnyOutput()
    {
        makeSuite("sqlite", false);
        if (!ready)
            return;
        // The first run has nothing wrong with it and would have been written if the files were
        // read one by one. All of them have to be read and checked before the first output, unlike
        // choices the screen refuses, which cost only their own run.
        const HostRun run =
            batch({"--criteria", criteria("1.json", "{}"), "--out", QDir(outDir).filePath("1.csv"),
                   "--criteria", criteria("2.json", R"({"regoins": "all"})"), "--out",
                   QDir(outDir).filePath("2.csv")});
        QCOMPARE(run.status, 3);
        QVERIFY2(run.err.contains("2.json, linha 1, coluna 2: \"regoins\": chave desconhecida"),
                 qPrintable(run.err));
        QCOMPARE(filesIn(outDir), QStringList());
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the code that moc generates must be
// included here, below the class, for the test slots to be found.
QPA_GUI_TEST_MAIN(tst_Batch)
#include "tst_batch.moc"
