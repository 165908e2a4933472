#include "platform/lib/pesqlista.h"

#include "platform/db/dataset.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/sysutils.h"

#include <QSet>

namespace {

const QLatin1String kMarkerField("IDMARCADO");

} // namespace

namespace Pesqlista {

QStringList splitCodes(const QString &codeList)
{
    if (codeList == QLatin1String("T"))
        return {};
    return codeList.split(QLatin1Char('_'), Qt::SkipEmptyParts);
}

QString joinCodes(const QStringList &codes)
{
    if (codes.isEmpty())
        return QStringLiteral("");
    return QLatin1Char('_') + codes.join(QLatin1Char('_')) + QLatin1Char('_');
}

bool PesquisaLista(TDataSource *source, const QString &keyField, const QString &caption,
                   bool required, QString &codeList)
{
    if (!source)
        throw Exception(QStringLiteral("List picker \"%1\": no data source").arg(caption));
    TDataSet *dataSet = source->DataSet();
    if (!dataSet || !dataSet->Active())
        throw Exception(QStringLiteral("List picker \"%1\": the dataset of %2 is not open")
                            .arg(caption, source->objectName()));
    const TField *key = dataSet->FieldByName(keyField);

    vcl::PickRequest request;
    request.caption = caption;
    const qsizetype bar = caption.indexOf(QLatin1Char('|'));
    request.title = bar < 0 ? caption : caption.left(bar);
    request.emptyText = bar < 0 ? QString() : caption.mid(bar + 1);
    if (request.emptyText.isEmpty())
        request.emptyText = QStringLiteral("Nenhum registro.");
    request.keyField = key->FieldName();
    request.model = source;
    for (int c = 0; c < source->columnCount(); ++c) {
        const TField *field = source->fieldAt(c);
        request.columnFields.append(field->FieldName());
        request.columnWidths.append(field->DisplayWidth());
    }
    // The suite's lists carry a marker column for exactly this: the check marks go there.
    request.markerColumn = source->columnOf(kMarkerField);
    request.keyAt = [key](int row) { return key->textAt(row); };
    request.requireOne = required;

    const int rows = source->rowCount();
    if (codeList == QLatin1String("T")) {
        request.picked.reserve(rows);
        for (int r = 0; r < rows; ++r)
            request.picked.append(r);
    } else if (const QStringList codes = splitCodes(codeList); !codes.isEmpty()) {
        const QSet<QString> wanted(codes.begin(), codes.end());
        for (int r = 0; r < rows; ++r)
            if (wanted.contains(key->textAt(r)))
                request.picked.append(r);
    }

    const std::optional<QList<int>> picked = vcl::interaction().pickRows(request);
    if (rows == 0 || !picked)
        return false;
    QStringList codes;
    codes.reserve(picked->size());
    for (int r : *picked)
        codes.append(key->textAt(r));
    codeList = joinCodes(codes);
    return true;
}

} // namespace Pesqlista
