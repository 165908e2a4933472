#include "platform/reportui/batchcriteria.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

ECriteria::ECriteria(const QString &key, const QString &message) : Exception(message), m_key(key) {}

ECriteria::~ECriteria() = default;

TBatchCriteria::~TBatchCriteria() = default;

QByteArray CriteriaText(const TCriteria &criteria)
{
    QStringList lines;
    for (const auto &[key, value] : criteria) {
        QByteArray v = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        v = v.mid(1, v.size() - 2);
        lines << QStringLiteral("  \"%1\": %2")
                     .arg(key, QString::fromUtf8(v).replace(QStringLiteral("\",\""),
                                                            QStringLiteral("\", \"")));
    }
    return (QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n"))
        .toUtf8();
}
