#pragma once

#include "platform/report/report_global.h"
#include "platform/report/rowstream.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>

// The parameters of a report query by name, as the screen left them: plain values that
// may cross to another thread.
using ReportParameters = QList<QPair<QString, QVariant>>;

// Runs a report query on a connection of its own, opened on the calling thread from the
// suite database (or from the connection named by sourceConnection), inside a transaction
// that is always rolled back, and streams the rows forward-only into a sink.
class SUITE_REPORT_EXPORT ReportQuery
{
public:
    // definitionFile: where the text comes from, for the messages of its failures.
    ReportQuery(QString definitionFile, QString sql, ReportParameters parameters);

    // The connection to copy; empty: the suite database of the configuration.
    void setSourceConnection(const QString &connectionName) { m_source = connectionName; }
    // Called every so many rows with the count so far.
    void setProgress(std::function<void(qint64 rows)> progress)
    {
        m_progress = std::move(progress);
    }

    // Returns false when cancel became true (the sink's end() is then not called). Throws
    // Exception naming the definition file, "query" and the driver's text; either way the
    // transaction is rolled back and the connection closed.
    bool run(ReportRowSink &sink, const std::atomic_bool *cancel = nullptr);

private:
    QString m_file;
    QString m_sql;
    ReportParameters m_parameters;
    QString m_source;
    std::function<void(qint64)> m_progress;
};
