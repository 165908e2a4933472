/*
 * Turns a data source into a request for the pick window, and the picked rows into a code list.
 * PesquisaLista first makes sure that the dataset is open, then describes the columns and passes
 * callbacks that read keys and cells by row number, so values are fetched as the window asks for
 * them. The caller's list sets the starting marks and is overwritten only after a confirmed pick.
 */
#include "platform/lib/pesqlista.h"

#include "platform/core/sysutils.h"
#include "platform/db/datasource.h"
#include "platform/vcl/interaction.h"

#include <string>

namespace {

const QLatin1String kMarkerField("IDMARCADO");

} // namespace

namespace Pesqlista {

QStringList splitCodes(const QString &codeList)
{
    if (codeList == QLatin1String("T"))
        return {};
    // The outer underscores yield empty parts, which are skipped: "_001_003_" gives 001 and 003.
    return codeList.split(QLatin1Char('_'), Qt::SkipEmptyParts);
}

QString joinCodes(const QStringList &codes)
{
    if (codes.isEmpty())
        return QStringLiteral("");
    // A code must not contain "_" itself, or splitCodes would read it back as two.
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
    // "Products|None found" gives the title "Products" and the text "None found"; both "Products"
    // and "Products|" fall back to the default text below.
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
    // The callbacks hold plain pointers to the field and the source, so the request must not be
    // used after either is gone.
    request.keyAt = [key](int row) { return key->textAt(row); };
    // A string field gives its own bytes; other types are written as text into scratch, so that
    // view lasts only until scratch is filled again.
    request.keyBytes = [key](int row, QByteArray &scratch) -> QByteArrayView {
        if (key->DataType() == TFieldType::ftString)
            return key->utf8At(row);
        scratch = key->textAt(row).toUtf8();
        return scratch;
    };
    request.cellBytes = [source](int row, int column, QByteArray &scratch) -> QByteArrayView {
        const TField *field = source->fieldAt(column);
        if (!field)
            return {};
        if (field->DataType() == TFieldType::ftString)
            return field->utf8At(row);
        scratch = field->textAt(row).toUtf8();
        return scratch;
    };
    request.requireOne = required;
    // The codes are found in the rows as they come: a long lookup is not read to open.
    if (codeList == QLatin1String("T"))
        request.startAll = true;
    else
        request.startKeys = splitCodes(codeList);

    const std::optional<QList<int>> picked = vcl::interaction().pickRows(request);
    // Emptiness is tested after the window has had the request, so that its text for a list
    // without rows can be shown; codeList stays untouched on this path.
    if (dataSet->IsEmpty() || !picked)
        return false;
    // Joined as held, without a text per code, into a buffer whose appends cost little: a
    // pick of a million rows is written at once.
    std::string joined;
    // Only a starting size: 1000 rows reserve 12000 bytes, and longer codes make the buffer grow.
    joined.reserve(size_t(picked->size()) * 12);
    QByteArray scratch;
    for (int r : *picked) {
        const QByteArrayView code = request.keyBytes(r, scratch);
        // The leading underscore comes with the first code alone: 001 makes "_001_", then 003
        // extends it to "_001_003_".
        if (joined.empty())
            joined.push_back('_');
        joined.append(code.data(), size_t(code.size()));
        joined.push_back('_');
    }
    // A confirmed pick of no row gives an empty list, and a pick of every row is written out as
    // codes, not as "T".
    codeList = joined.empty() ? QStringLiteral("")
                              : QString::fromUtf8(joined.data(), qsizetype(joined.size()));
    return true;
}

} // namespace Pesqlista
