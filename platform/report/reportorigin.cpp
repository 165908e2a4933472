/*
 * Gives the fixed names for the stored criteria and words a report's origin in one sentence.
 */
#include "platform/report/reportorigin.h"

QString ReportOrigin::attachmentName()
{
    return QStringLiteral("criterios.json");
}

QString ReportOrigin::sheetName()
{
    return QStringLiteral("Critérios");
}

QString ReportOrigin::description() const
{
    // One arg call fills all four places at once, so a "%1" inside a file name stays literal.
    return QStringLiteral("Critérios do relatório %1 (%2), %3, emitido em %4")
        .arg(report, module, definition, emittedAt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
}
