#pragma once

#include "platform/db/params.h"
#include "platform/platform_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/vcl/events.h"

#include <QObject>
#include <QSqlDatabase>
#include <functional>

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
SUITE_PLATFORM_EXPORT bool ExistParam(const TParams *params, const QString &name);

// Produces a report from a definition file: builds the query's parameters from its text,
// lets the screen fill them (BeforeGetQueryParams), runs the query read-only and prints,
// previews or saves the rows. A failure while the parameters are filled ends the output
// with nothing produced and goes on to the caller.
class SUITE_PLATFORM_EXPORT TReportDesignerDialog : public QObject, public vcl::EventSource
{
    Q_OBJECT

public:
    explicit TReportDesignerDialog(QObject *owner = nullptr);

    QString ReportFile() const { return m_reportFile; }
    void SetReportFile(const QString &file) { m_reportFile = file; }
    // The database the queries run on; the suite database when none is set.
    void SetDatabase(const QSqlDatabase &db) { m_database = db; }

    // Each returns false when the user cancelled.
    bool Print();
    bool Preview();
    // Writes CSV for a ".csv" file, PDF otherwise; title replaces the definition's.
    void SaveAs(const QString &file, const QString &title);

    // The steps, for the output commands and the batch runner.
    ReportDefinition Load() const;
    // Builds the parameter list and raises BeforeGetQueryParams on it.
    void PrepareParams(const ReportDefinition &definition, TParams &params);
    ReportData RunQuery(const ReportDefinition &definition, const TParams &params);
    // The last output made; cleared when an output command starts.
    const TReportOutput &LastOutput() const { return m_lastOutput; }

    TBeforeGetQueryParamsEvent BeforeGetQueryParams{this, "BeforeGetQueryParams"};

private:
    ReportData produce(ReportDefinition &definition);

    QString m_reportFile;
    QSqlDatabase m_database;
    TReportOutput m_lastOutput;
};
