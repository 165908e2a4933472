/*
 * Creates the client side of the screen's link to the application server: one connection and the
 * client datasets listed in kDataSets. CreateServerComponents turns each table entry into a
 * dataset, its string fields and, if named, a data source, all children of the owner. It neither
 * connects nor opens anything, and it does not tie the datasets to the connection.
 */
#include "data/servercomponents.h"

#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"
#include "platform/net/netconnection.h"

namespace {

struct FieldDef
{
    const char *fieldName;
    int size;
    const char *displayLabel; // empty: the field name
    int displayWidth;         // 0: the size
    bool visible;
    bool readOnly;
    bool fixedChar;
};

// An entry may have neither fields nor a data source, as cdsParaSupri does: the field loop then
// runs zero times and no source is made.
struct ClientDataSetDef
{
    const char *name;
    const char *dataSource; // nullptr: none
    std::initializer_list<FieldDef> fields;
};

// Dates and numbers are declared as text too, since each entry becomes a TStringField:
// DTINIAPUPREC holds 10 characters, DTAPURPREC 19. Size and display width are independent, so
// NMSITAPUPREC can hold 2000 characters in a column 20 wide.
const ClientDataSetDef kDataSets[] = {
    {"cdsAgrupFilial",
     "dtsAgrupFilial__",
     {{"CDGRUPFILI", 10, "Código", 12, true, false, false},
      {"NMGRUPFILI", 40, "Nome", 0, true, false, false}}},
    {"cdsFiliAgrupFili",
     "dtsFiliAgrupFili__",
     {{"IDMARCADO", 1, "", 0, true, true, true},
      {"CDFILIAL", 4, "Código", 0, true, false, false},
      {"CDGRUPFILI", 10, "", 0, false, false, false},
      {"NMFILIAL", 30, "Nome", 0, true, false, false},
      {"IDCNTRRESC", 1, "", 0, false, false, false},
      {"CDFILCENTCMP", 4, "", 0, false, false, false},
      {"CDREGIAO", 3, "", 0, false, false, false}}},
    {"cdsApuracao",
     "dtsApuracao__",
     {{"IDMARCADO", 1, "", 0, true, true, true},
      {"NRAPURPREC", 10, "Apuração", 12, true, false, false},
      {"NMOPERADOR", 40, "Comprador", 0, true, false, false},
      {"DTINIAPUPREC", 10, "Dt. Inicial", 15, true, true, false},
      {"DTFINAPUPREC", 10, "Dt. Final", 15, true, true, false},
      {"DTAPURPREC", 19, "Dt. Apuração", 25, true, true, false},
      {"IDSITAPUPREC", 1, "", 0, false, false, false},
      {"NMSITAPUPREC", 2000, "Situação", 20, true, true, false}}},
    {"cdsParaSupri", nullptr, {}},
};

} // namespace

void CreateServerComponents(QObject *owner)
{
    auto *net = new TNetConnection(owner);
    net->setObjectName(QStringLiteral("netRelacFornAF"));
    net->SetServerName(QStringLiteral("Qpa31400.rdmRelacFornAF"));
    // Only a starting value: netRelacFornAFBeforeConnect sets host and port from the suite's
    // configuration.
    net->SetHost(QStringLiteral("127.0.0.1"));
    net->SetThrowException(false);
    // Stores the handler's name as text, so the compiler does not check it; renaming the method
    // means changing this string as well.
    net->setProperty("BeforeConnect", QStringLiteral("netRelacFornAFBeforeConnect"));

    for (const ClientDataSetDef &def : kDataSets) {
        const QString name = QString::fromLatin1(def.name);
        auto *dataSet = new TClientDataSet(owner);
        dataSet->setObjectName(name);
        for (const FieldDef &fd : def.fields) {
            auto *field = new TStringField(owner);
            field->setObjectName(name + QLatin1String(fd.fieldName));
            field->SetFieldName(QLatin1String(fd.fieldName));
            // Set without a test for 0, unlike in the lookup queries, so each entry of this table
            // must declare a real size.
            field->SetSize(fd.size);
            field->SetDisplayLabel(QString::fromUtf8(fd.displayLabel));
            field->SetDisplayWidth(fd.displayWidth);
            field->SetVisible(fd.visible);
            field->SetReadOnly(fd.readOnly);
            field->SetFixedChar(fd.fixedChar);
            field->SetDataSet(dataSet);
        }
        if (def.dataSource) {
            auto *source = new TDataSource(owner);
            source->setObjectName(QString::fromLatin1(def.dataSource));
            source->SetDataSet(dataSet);
        }
    }
}
