#pragma once

#include "platform/platform_global.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>

// A report definition file: a JSON object with at least "title" and "query" (an SQL text
// with :NAME parameters), optional "params" (defaults by name) and "layout".
struct SUITE_PLATFORM_EXPORT ReportDefinition
{
    QString file;
    QString title;
    QString query;
    QJsonObject params;
    QJsonObject layout;

    // Throws Exception naming the file and what is wrong with it.
    static ReportDefinition load(const QString &file);
    // The title of a definition file, or its base name when it cannot be read.
    static QString titleOf(const QString &file);
};

// The rows a report query returned.
struct SUITE_PLATFORM_EXPORT ReportData
{
    QStringList columns;
    QList<QVariantList> rows;
};
