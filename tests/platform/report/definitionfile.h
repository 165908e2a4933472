#pragma once

#include "platform/report/reportdefinition.h"

#include <QFile>
#include <QTemporaryDir>

// A definition read from a file of this text in dir, as the screen reads a shipped one.
inline ReportDefinition definitionFile(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString file = dir.filePath(QStringLiteral("def.json"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file));
    f.write(text);
    f.close();
    return ReportDefinition::load(file);
}
