#pragma once

#include "platform/core/events.h"
#include "platform/db/params.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/reportengine.h"
#include "platform/reportui/reportui_global.h"

#include <QObject>
#include <QSqlDatabase>
#include <functional>
#include <optional>

// What an output command produced: the file written (empty for print and preview), the
// rows of the query and the pages laid out (0 for a file without pages).
struct TReportOutput
{
    QString file;
    qint64 rows = 0;
    int pages = 0;
};

using TBeforeGetQueryParamsEvent = vcl::TEvent<TParams *, bool &>;

// True when the list holds a parameter of that name.
SUITE_REPORTUI_EXPORT bool ExistParam(const TParams *params, const QString &name);

// Produces a report from a definition file: builds the query's parameters from its text,
// lets the screen fill them (BeforeGetQueryParams), then runs the query and lays out or
// exports the rows on a thread of its own (ReportRun, ReportEngine) while the screen shows
// progress. A failure while the parameters are filled ends the output with nothing
// produced and goes on to the caller.
//
// Without a window (batch runs): Load(), PrepareParams(), MakeRequest(), then
// ReportEngine::writeFile(request, ReportEngine::outputOf(file), file, progress, &cancel).
class SUITE_REPORTUI_EXPORT TReportDesignerDialog : public QObject, public vcl::EventSource
{
    Q_OBJECT

public:
    explicit TReportDesignerDialog(QObject *owner = nullptr);

    QString ReportFile() const { return m_reportFile; }
    void SetReportFile(const QString &file) { m_reportFile = file; }
    // The database the queries run on (each run on a copy of this connection); the suite
    // database when none is set.
    void SetDatabase(const QSqlDatabase &db) { m_database = db; }
    // The codes every page's header shows.
    void SetReportCodes(const QString &reportCode, const QString &screenCode);
    // The screen's choices in words, asked after the parameters are filled.
    void SetCriteriaProvider(std::function<ReportCriteria()> provider)
    {
        m_criteria = std::move(provider);
    }
    // The screen's choices as a criteria file of unattended runs, asked with the words: what
    // a PDF or XLSX file carries to be made again. Empty: the file carries nothing.
    void SetCriteriaFileProvider(std::function<QByteArray()> provider)
    {
        m_criteriaFile = std::move(provider);
    }
    // What the preview's "Repetir relatório de um arquivo…" does once the preview has closed;
    // without it the preview does not offer it.
    void SetRepeatFromFile(std::function<void()> repeat) { m_repeat = std::move(repeat); }
    // Asks where to save (PDF, CSV or XLSX by the extension), for the preview's Save-as.
    void SetSaveFileAsker(std::function<std::optional<QString>(const QString &title)> asker)
    {
        m_askFile = std::move(asker);
    }

    // Unattended runs: Save-as then runs on the calling thread with no window, tells its
    // progress to progress and stops soon after cancel turns true.
    void SetUnattended(ReportEngine::ProgressFn progress, const std::atomic_bool *cancel)
    {
        m_unattended = true;
        m_unattendedProgress = std::move(progress);
        m_unattendedCancel = cancel;
    }

    // Each returns false when the user cancelled.
    bool Print();
    bool Preview();
    // Writes CSV for a ".csv" file, XLSX for ".xlsx", PDF otherwise; title replaces the
    // definition's.
    bool SaveAs(const QString &file, const QString &title);

    // The steps, for the output commands and the batch runner.
    ReportDefinition Load() const;
    // Builds the parameter list and raises BeforeGetQueryParams on it.
    void PrepareParams(const ReportDefinition &definition, TParams &params);
    // Everything a run needs, taken from the screen's thread: parameters, heading, criteria.
    // withOrigin false: without the criteria file a PDF or XLSX file carries.
    ReportRequest MakeRequest(const ReportDefinition &definition, const TParams &params,
                              bool withOrigin = true);
    // All rows at once, on the calling thread: for tests and small tools.
    ReportData RunQuery(const ReportDefinition &definition, const TParams &params);
    // The last output made; cleared when an output command starts.
    const TReportOutput &LastOutput() const { return m_lastOutput; }

    TBeforeGetQueryParamsEvent BeforeGetQueryParams{this, "BeforeGetQueryParams"};

private:
    friend class LivePreview;
    QWidget *screen() const;
    QString sourceConnection();
    bool printSpool(const PageSpool &spool, const QString &title);

    QString m_reportFile;
    QSqlDatabase m_database;
    QString m_reportCode;
    QString m_screenCode;
    std::function<ReportCriteria()> m_criteria;
    std::function<QByteArray()> m_criteriaFile;
    std::function<void()> m_repeat;
    std::function<std::optional<QString>(const QString &)> m_askFile;
    TReportOutput m_lastOutput;
    bool m_unattended = false;
    ReportEngine::ProgressFn m_unattendedProgress;
    const std::atomic_bool *m_unattendedCancel = nullptr;
};
