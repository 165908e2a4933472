/*
 * Builds the screen's lookup queries from the constant table kQueries. For each entry
 * CreateLookupQueries loads the SQL texts through sqlText from Qt resources, binds the query to
 * the connections of the global dtmDBGeral, attaches its string fields and, where one is named,
 * adds a data source. Other code finds the objects by name under the owner, so renaming an entry
 * breaks those searches.
 */
#include "data/lookupqueries.h"

#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/datasource.h"
#include "platform/db/dbgeral.h"

#include <QFile>

namespace {

struct FieldDef
{
    const char *fieldName;
    int size; // 0: the string field's default
    const char *displayLabel;
    int displayWidth; // 0: the size
    bool visible;
    const char *originTable; // nullptr: no origin
};

// The initializer_list does not own its elements. It stays valid because the entries of kQueries
// are initialised in place with static storage; a QueryDef filled from a temporary list elsewhere
// could dangle.
struct QueryDef
{
    const char *name;
    const char *dataSource; // nullptr: none
    std::initializer_list<FieldDef> fields;
};

// Field order is the pickers' column order, which is not always the select list's.
const QueryDef kQueries[] = {
    {"qryRegiao",
     "dtsRegiao__",
     {{"CDREGIAO", 3, "Código", 0, true, "REGIAO"}, {"NMREGIAO", 30, "Nome", 0, true, "REGIAO"}}},
    {"qryComprador",
     "dtsComprador__",
     {{"CDOPERADOR", 12, "Código", 14, true, "COMPRADOR"},
      {"NMOPERADOR", 40, "Nome", 0, true, "OPERADOR"}}},
    {"qryFornecedor",
     "dtsFornecedor__",
     {{"CDFORNECED", 21, "", 0, false, "FORNECEDOR"},
      {"NRINSJURFORN", 0, "Inscrição", 0, true, "FORNECEDOR"},
      {"IDTPIJURFORN", 1, "Tipo", 12, true, "FORNECEDOR"},
      {"NMRAZSOCFORN", 40, "Razão Social", 0, true, "FORNECEDOR"},
      {"NMFANTFORN", 40, "Nome Fantasia", 0, true, "FORNECEDOR"}}},
    {"qrySubGrupo",
     "dtsSubGrupo__",
     {{"CDSUBGRPROD", 10, "Código", 13, true, nullptr},
      {"NMSUBGRPROD", 40, "Nome", 0, true, nullptr}}},
    {"qryFilial",
     "dtsFilial__",
     {{"CDFILIAL", 4, "Código", 8, true, "FILIAL"}, {"NMFILIAL", 30, "Nome", 0, true, "FILIAL"}}},
    {"qryProduto",
     "dtsProduto__",
     {{"CDPRODUTO", 10, "Código", 15, false, nullptr},
      {"CDARVPROD", 0, "Código", 0, true, nullptr},
      {"NMPRODUTO", 50, "Nome", 0, true, nullptr},
      {"SGUNIDADE", 10, "Unidade", 0, true, nullptr}}},
    {"qryCentCmp",
     nullptr,
     {{"CDFILIAL", 4, "", 8, true, nullptr}, {"NMFILIAL_CENTRAL", 30, "", 0, true, nullptr}}},
};

// A dialect's text of a query; empty when the query holds none for it.
QStringList sqlText(const QString &query, const char *dialectSuffix)
{
    // The suffix selects the dialect: qryFornecedor with ".ib" reads qryFornecedor.ib.sql, with ""
    // it reads qryFornecedor.sql.
    QFile f(QStringLiteral(":/qpa31400/sql/%1%2.sql").arg(query, QLatin1String(dialectSuffix)));
    // A missing text is no error here, since dialect texts are optional; the caller insists only
    // on the one without a suffix.
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the SQL text %1").arg(f.fileName()));
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

} // namespace

// Needs dtmDBGeral to point to a module already, as it is dereferenced unchecked. If a text is
// missing or unreadable, the exception leaves the objects made so far with the owner, which
// deletes them when it is destroyed.
void CreateLookupQueries(QObject *owner)
{
    TdtmDBGeral *module = dtmDBGeral;
    for (const QueryDef &def : kQueries) {
        const QString name = QString::fromLatin1(def.name);
        auto *query = new TADOIBQuery(owner);
        query->setObjectName(name);
        query->SQL() = sqlText(name, "");
        query->SQL_MSSQL() = sqlText(name, ".mssql");
        query->SQL_IB() = sqlText(name, ".ib");
        query->SQL_ORACLE() = sqlText(name, ".oracle");
        if (query->SQL().isEmpty())
            throw Exception(QStringLiteral("The query %1 has no SQL text").arg(name));

        // Both the ADO and the database/transaction bindings are set. A caller with a module of
        // its own replaces these three afterwards, as the picker benchmark does.
        query->SetADOConnection(module->adcGeral);
        query->SetDataBase(module->dtbGeral);
        query->SetTransaction(module->ibtGeral);
        query->SetADOLockType(ltReadOnly);
        query->SetADOCursorLocation(clUseClient);
        query->SetADOCursorType(ctKeyset);
        query->SetADOCacheSize(1);
        query->SetADOMaxRecords(0);
        query->SetADOPrepared(false);
        query->SetADOEnableBCD(false);
        query->SetADOExecuteOptions({});
        query->SetADOFiltered(false);
        query->SetADOMarshalOptions(moMarshalAll);
        query->SetParamCheck(true);
        query->SetCachedUpdates(false);
        query->SetAutoCalcFields(true);

        for (const FieldDef &fd : def.fields) {
            auto *field = new TADOIBStringField(owner);
            // The query's name as prefix keeps equal field names apart: CDFILIAL becomes
            // qryFilialCDFILIAL and qryCentCmpCDFILIAL.
            field->setObjectName(name + QLatin1String(fd.fieldName));
            field->SetFieldName(QLatin1String(fd.fieldName));
            if (fd.size > 0)
                field->SetSize(fd.size);
            // Labels carry accents and are decoded as UTF-8; the names are plain ASCII, so Latin-1
            // is enough for them.
            field->SetDisplayLabel(QString::fromUtf8(fd.displayLabel));
            field->SetDisplayWidth(fd.displayWidth);
            field->SetVisible(fd.visible);
            // The origin's table is given per field because one query can join several:
            // qryComprador has COMPRADOR.CDOPERADOR and OPERADOR.NMOPERADOR.
            if (fd.originTable)
                field->SetOrigin(QStringLiteral("%1.%2").arg(QLatin1String(fd.originTable),
                                                             QLatin1String(fd.fieldName)));
            // Attaching comes last, when the field is fully set up, and the order of these calls
            // follows the table's field order.
            field->SetDataSet(query->Query());
        }

        if (def.dataSource) {
            auto *source = new TDataSource(owner);
            source->setObjectName(QLatin1String(def.dataSource));
            source->SetDataSet(query->Query());
        }
    }
}
