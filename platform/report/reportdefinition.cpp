#include "platform/report/reportdefinition.h"

#include "platform/vcl/sysutils.h"

#include <QFile>
#include <QJsonArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

ReportDefinition ReportDefinition::load(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Não foi possível ler a definição de relatório %1: %2")
                            .arg(file, f.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Exception(QStringLiteral("A definição de relatório %1 não é um JSON válido: %2 na posição %3")
                            .arg(file, error.errorString())
                            .arg(error.offset));
    if (!doc.isObject())
        throw Exception(QStringLiteral("A definição de relatório %1 não é um objeto JSON").arg(file));
    const QJsonObject o = doc.object();
    ReportDefinition d;
    d.file = file;
    d.title = o.value(QLatin1String("title")).toString();
    d.query = o.value(QLatin1String("query")).toString();
    if (o.value(QLatin1String("query")).isArray()) {
        // A query may be written as an array of lines, for readability.
        QStringList lines;
        for (const QJsonValue &line : o.value(QLatin1String("query")).toArray())
            lines.append(line.toString());
        d.query = lines.join(QLatin1Char('\n'));
    }
    d.params = o.value(QLatin1String("params")).toObject();
    d.layout = o.value(QLatin1String("layout")).toObject();
    if (d.title.isEmpty())
        throw Exception(QStringLiteral("A definição de relatório %1 não tem \"title\"").arg(file));
    if (d.query.trimmed().isEmpty())
        throw Exception(QStringLiteral("A definição de relatório %1 não tem \"query\"").arg(file));
    return d;
}

QString ReportDefinition::titleOf(const QString &file)
{
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        const QString title = doc.object().value(QLatin1String("title")).toString();
        if (!title.isEmpty())
            return title;
    }
    return QFileInfo(file).completeBaseName();
}
