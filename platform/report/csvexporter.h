#pragma once

#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"
#include "platform/report/rowstream.h"
#include "platform/report/targetfile.h"

#include <QStringList>

#include <string>

// Writes the rows as CSV for Brazilian spreadsheets: UTF-8 with a byte-order mark, ";"
// between fields, decimal commas, dates dd/MM/yyyy, codes as their texts and every text in
// quotes, a header row of captions; a group's export columns lead each row. The file takes its name
// only at end(); a run that stops before leaves none.
class SUITE_REPORT_EXPORT CsvExporter final : public ReportRowSink
{
public:
    CsvExporter(const ReportDefinition &definition, const QString &file);

    void begin(const QStringList &fields) override;
    void row(const QVariantList &values) override;
    void end() override;

private:
    void write(const QStringList &fields, bool captions);
    void flush();

    const ReportDefinition &m_definition;
    TargetFile m_out;
    QList<ReportColumn> m_columns;
    QList<int> m_field;
    QStringList m_fields; // a row's texts, kept from row to row
    std::string m_buffer;
};
