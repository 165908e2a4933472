/*
 * Runs a module's report once per criteria file with nobody at the screen, and turns what goes
 * wrong into an exit status. run() checks the command line, then a Session loads the module,
 * checks the criteria files, opens the screen and makes the runs one after another on that same
 * screen. Trouble travels as a thrown Failure: before the first run it ends the call, inside a run
 * it is told and the next run goes on, unless it was an interruption. Two atomics link the signal
 * handler to the rest, one read by Session, the other handed to the report engine.
 */
#include "batchrun.h"

#include "moduleloader.h"
#include "platform/core/events.h"
#include "platform/core/sysutils.h"
#include "platform/core/wording.h"
#include "platform/report/outputformat.h"
#include "platform/reportui/batchcriteria.h"
#include "platform/reportui/dadosgerrel.h"
#include "platform/reportui/originreader.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/scriptedinteraction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace batch {

namespace {

// The number of the signal that arrived. No signal has the number 0, so 0 stands for "none yet".
std::atomic<int> stopSignal{0};
// What the report engine watches; set from the signal handler, so lock-free.
std::atomic_bool cancelRun{false};
// An atomic with a hidden lock could deadlock if the signal arrived while the interrupted code
// held that lock.
static_assert(std::atomic_bool::is_always_lock_free);

// Does two stores and no more, since little else may be called from a signal handler. Telling the
// user and removing the file wait for runOne().
extern "C" void onStopSignal(int signal)
{
    // Stored first, so whoever sees cancelRun set also finds stopped() true.
    stopSignal.store(signal);
    cancelRun.store(true);
}

// A second Ctrl+C ends the process at once, as it would without us.
void catchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    // The default action comes back as the handler is entered, and for that signal only: after a
    // SIGINT, a first SIGTERM is still caught.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopped()
{
    return stopSignal.load() != 0;
}

void tell(const QString &line)
{
    std::fprintf(stderr, "suite-host: %s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

// "1.234 registros, 1 página": the pages only where there are any.
QString madeText(qint64 rows, int pages)
{
    QString text = wording::counted(rows, u"registro", u"registros");
    if (pages > 0)
        text += QStringLiteral(", ") + wording::counted(pages, u"página", u"páginas");
    return text;
}

// Rows read and pages made, on stderr while a run lasts: in place on a terminal, else a
// line now and then for a log.
class ProgressLine
{
public:
    explicit ProgressLine(const QString &output)
        : m_output(output), m_terminal(::isatty(STDERR_FILENO) == 1)
    {
        // Times count from here, so the object is made just before the save starts.
        m_clock.start();
    }
    // Takes the line in place away, so what follows starts on a clean line.
    void finish()
    {
        // Back to column 0 and erase to the end of the line, only if a line was drawn there: a log
        // gets no escape codes. The flag makes a second call harmless, and runOne() does call it
        // twice.
        if (m_shownInPlace)
            std::fputs("\r\033[K", stderr);
        m_shownInPlace = false;
    }

    void operator()(const ReportProgress &p)
    {
        const qint64 now = m_clock.elapsed();
        // On a terminal, calls at 400, 600, 700 and 900 ms show two lines: 400 is before the first
        // 500, 600 is shown, 700 comes only 100 ms later and is dropped, 900 is 300 ms later and
        // is shown.
        const qint64 first = m_terminal ? 500 : 2000;
        const qint64 every = m_terminal ? 250 : 5000;
        // While m_last is -1 nothing has been shown, so only the first threshold counts.
        if (now < first || (m_last >= 0 && now - m_last < every))
            return;
        m_last = now;
        const QString text = QStringLiteral("%1: %2").arg(m_output, madeText(p.rows, p.pages));
        if (m_terminal) {
            // No newline: the text stays on the line that the next call rewrites and finish()
            // clears.
            std::fprintf(stderr, "\r\033[Ksuite-host: %s...", text.toUtf8().constData());
            m_shownInPlace = true;
        } else {
            std::fprintf(stderr, "suite-host: %s...\n", text.toUtf8().constData());
        }
        std::fflush(stderr);
    }

private:
    QString m_output;
    bool m_terminal;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    bool m_shownInPlace = false;
};

// What ends a run or the whole call: the message for stderr and the exit status. It has no base
// class, so the handlers for Exception and std::exception here let it through to run().
struct Failure
{
    Status status;
    QString message;
};

QString shownErrors(const vcl::ScriptedInteraction &script)
{
    return script.errorTexts().join(QStringLiteral(" "));
}

// The value given for run i: the only one for every run, or one per run.
QString perRun(const QStringList &values, int i)
{
    if (values.isEmpty())
        return QString();
    // value(i) gives an empty string past the end, which callers take as "not given".
    // checkOptions() has already made sure that a longer list has one entry per run.
    return values.size() == 1 ? values.first() : values.value(i);
}

// Checks what the command line alone can tell, before any module is loaded. The first mistake
// found is thrown as Usage.
void checkOptions(const Options &o)
{
    if (o.module.isEmpty())
        throw Failure{Usage, QStringLiteral("--run não indica o módulo")};
    // Printing the defaults needs only the module, so the pairing rules below do not apply.
    if (o.printCriteria)
        return;
    if (o.criteria.isEmpty())
        throw Failure{Usage, QStringLiteral("--run pede --criteria ARQUIVO e --out ARQUIVO para "
                                            "cada emissão (ou --criteria-from RELATÓRIO no lugar "
                                            "de --criteria)")};
    // Criteria and outputs are paired by position, so the counts must agree. The message names the
    // option really used: with 2 of 2 from reports it says "--criteria-from", with 1 of 2 it names
    // both.
    if (o.criteria.size() != o.outputs.size())
        throw Failure{
            Usage,
            QStringLiteral("%1 %2 e %3 --out: cada arquivo de critérios pede o seu arquivo emitido")
                .arg(o.criteria.size())
                .arg(o.fromReports.isEmpty()                     ? "--criteria"
                     : o.fromReports.size() == o.criteria.size() ? "--criteria-from"
                                                                 : "--criteria/--criteria-from")
                .arg(o.outputs.size())};
    // For three runs, 0, 1 or 3 titles are accepted; 2 would leave a run without one.
    for (const auto &[values, name] :
         {std::pair{&o.reports, "--report"}, std::pair{&o.titles, "--title"}})
        if (values->size() > 1 && values->size() != o.criteria.size())
            throw Failure{
                Usage,
                QStringLiteral(
                    "%1 informado %2 vezes para %3 emissões: informe uma vez, ou uma por emissão")
                    .arg(QLatin1String(name))
                    .arg(values->size())
                    .arg(o.criteria.size())};
    // Compared as absolute paths, so that in /tmp "a.pdf" and "/tmp/a.pdf" count as one file. The
    // inputs are collected first, so an output is held against the criteria of later runs too.
    QSet<QString> inputs, outputs;
    for (const QString &c : o.criteria)
        inputs.insert(QFileInfo(c).absoluteFilePath());
    for (const QString &out : o.outputs) {
        const QString path = QFileInfo(out).absoluteFilePath();
        if (!OutputFormats::byExtension(QFileInfo(out).suffix()))
            throw Failure{Usage,
                          QStringLiteral("%1: o formato vem da extensão do arquivo, uma de %2")
                              .arg(out, OutputFormats::extensions().join(QStringLiteral(", ")))};
        if (outputs.contains(path))
            throw Failure{Usage, QStringLiteral("%1: arquivo de duas emissões").arg(out)};
        // Otherwise a run would write over criteria, or over the very report it is repeating.
        if (inputs.contains(path))
            throw Failure{Usage,
                          QStringLiteral("%1: é um arquivo de critérios desta chamada").arg(out)};
        outputs.insert(path);
    }
}

// Picks the report definition as cbbReportNames offers it: by its title or its file name,
// with or without ".json".
void chooseReport(TfrmDadosGerRel *screen, const QString &report)
{
    // No name keeps the choice the list already has; runOne() relies on this after it restores
    // m_chosen.
    if (report.isEmpty())
        return;
    TComboBox *names = screen->cbbReportNames;
    QStringList offered;
    for (int i = 0; i < names->count(); ++i) {
        const QFileInfo file(names->itemData(i).toString());
        // Case is ignored and the first match in list order wins. A file "vendas.json" answers to
        // "Vendas", to "VENDAS.JSON" and to its title.
        if (names->itemText(i).compare(report, Qt::CaseInsensitive) == 0 ||
            file.fileName().compare(report, Qt::CaseInsensitive) == 0 ||
            file.completeBaseName().compare(report, Qt::CaseInsensitive) == 0) {
            names->SetItemIndex(i);
            return;
        }
        offered << QStringLiteral("\"%1\" (%2)").arg(names->itemText(i), file.fileName());
    }
    throw Failure{Usage,
                  QStringLiteral("--report \"%1\": o relatório %2 não tem essa definição; tem %3")
                      .arg(report, screen->ReportCode(),
                           offered.isEmpty() ? QStringLiteral("nenhuma")
                                             : offered.join(QStringLiteral(", ")))};
}

// One call from loading the module to finalizing it. The destructor closes everything, so a
// Failure thrown halfway through run() cleans up as a normal end does. It keeps only a reference
// to the options, which must outlive it.
class Session
{
public:
    explicit Session(const Options &options) : m_options(options) {}
    ~Session() { close(); }

    int run()
    {
        // Comes first because checking the files needs the module's m_criteria; the screen is not
        // needed for that and opens later.
        openModule();
        // every file is checked before anything runs: a typo in the last one costs no output
        for (int i = 0; i < m_options.criteria.size(); ++i) {
            const QString &file = m_options.criteria[i];
            try {
                m_texts.push_back(m_options.fromReports.contains(i) ? readReportCriteria(i, file)
                                                                    : TCriteriaText::Read(file));
            } catch (const Exception &e) {
                throw Failure{BadCriteria, e.Message()};
            }
            try {
                // Checked against the module's criteria alone. m_texts grows in step with the
                // loop, so its index is the run number from here on.
                m_criteria->Check(m_texts.back().Values());
            } catch (const ECriteria &e) {
                throw Failure{BadCriteria, m_texts.back().Fault(e.Key(), e.Message())};
            }
        }
        openScreen();
        const TCriteria defaults = m_criteria->Read(m_screen);
        // The defaults are read from the freshly opened screen, before a run has changed anything
        // on it.
        if (m_options.printCriteria) {
            std::fputs(CriteriaText(defaults).constData(), stdout);
            return Written;
        }
        // a definition that is not there is a mistake of the command line: told before any run
        m_chosen = m_screen->cbbReportNames->currentIndex();
        // These calls move the list only to try the names. That is why m_chosen is taken before
        // them: each run goes back to it and chooses anew.
        for (const QString &report : m_options.reports)
            chooseReport(m_screen, report);
        // A run with its own --report does not need the definition its report file names, so it
        // may be gone from the list.
        for (auto it = m_definitions.begin(); it != m_definitions.end(); ++it)
            if (perRun(m_options.reports, it.key()).isEmpty())
                chooseDefinition(it.key());

        int status = Written;
        for (int i = 0; i < int(m_texts.size()); ++i) {
            // A signal that comes between two runs starts no further one.
            if (stopped())
                return Interrupted;
            // Each run starts from the defaults and lays its file's values over them. A key set by
            // the first file and absent from the second thus returns to its default, instead of
            // keeping what the first run left on the screen.
            TCriteriaValues merged;
            for (const auto &[key, value] : defaults)
                merged.insert(key, CriteriaValueOf(value));
            const TCriteriaValues &given = m_texts[size_t(i)].Values();
            for (auto it = given.begin(); it != given.end(); ++it)
                merged.insert(it.key(), it.value());
            try {
                runOne(i, merged);
            } catch (const Failure &f) {
                tell(f.message);
                // Replaces the status of an earlier failure, because the remaining runs are given
                // up.
                if (f.status == Interrupted)
                    return Interrupted;
                // The first failure decides: runs that end Failed, Refused and Written give 5, and
                // the third output is still made.
                if (status == Written)
                    status = f.status;
            }
        }
        return status;
    }

private:
    // The criteria a report file carries, when it is a report of this call's screen.
    TCriteriaText readReportCriteria(int run, const QString &file)
    {
        ReportOrigin origin;
        try {
            origin = readReportOrigin(file);
        } catch (const Exception &e) {
            throw Failure{BadCriteria, e.Message()};
        }
        // Criteria are made for one screen, so a report from another module is turned away before
        // its keys are looked at.
        if (origin.module.compare(m_module->code(), Qt::CaseInsensitive) != 0)
            throw Failure{BadCriteria,
                          QStringLiteral("%1: é um relatório da tela %2; os seus critérios não "
                                         "servem para %3")
                              .arg(file, origin.module, m_module->code())};
        // Kept by run number, for run() to try before the first run and runOne() to choose again.
        m_definitions.insert(run, origin.definition);
        return TCriteriaText::FromText(file, origin.criteria).WithoutPlaces();
    }

    // The definition a report file was made with, by its file name, as the screen lists it.
    void chooseDefinition(int run)
    {
        // Matched by exact file name only, unlike chooseReport(), since the name comes from a
        // report file and not from someone typing.
        const QString wanted = m_definitions.value(run);
        TComboBox *names = m_screen->cbbReportNames;
        for (int i = 0; i < names->count(); ++i)
            if (QFileInfo(names->itemData(i).toString()).fileName() == wanted) {
                names->SetItemIndex(i);
                return;
            }
        throw Failure{BadCriteria,
                      QStringLiteral("%1: a definição %2 com que o relatório foi emitido não está "
                                     "mais entre as do relatório %3; escolha uma com --report")
                          .arg(m_options.criteria.value(run), wanted, m_screen->ReportCode())};
    }

    void openModule()
    {
        // The chosen library is moved out of the temporary list; the others go away with the list
        // when the loop ends.
        for (auto &m : configuredModules())
            if (m->code().compare(m_options.module, Qt::CaseInsensitive) == 0)
                m_module = std::move(m);
        if (!m_module)
            throw Failure{
                Usage, QStringLiteral("não há o módulo %1 na configuração").arg(m_options.module)};
        try {
            // resolve() gives an address without a type, so the module's function must really have
            // the signature of TGetBatchCriteria. A missing function and one that returns null
            // both end in the message below.
            auto get = reinterpret_cast<TGetBatchCriteria>(m_module->resolve(GetBatchCriteriaName));
            m_criteria = get ? get() : nullptr;
        } catch (const Exception &e) {
            throw Failure{Usage, e.Message()};
        }
        if (!m_criteria)
            throw Failure{Usage, QStringLiteral("o módulo %1 não oferece emissão sem tela (%2)")
                                     .arg(m_module->code(), QLatin1String(GetBatchCriteriaName))};
    }

    void openScreen()
    {
        // Installed before the screen opens, so that errors shown while opening are recorded too.
        m_script = &vcl::ScriptedInteraction::install();
        // What the screen drops without a word (its start-up load) is told here, for the log:
        // the runs that need it fail later, and this says why.
        const QString code = m_module->code();
        // The code is captured by value because the handler stays in place after this function
        // returns.
        vcl::setDroppedFailureHandler([code](const QString &message) {
            tell(QStringLiteral("aviso: %1: a tela abriu sem a carga inicial, que falhou: %2")
                     .arg(code, message));
        });
        // The new screen is found by difference: a form that was not there before open() and is a
        // TfrmDadosGerRel.
        const QList<TForm *> before = Application->forms();
        try {
            m_module->open();
        } catch (const std::exception &e) {
            throw Failure{Failed, QStringLiteral("%1: a tela não abriu: %2")
                                      .arg(m_module->code(), QString::fromUtf8(e.what()))};
        }
        for (TForm *form : Application->forms())
            if (!before.contains(form))
                if (auto *screen = qobject_cast<TfrmDadosGerRel *>(form))
                    m_screen = screen;
        if (!m_screen)
            throw Failure{
                Failed, QStringLiteral("%1 não abriu uma tela de relatório").arg(m_module->code())};
        // A screen can be there and still have shown an error while opening; no run is tried on
        // it.
        if (!m_script->errors.isEmpty())
            throw Failure{Failed, QStringLiteral("%1: a tela não abriu: %2")
                                      .arg(m_module->code(), shownErrors(*m_script))};
    }

    // One report: applies the criteria, chooses the definition, queues the answers, presses
    // Save-as and checks the result. It returns only when the file was written; every other
    // outcome handled here is a Failure.
    void runOne(int i, const TCriteriaValues &criteria)
    {
        const QString file = m_options.criteria.value(i);
        const QString output = QFileInfo(m_options.outputs.value(i)).absoluteFilePath();
        // The script is shared by the runs: an error left over would fail the next one, and an
        // unused answer would be taken as its title or file.
        m_script->errors.clear();
        m_script->textAnswers.clear();
        m_script->fileAnswers.clear();

        try {
            m_criteria->Apply(m_screen, criteria);
        } catch (const ECriteria &e) {
            // An empty message means the reason is in what the screen showed.
            const QString why = e.Message().isEmpty() ? shownErrors(*m_script) : e.Message();
            throw Failure{BadCriteria, m_texts[size_t(i)].Fault(e.Key(), why)};
        } catch (const EAbort &) {
            throw Failure{Refused, QStringLiteral("%1: %2").arg(file, shownErrors(*m_script))};
        } catch (const Exception &e) {
            throw Failure{Failed, QStringLiteral("%1: %2").arg(file, e.Message())};
        }
        // The screen may show an error without throwing; that counts as a refusal as well.
        if (!m_script->errors.isEmpty())
            throw Failure{Refused, QStringLiteral("%1: %2").arg(file, shownErrors(*m_script))};

        // a run that names no definition gets the screen's own choice
        m_screen->cbbReportNames->SetItemIndex(m_chosen);
        // --report wins over the definition of the report file, and that one over the screen's own
        // choice.
        if (m_definitions.contains(i) && perRun(m_options.reports, i).isEmpty())
            chooseDefinition(i);
        else
            chooseReport(m_screen, perRun(m_options.reports, i));
        const QString title = perRun(m_options.titles, i);
        // the answers Save-as asks for: the suggested title unless one is given, the file
        m_script->textAnswers.enqueue(title.isEmpty() ? m_screen->cbbReportNames->currentText()
                                                      : title);
        // The absolute path, the same text that is compared with made.file after the save.
        m_script->fileAnswers.enqueue(output);
        // without its definition the report cannot be made: the screen's message, not a refusal
        const QString definition = m_screen->ChosenDefinition();
        // Settled before the save, for the case where it ends in EAbort: Refused if the definition
        // file exists, Failed if none is chosen or it is gone.
        const Status refusal =
            !definition.isEmpty() && QFileInfo::exists(definition) ? Refused : Failed;
        // Shared with the callback, which the report component may keep after this run is over.
        auto progress = std::make_shared<ProgressLine>(m_options.outputs.value(i));
        // Clears the line on a throw too. Unwinding runs this before run() prints the failure.
        struct Finish
        {
            std::shared_ptr<ProgressLine> line;
            ~Finish() { line->finish(); }
        } finish{progress};
        m_screen->rpddPadrao->SetUnattended([progress](const ReportProgress &p) { (*progress)(p); },
                                            &cancelRun);
        try {
            m_screen->sbtSalvarComo->OnClick.fire(vcl::Origin::Code, m_screen->sbtSalvarComo);
        } catch (const EAbort &) {
            throw Failure{refusal, QStringLiteral("%1: %2").arg(file, shownErrors(*m_script))};
        } catch (const Exception &e) {
            throw Failure{Failed, QStringLiteral("%1: %2").arg(file, e.Message())};
        }
        // the line in place goes before anything else is written
        progress->finish();
        const TReportOutput made = m_screen->rpddPadrao->LastOutput();
        // Asked before the errors, so that a save cut short is not reported as a refusal. The file
        // is removed only if this run made it; an older one of that name stays.
        if (stopped()) {
            if (made.file == output)
                QFile::remove(output);
            throw Failure{Interrupted,
                          QStringLiteral("%1: interrompido; %2 não foi gravado").arg(file, output)};
        }
        if (!m_script->errors.isEmpty())
            throw Failure{Refused, QStringLiteral("%1: %2").arg(file, shownErrors(*m_script))};
        // No exception and no error shown, yet not our file: without this the run would be
        // announced as written.
        if (made.file != output)
            throw Failure{Failed,
                          QStringLiteral("%1: o Salvar como não gravou %2").arg(file, output)};

        const QString line = QStringLiteral("%1: %2").arg(m_options.outputs.value(i),
                                                          madeText(made.rows, made.pages));
        // One line per finished file, flushed so that it is not lost if a later run is killed.
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

    // The order matters: forms first, then the deletions they posted, then the module, whose code
    // the forms may still need while they go.
    void close()
    {
        if (Application)
            Application->DestroyForms();
        // No event loop runs in a batch call, so deleteLater() requests are carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (m_module)
            m_module->finalize();
    }

    const Options &m_options;
    std::unique_ptr<ModuleLibrary> m_module;
    // Handed out by the module and not owned here, so used only while m_module lives.
    const TBatchCriteria *m_criteria = nullptr;
    std::vector<TCriteriaText> m_texts;
    vcl::ScriptedInteraction *m_script = nullptr;
    // Not owned: close() destroys it together with the other forms.
    TfrmDadosGerRel *m_screen = nullptr;
    // Per run from a report file: the file name of the definition it was made with.
    QHash<int, QString> m_definitions;
    int m_chosen = 0; // the definition the screen chose on opening
};

QtMessageHandler defaultHandler = nullptr;

void filterPlatformMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (type == QtWarningMsg && (text.startsWith(QLatin1String("This plugin does not support")) ||
                                 text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))))
        return;
    // What is not filtered goes on unchanged, so other warnings and real errors are still seen.
    defaultHandler(type, context, text);
}

} // namespace

void quietPlatformMessages()
{
    // Call it once: a second call would get the filter itself as the previous handler, and it
    // would then call itself without end.
    defaultHandler = qInstallMessageHandler(filterPlatformMessage);
}

int run(const Options &options)
{
    catchStopSignals();
    try {
        checkOptions(options);
        // Lives inside the try, so the screen and module are closed before a failure is told.
        Session session(options);
        return session.run();
    } catch (const Failure &f) {
        tell(f.message);
        return f.status;
    }
}

} // namespace batch
