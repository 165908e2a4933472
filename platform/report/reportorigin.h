#pragma once

#include "platform/report/report_global.h"
#include "platform/report/reportdefinition.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a report file carries about how it was made, so that it can be made again from the
// file alone: the criteria file of unattended runs for the screen's choices, the screen
// (module) and report codes, the definition's file name and the emission time. PDF and XLSX
// files carry it; CSV stays plain data.
struct SUITE_REPORT_EXPORT ReportOrigin
{
    QString module;     // the screen's code, as --run names it
    QString report;     // the report code
    QString definition; // the definition's file name, without its folder
    QDateTime emittedAt;
    QByteArray criteria;  // the criteria file, as --print-criteria writes it
    ReportCriteria words; // the same choices in words, as page 1 prints them

    bool isEmpty() const { return criteria.isEmpty(); }

    // The name the criteria file goes under: the PDF's attachment, the XLSX's cells.
    static QString attachmentName();
    // The sheet of an XLSX file that holds the criteria.
    static QString sheetName();
    // "QPA314 (QPA31400), fornecedores_af.json, emitido em 30/06/2024 10:15"
    QString description() const;
};
