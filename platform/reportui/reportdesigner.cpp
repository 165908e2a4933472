/*
 * Turns a definition file and the screen's choices into printed, previewed or saved output. Print,
 * Preview and SaveAs follow one path: load the definition, prepare its parameters, freeze
 * everything into a ReportRequest, then let ReportEngine work from that request, usually inside a
 * ReportRun that brings progress and cancelling. The file and codes must be set beforehand, as the
 * request is built from them. LivePreview keeps the request and its spool of pages together, so
 * the preview can show pages while later ones are still being laid out.
 */
#include "platform/reportui/reportdesigner.h"

#include "platform/core/sysutils.h"
#include "platform/core/wording.h"
#include "platform/db/codelisttables.h"
#include "platform/db/dbgeral.h"
#include "platform/lib/quorvel.h"
#include "platform/report/outputformat.h"
#include "platform/report/pagefinder.h"
#include "platform/reportui/reportrun.h"
#include "platform/vcl/interaction.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QPrinter>
#include <QWidget>

bool ExistParam(const TParams *params, const QString &name)
{
    // A null list counts as having no parameter.
    return params && params->FindParam(name) != nullptr;
}

TReportDesignerDialog::TReportDesignerDialog(QObject *owner) : QObject(owner) {}

void TReportDesignerDialog::SetReportCodes(const QString &reportCode, const QString &screenCode)
{
    m_reportCode = reportCode;
    m_screenCode = screenCode;
}

ReportDefinition TReportDesignerDialog::Load() const
{
    // The file is loaded anew for each output, so SetReportFile must have been called before.
    return ReportDefinition::load(m_reportFile);
}

void TReportDesignerDialog::PrepareParams(const ReportDefinition &definition, TParams &params)
{
    // The order decides who wins. The query's own parameters are made first and the code lists'
    // are declared next; then the definition's values are set, and the handler comes last, so it
    // can replace a default with what the screen holds.
    params.Clear();
    params.ParseSQL(definition.query);
    CodeListTables::declare(definition.query, params);
    // A definition may give a value for a name that the query does not use; FindParam finds
    // nothing for it and the value is skipped.
    for (auto it = definition.params.begin(); it != definition.params.end(); ++it)
        if (TParam *p = params.FindParam(it.key()))
            p->SetAsVariant(it.value().toVariant());
    bool handled = false;
    // Fired as code: a failure of the handler travels back and ends this output.
    BeforeGetQueryParams.fire(vcl::Origin::Code, &params, handled);
}

QString TReportDesignerDialog::sourceConnection()
{
    // A database set on this designer goes before the module's reading connection.
    if (m_database.isValid())
        return m_database.connectionName();
    // The standby when there is one that keeps up; the screen's lookups stay on the module's.
    return dtmDBGeral->readingConnectionName();
}

QWidget *TReportDesignerDialog::screen() const
{
    // Null when the owner is not a widget, or when there is no owner.
    return qobject_cast<QWidget *>(parent());
}

// Copies names, values, heading and criteria here, before the run starts, so that work on the
// run's thread has no need to read the screen's controls. PrepareParams must have filled params
// already.
ReportRequest TReportDesignerDialog::MakeRequest(const ReportDefinition &definition,
                                                 const TParams &params, bool withOrigin)
{
    ReportRequest request;
    request.definition = definition;
    for (int i = 0; i < params.Count(); ++i)
        request.parameters.append({params.Items(i)->Name(), params.Items(i)->AsVariant()});
    request.heading.title = definition.title;
    request.heading.company = Quorvel::NomeEmpresa();
    request.heading.user = Quorvel::UsuProc();
    request.heading.reportCode = m_reportCode;
    request.heading.screenCode = m_screenCode;
    request.heading.emittedAt = QDateTime::currentDateTime();
    // Both providers are optional; without them the request carries no criteria words and no
    // criteria file.
    if (m_criteria)
        request.criteria = m_criteria();
    // withOrigin lets SaveAs leave the criteria file unread for a format that cannot carry it.
    if (m_criteriaFile && withOrigin)
        request.origin.criteria = m_criteriaFile();
    if (!request.origin.isEmpty()) {
        request.origin.module = m_screenCode;
        request.origin.report = m_reportCode;
        // The bare name is kept so that RepeatReport can find the definition in its list even if
        // the report folder has moved.
        request.origin.definition = QFileInfo(m_reportFile).fileName();
        // Taken from the heading rather than from the clock again, so the printed time and the
        // carried time agree.
        request.origin.emittedAt = request.heading.emittedAt;
        request.origin.words = request.criteria;
    }
    request.sourceConnection = sourceConnection();
    return request;
}

namespace {

// Gathers a query's rows in memory. It writes through a reference, so the ReportData must outlive
// the sink.
class CollectRows final : public ReportRowSink
{
public:
    explicit CollectRows(ReportData &data) : m_data(data) {}
    void begin(const QStringList &fields) override { m_data.columns = fields; }
    void row(const QVariantList &values) override { m_data.rows.append(values); }
    void end() override {}

private:
    ReportData &m_data;
};

QString runCaption(const QString &title)
{
    return QStringLiteral("Gerando \"%1\"").arg(title);
}

// Passes progress on and keeps the last counts, for TReportOutput (read after the run).
ReportEngine::ProgressFn counting(const ReportEngine::ProgressFn &progress, TReportOutput &made)
{
    // made is held by reference and must outlive the run; progress is copied, and must be callable
    // because it is called without a check. Zero counts do not overwrite earlier ones: reports of
    // 120 rows with 0 pages and then 0 rows with 3 pages leave 120 and 3.
    return [&made, progress](const ReportProgress &p) {
        if (p.rows > 0)
            made.rows = p.rows;
        if (p.pages > 0)
            made.pages = p.pages;
        progress(p);
    };
}

} // namespace

ReportData TReportDesignerDialog::RunQuery(const ReportDefinition &definition,
                                           const TParams &params)
{
    // The whole request is built for its parameter list and its connection. The query then runs on
    // the calling thread, with no progress window and no way to cancel, and the rows come back
    // together.
    const ReportRequest request = MakeRequest(definition, params);
    ReportData data;
    CollectRows sink(data);
    ReportQuery query(definition.file, definition.query, request.parameters);
    query.setSourceConnection(request.sourceConnection);
    query.run(sink);
    return data;
}

bool TReportDesignerDialog::printSpool(const PageSpool &spool, const QString &title)
{
    // Stays false if the print callback is not run, so the result is true only when a job was both
    // accepted and fully painted.
    bool done = false;
    const bool printed = vcl::interaction().print(title, [&](QPrinter &printer) {
        done = ReportRun::run(
            QApplication::activeModalWidget(), runCaption(title),
            [&](const ReportEngine::ProgressFn &progress, const std::atomic_bool &cancel) {
                ReportEngine::setUpDevice(spool, printer);
                if (paintSpool(spool, printer, &cancel, [&](int page) { progress({0, page}); }))
                    return true;
                // Drops the print job when painting stopped early, so that part of a report is not
                // sent as if it were whole.
                printer.abort();
                return false;
            });
        // The callback answers with the number of pages painted, 0 for a job that did not finish.
        return done ? spool.count() : 0;
    });
    return printed && done;
}

bool TReportDesignerDialog::Print()
{
    // Cleared before anything can fail, so that after a cancel or an exception the last output
    // does not describe an earlier report.
    m_lastOutput = {};
    const ReportDefinition definition = Load();
    TParams params;
    PrepareParams(definition, params);
    const ReportRequest request = MakeRequest(definition, params);
    bool done = false;
    TReportOutput made;
    int pages = 0;
    // The layout sits inside this callback, so the query is not run until there is a printer to
    // print on. The variables above are captured by reference and outlive the call.
    const bool printed = vcl::interaction().print(definition.title, [&](QPrinter &printer) {
        done = ReportRun::run(
            screen(), runCaption(definition.title),
            [&](const ReportEngine::ProgressFn &progress, const std::atomic_bool &cancel) {
                const auto spool = ReportEngine::makeSpool(definition);
                // A stopped layout leaves before any page is painted, with the device not yet set
                // up.
                if (!ReportEngine::layOut(request, *spool, counting(progress, made), &cancel))
                    return false;
                ReportEngine::setUpDevice(*spool, printer);
                if (!paintSpool(*spool, printer, &cancel)) {
                    printer.abort();
                    return false;
                }
                // The spool ends with this lambda, so its page count is copied out here.
                pages = spool->count();
                return true;
            });
        return done ? pages : 0;
    });
    if (printed && done)
        m_lastOutput = made;
    return printed && done;
}

// The document a preview shows while its report is still being laid out on the run's thread.
class LivePreview final : public vcl::PagedDocument
{
public:
    // The members are set in the order they are declared: the request is moved in first, then the
    // spool is made from m_request and no longer from the emptied argument. The run starts in the
    // body, once the members its function uses exist.
    LivePreview(TReportDesignerDialog &designer, ReportRequest request)
        : m_designer(designer), m_request(std::move(request)),
          m_spool(ReportEngine::makeSpool(m_request.definition)), m_finder(*m_spool),
          m_run([this](const ReportEngine::ProgressFn &progress, const std::atomic_bool &cancel) {
              return ReportEngine::layOut(m_request, *m_spool, progress, &cancel);
          })
    {
        m_run.start();
    }

    // Until the first page is there; false when the user cancelled meanwhile.
    qint64 rows() const { return m_run.progress().rows; }

    bool waitForFirstPage(QWidget *over)
    {
        // The condition reads the spool that the layout is filling, so the preview can open at one
        // page, long before a large report is complete.
        return m_run.wait(over, runCaption(m_request.definition.title),
                          [this] { return m_spool->count() > 0; });
    }

    int pageCount() const override { return m_spool->count(); }
    bool isFinal() const override { return m_spool->isFinal(); }
    QString failure() const override { return m_run.failureText(); }
    QSizeF pageSize() const override { return m_spool->pageSize(); }
    void paintPage(QPainter &painter, int index, double dpi) const override
    {
        m_spool->paint(painter, index, dpi);
    }
    QList<vcl::PageMark> marks(int from) const override
    {
        QList<vcl::PageMark> out;
        for (const OutlineEntry &e : m_spool->outline(from))
            out.append({e.level, e.title, e.page, e.y});
        return out;
    }
    QList<QRectF> findOnPage(int index, const QString &text) const override
    {
        // m_finder is mutable because this const method calls its find.
        return m_finder.find(index, text);
    }
    QString status() const override
    {
        const ReportProgress p = m_run.progress();
        // The page count is told only once the spool is final; before that it is still growing and
        // would pass for a total.
        if (isFinal())
            return wording::counted(p.rows, u"registro", u"registros") + QStringLiteral(", ") +
                   wording::counted(pageCount(), u"página", u"páginas");
        return QStringLiteral("Gerando: %1 lidos")
            .arg(wording::counted(p.rows, u"registro", u"registros"));
    }
    void cancel() override { m_run.cancel(); }

    void print() override
    {
        // Errors are shown here, over the preview, rather than passed on to the window that
        // called.
        try {
            if (!waitForEnd())
                return;
            m_designer.printSpool(*m_spool, m_request.definition.title);
        } catch (const Exception &e) {
            vcl::interaction().showError(e.Message());
        }
    }

    void saveAs() override
    {
        try {
            if (!m_designer.m_askFile)
                return;
            // Asked before any waiting, so a cancel costs the user nothing even while the layout
            // is running.
            const auto file = m_designer.m_askFile(m_request.definition.title);
            if (!file)
                return;
            const ReportOutput output = ReportEngine::outputOf(*file);
            // A PDF is written from the pages already laid out, so it has to wait for the last
            // one. Other formats are made from the request afresh and need not wait; the layout
            // may still be reading m_request meanwhile, so nothing may change it after the
            // constructor.
            if (output == ReportOutput::Pdf) {
                if (!waitForEnd())
                    return;
                ReportRun::run(
                    QApplication::activeModalWidget(), runCaption(m_request.definition.title),
                    [&](const ReportEngine::ProgressFn &progress, const std::atomic_bool &cancel) {
                        return ReportEngine::writePdf(*m_spool, m_request.definition.title, *file,
                                                      progress, &cancel, m_request.origin);
                    });
                return;
            }
            ReportRun::run(
                QApplication::activeModalWidget(), runCaption(m_request.definition.title),
                [&](const ReportEngine::ProgressFn &progress, const std::atomic_bool &cancel) {
                    return ReportEngine::writeFile(m_request, output, *file, progress, &cancel);
                });
        } catch (const Exception &e) {
            vcl::interaction().showError(e.Message());
        }
    }

    bool canRepeatFromFile() const override { return bool(m_designer.m_repeat); }
    bool repeatFromFile() override
    {
        // Only notes the wish. Preview reads it after the viewer returns and acts on it then.
        m_repeatAsked = canRepeatFromFile();
        return m_repeatAsked;
    }
    bool repeatAsked() const { return m_repeatAsked; }

private:
    bool waitForEnd()
    {
        if (!m_run.wait(QApplication::activeModalWidget(), runCaption(m_request.definition.title)))
            return false;
        // A run that was cancelled has ended too, but its spool is not final; this keeps print and
        // the PDF from going out with pages missing.
        return m_spool->isFinal();
    }

    TReportDesignerDialog &m_designer;
    ReportRequest m_request;
    std::unique_ptr<PageSpool> m_spool;
    mutable PageFinder m_finder;
    // Declared after the request, spool and finder, so it is destroyed before them; its function
    // works on the first two.
    ReportRun m_run;
    bool m_repeatAsked = false;
};

bool TReportDesignerDialog::Preview()
{
    m_lastOutput = {};
    const ReportDefinition definition = Load();
    TParams params;
    PrepareParams(definition, params);
    bool repeat = false;
    {
        // The inner block ends the document, and its run with it, before the repeat below changes
        // the screen.
        LivePreview document(*this, MakeRequest(definition, params));
        if (!document.waitForFirstPage(screen()))
            return false;
        vcl::interaction().previewDocument(definition.title, document);
        // No file name, as nothing was written here. The counts are those reached when the viewer
        // returned, which may be short of the whole report if it was closed early.
        m_lastOutput = {QString(), document.rows(), document.pageCount()};
        // True only if m_repeat was set, since repeatFromFile checks that first, so the call below
        // needs no test of its own.
        repeat = document.repeatAsked();
    }
    // the file is asked for over the screen it is to set, once the preview's run has ended
    if (repeat)
        m_repeat();
    return true;
}

bool TReportDesignerDialog::SaveAs(const QString &file, const QString &title)
{
    m_lastOutput = {};
    ReportDefinition definition = Load();
    // An empty title keeps the definition's own; another one goes into the heading as well, as
    // MakeRequest copies it from here.
    if (!title.isEmpty())
        definition.title = title;
    TParams params;
    PrepareParams(definition, params);
    const ReportRequest request =
        MakeRequest(definition, params, OutputFormats::of(file).carriesOrigin);
    TReportOutput made{file, 0, 0};
    // An unattended run has no window to show, so the file is written directly on the calling
    // thread and both progress and cancelling come from whoever set up the run.
    if (m_unattended) {
        // The empty function stands in for a missing one because counting calls its progress
        // without a check.
        const ReportEngine::ProgressFn tell =
            m_unattendedProgress ? m_unattendedProgress : [](const ReportProgress &) {};
        const bool saved = ReportEngine::writeFile(request, ReportEngine::outputOf(file), file,
                                                   counting(tell, made), m_unattendedCancel);
        if (saved)
            m_lastOutput = made;
        return saved;
    }
    const bool saved = ReportRun::run(
        screen(), runCaption(definition.title),
        [&](const ReportEngine::ProgressFn &progress, const std::atomic_bool &cancel) {
            return ReportEngine::writeFile(request, ReportEngine::outputOf(file), file,
                                           counting(progress, made), &cancel);
        });
    // Kept only for a file that was completed; a cancelled save leaves the cleared value.
    if (saved)
        m_lastOutput = made;
    return saved;
}
