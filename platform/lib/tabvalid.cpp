/*
 * Checks a typed code against the rows of a lookup dataset. ValidEx settles the empty code first,
 * then needs a dataset, opens it when closed and looks for the trimmed code. Ordinary refusals go
 * through refuse, which throws or returns false as the caller chose; a source without a dataset
 * throws either way.
 */
#include "platform/lib/tabvalid.h"

#include "platform/core/sysutils.h"
#include "platform/db/datasource.h"
#include "platform/lib/consiste.h"

namespace {

struct CodeKind
{
    QString field;
    QString name;
};

CodeKind codeKind(TPictType kind)
{
    switch (kind) {
    case TPictType::ptProduto: break;
    }
    return {QStringLiteral("CDARVPROD"), QStringLiteral("Produto")};
}

bool refuse(const QString &message, bool raise)
{
    if (raise)
        throw Exception(message);
    return false;
}

} // namespace

namespace Tabvalid {

bool ValidEx(TDataSource *source, TPictType kind, QString &code, TValidOptions options,
             const QString &text, bool raise)
{
    const CodeKind what = codeKind(kind);
    const QString name = text.isEmpty() ? what.name : text;
    if (Consiste::EmptyString(code)) {
        if (options.testFlag(voAceitaVazio))
            return true;
        return refuse(QStringLiteral("%1 deve ser informado.").arg(name), raise);
    }

    TDataSet *data = source ? source->DataSet() : nullptr;
    if (!data)
        throw Exception(
            QStringLiteral("%1 %2: não há dados para a verificação.").arg(name, code.trimmed()));
    if (!data->Active())
        data->Open();
    TField *field = data->FieldByName(what.field);

    const QString typed = code.trimmed();
    if (!data->Locate(what.field, typed))
        return refuse(QStringLiteral("%1 \"%2\" não cadastrado.").arg(name, typed), raise);
    // Locate has moved to the matching row, so the field now gives the stored spelling.
    code = field->AsString();
    return true;
}

} // namespace Tabvalid
