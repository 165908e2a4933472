// The list criteria: region, branch, buyer, supplier, product subgroup and assessment.
// Choosing the all radio means every code ("T"); choosing "Lista" starts an empty list
// that the criterion's search fills. A branch grouping, checked against the application
// server's list, narrows the branch search to the grouping's branches.
#include "platform/core/wording.h"
#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"
#include "platform/lib/consiste.h"
#include "platform/lib/messages.h"
#include "platform/lib/pesqlista.h"
#include "platform/lib/showavi.h"
#include "platform/net/netconnection.h"
#include "screen/codenames.h"
#include "screen/relacfornaf.h"

namespace {

void chooseAll(TButtonFlat *search, QString &list)
{
    search->SetEnabled(false);
    list = QStringLiteral("T");
}

void chooseList(TButtonFlat *search, QString &list)
{
    search->SetEnabled(true);
    list = QStringLiteral("");
}

} // namespace

namespace {

// How many codes a list holds and the first of them as the user knows it, read without
// splitting the list: it may hold every code of a large lookup. Nothing for "T", where the
// button is off.
QString pickedCodes(const QString &list, PickedCriterion criterion)
{
    if (list == QLatin1String("T"))
        return QString();
    qsizetype count = 0;
    QStringView first;
    qsizetype start = 0;
    const qsizetype size = list.size();
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && list.at(i) != QLatin1Char('_'))
            continue;
        if (i > start) {
            if (count == 0)
                first = QStringView(list).mid(start, i - start);
            ++count;
        }
        start = i + 1;
    }
    if (count == 0)
        return QStringLiteral("Nenhum código marcado");
    const QString named = pickedCodeName(criterion, first.toString());
    if (count == 1)
        return QStringLiteral("1 código marcado: %1").arg(named);
    return QStringLiteral("%1 códigos marcados, o primeiro: %2").arg(wording::number(count), named);
}

} // namespace

void TfrmRelacFornAF::bindPickedHints()
{
    struct Hint
    {
        TButtonFlat *button;
        const QString *list;
        PickedCriterion criterion;
    };
    const Hint hints[] = {
        {sbtRegiao, &stListaRegiao, PickedCriterion::Region},
        {sbtPesqFilial, &stListaFilial, PickedCriterion::Branch},
        {sbtComprador, &stListaComprador, PickedCriterion::Buyer},
        {sbtPesqFornecedor, &stListaFornecedor, PickedCriterion::Supplier},
        {sbtSubGrupo, &stListaSubGrupo, PickedCriterion::Subgroup},
        {sbtApuracao, &stListaApuracao, PickedCriterion::Assessment},
    };
    for (const Hint &h : hints)
        h.button->setHintDetail(
            [list = h.list, criterion = h.criterion] { return pickedCodes(*list, criterion); });
}

void TfrmRelacFornAF::rbtTodosRegiaoClick(TObject *)
{
    chooseAll(sbtRegiao, stListaRegiao);
}

void TfrmRelacFornAF::rbtListaRegiaoClick(TObject *)
{
    chooseList(sbtRegiao, stListaRegiao);
}

void TfrmRelacFornAF::rbtTodosFilialClick(TObject *)
{
    chooseAll(sbtPesqFilial, stListaFilial);
}

void TfrmRelacFornAF::rbtListaFilialClick(TObject *)
{
    chooseList(sbtPesqFilial, stListaFilial);
}

void TfrmRelacFornAF::rbtTodosCompradorClick(TObject *)
{
    chooseAll(sbtComprador, stListaComprador);
}

void TfrmRelacFornAF::rbtListaCompradorClick(TObject *)
{
    chooseList(sbtComprador, stListaComprador);
}

void TfrmRelacFornAF::rbtTodosFornecedorClick(TObject *)
{
    chooseAll(sbtPesqFornecedor, stListaFornecedor);
}

void TfrmRelacFornAF::rbtListaFornecedorClick(TObject *)
{
    chooseList(sbtPesqFornecedor, stListaFornecedor);
}

void TfrmRelacFornAF::rbtNConsidClick(TObject *)
{
    chooseAll(sbtSubGrupo, stListaSubGrupo);
}

void TfrmRelacFornAF::rbtLSubGrupClick(TObject *)
{
    chooseList(sbtSubGrupo, stListaSubGrupo);
}

void TfrmRelacFornAF::rbtTodasApurClick(TObject *)
{
    chooseAll(sbtApuracao, stListaApuracao);
}

void TfrmRelacFornAF::rbtListaApurClick(TObject *)
{
    chooseList(sbtApuracao, stListaApuracao);
}

namespace {

// F9 on a "Lista" radio opens the criterion's search, whatever else is held down.
void searchOnF9(TfrmRelacFornAF *screen, void (TfrmRelacFornAF::*search)(TObject *),
                TButtonFlat *button, Word key)
{
    if (key == VK::F9)
        (screen->*search)(button);
}

QString pickerCaption(const TMessages *messages, const char *titleKey, const char *emptyKey)
{
    return messages->Msg(QLatin1String(titleKey)) + QStringLiteral("|") +
           messages->Msg(QLatin1String(emptyKey));
}

// The lookup is read again at every search, so the picker shows the rows of this moment.
void pickFromLookup(TADOIBQuery *query, TDataSource *source, const char *keyField,
                    const QString &caption, QString &list)
{
    query->Close();
    query->Open();
    Pesqlista::PesquisaLista(source, QLatin1String(keyField), caption, false, list);
}

} // namespace

void TfrmRelacFornAF::rbtListaRegiaoKeyDown(TObject *, Word &Key, TShiftState)
{
    searchOnF9(this, &TfrmRelacFornAF::sbtRegiaoClick, sbtRegiao, Key);
}

void TfrmRelacFornAF::rbtListaFilialKeyDown(TObject *, Word &Key, TShiftState)
{
    searchOnF9(this, &TfrmRelacFornAF::sbtPesqFilialClick, sbtPesqFilial, Key);
}

void TfrmRelacFornAF::rbtListaCompradorKeyDown(TObject *, Word &Key, TShiftState)
{
    searchOnF9(this, &TfrmRelacFornAF::sbtCompradorClick, sbtComprador, Key);
}

void TfrmRelacFornAF::rbtListaFornecedorKeyDown(TObject *, Word &Key, TShiftState)
{
    searchOnF9(this, &TfrmRelacFornAF::sbtPesqFornecedorClick, sbtPesqFornecedor, Key);
}

void TfrmRelacFornAF::rbtLSubGrupKeyDown(TObject *, Word &Key, TShiftState)
{
    searchOnF9(this, &TfrmRelacFornAF::sbtSubGrupoClick, sbtSubGrupo, Key);
}

void TfrmRelacFornAF::rbtListaApurKeyDown(TObject *, Word &Key, TShiftState)
{
    searchOnF9(this, &TfrmRelacFornAF::sbtApuracaoClick, sbtApuracao, Key);
}

void TfrmRelacFornAF::sbtRegiaoClick(TObject *)
{
    pickFromLookup(qryRegiao, dtsRegiao__, "CDREGIAO",
                   pickerCaption(msgPadrao, "Regiao", "cad_regiao"), stListaRegiao);
}

void TfrmRelacFornAF::sbtCompradorClick(TObject *)
{
    pickFromLookup(qryComprador, dtsComprador__, "CDOPERADOR",
                   pickerCaption(msgPadrao, "Comprador", "cad_Comprador"), stListaComprador);
}

void TfrmRelacFornAF::sbtPesqFornecedorClick(TObject *)
{
    pickFromLookup(qryFornecedor, dtsFornecedor__, "CDFORNECED",
                   pickerCaption(msgPadrao, "Fornecedor", "cad_Forn"), stListaFornecedor);
}

void TfrmRelacFornAF::sbtSubGrupoClick(TObject *)
{
    // Only the subgroups of the central branch's product group. Without purchasing
    // parameters the field is missing and the search ends here, the query closed.
    qrySubGrupo->Close();
    qrySubGrupo->ParamByName(QStringLiteral("P_CDGRUPPROD"))
        ->SetAsString(cdsParaSupri->FieldByName(QStringLiteral("CDGRUPPROD"))->AsString());
    qrySubGrupo->Open();
    Pesqlista::PesquisaLista(dtsSubGrupo__, QStringLiteral("CDSUBGRPROD"),
                             pickerCaption(msgPadrao, "SubGrupo", "cad_SubGrupo"), false,
                             stListaSubGrupo);
}

void TfrmRelacFornAF::sbtPesqFilialClick(TObject *)
{
    // The branches of a grouping are only ever those of the last grouping search.
    cdsFiliAgrupFili->Close();
    cdsFiliAgrupFili->CreateDataSet();

    if (!Consiste::EmptyString(medAgrupFilial->Text())) {
        // The grouping's branches come from the server, the grouping as typed (the server
        // adjusts it itself). The region list takes the server's version only once the
        // reply is loaded: a refused reply leaves it as it was.
        try {
            Showavi::ActiveShowAvi(Application->MainForm(), TShowAvi::Server);
            QString regions = stListaRegiao;
            TReply reply = netRelacFornAF->AppServer().Call(
                QStringLiteral("GetFiliAgrupFili"),
                {TArg::ByVal(medAgrupFilial->Text()), TArg::ByRef(regions)});
            cdsFiliAgrupFili->SetData(Consiste::CheckResultServ(std::move(reply), true, 0));
            stListaRegiao = regions;
            Showavi::DeactiveShowAvi();
            Pesqlista::PesquisaLista(dtsFiliAgrupFili__, QStringLiteral("CDFILIAL"),
                                     msgPadrao->Msg(QStringLiteral("Filial")), false,
                                     stListaFilial);
        } catch (...) {
            Showavi::DeactiveShowAvi();
            throw;
        }
        return;
    }

    // With all regions chosen both parameters hold "T" and every branch is listed; with a
    // region list the Null P_TCDREGIAO matches nothing and the list alone decides.
    qryFilial->Close();
    qryFilial->ParamByName(QStringLiteral("P_CDREGIAO"))->SetAsString(stListaRegiao);
    if (rbtListaRegiao->Checked())
        qryFilial->ParamByName(QStringLiteral("P_TCDREGIAO"))->Clear();
    else
        qryFilial->ParamByName(QStringLiteral("P_TCDREGIAO"))->SetAsString(stListaRegiao);
    qryFilial->Open();
    Pesqlista::PesquisaLista(dtsFilial__, QStringLiteral("CDFILIAL"),
                             msgPadrao->Msg(QStringLiteral("Filial")), false, stListaFilial);
}

void TfrmRelacFornAF::sbtApuracaoClick(TObject *)
{
    // The assessments of the chosen buyers at the central branch, asked anew each time. The
    // buyer list takes the server's version only once the reply is loaded: a refused reply
    // leaves it as it was.
    try {
        Showavi::ActiveShowAvi(Application->MainForm(), TShowAvi::Server);
        QString buyers = stListaComprador;
        QList<TArg> args{TArg::ByRef(buyers), TArg::ByVal(qryCentCmpCDFILIAL->AsString())};
        for (const char *situation : {"Em analise", "Concluida", "Concluida_envio_email",
                                      "Concluída_aviso_forne", "Em_analise_OL", "Consolidada",
                                      "Concluida_envio_email_OL", "Concluida_aviso_forne_OL"})
            args.append(TArg::ByVal(msgPadrao->Msg(QString::fromUtf8(situation))));
        TReply reply = netRelacFornAF->AppServer().Call(QStringLiteral("GetApuracao"), args);
        cdsApuracao->SetData(Consiste::CheckResultServ(std::move(reply), true, 0));
        stListaComprador = buyers;
        Showavi::DeactiveShowAvi();
    } catch (...) {
        Showavi::DeactiveShowAvi();
        throw;
    }

    Pesqlista::PesquisaLista(dtsApuracao__, QStringLiteral("NRAPURPREC"),
                             pickerCaption(msgPadrao, "Apuracao", "cad_Apur"), false,
                             stListaApuracao);
}

namespace {

// The server's list of groupings, asked anew at every use.
void loadGroupings(TNetConnection *connection, TClientDataSet *groupings)
{
    TReply reply = connection->AppServer().Call(QStringLiteral("GetAgrupFilial"));
    groupings->SetData(Consiste::CheckResultServ(std::move(reply), true, 0));
}

} // namespace

void TfrmRelacFornAF::medAgrupFilialChange(TObject *)
{
    // The name belongs to the code last checked or picked, not to what is typed now.
    edtAgrupFilial->SetText(QString());
}

void TfrmRelacFornAF::medAgrupFilialExit(TObject *)
{
    Vd_AgrupFilial();
}

void TfrmRelacFornAF::btnAgrupFilialBeforePesq(TObject *, bool &)
{
    try {
        Showavi::ActiveShowAvi(Application->MainForm(), TShowAvi::Server);
        loadGroupings(netRelacFornAF, cdsAgrupFilial);
        Showavi::DeactiveShowAvi();
    } catch (...) {
        Showavi::DeactiveShowAvi();
        throw;
    }
}

void TfrmRelacFornAF::btnAgrupFilialAfterPesq(TObject *)
{
    // Setting the code clears the name, so the name comes second.
    medAgrupFilial->SetText(cdsAgrupFilialCDGRUPFILI->AsString());
    edtAgrupFilial->SetText(cdsAgrupFilialNMGRUPFILI->AsString());
}

void TfrmRelacFornAF::Vd_AgrupFilial()
{
    if (Consiste::EmptyString(medAgrupFilial->Text()))
        return;

    // Codes are stored zero-filled to the field's width, so a code typed short is found;
    // the edit keeps the typed letters and only the name comes from the server.
    try {
        loadGroupings(netRelacFornAF, cdsAgrupFilial);
        medAgrupFilial->SetText(
            Consiste::Ajusta(medAgrupFilial->Text(), cdsAgrupFilialCDGRUPFILI->Size()));
        if (!cdsAgrupFilial->Locate(QStringLiteral("CDGRUPFILI"), medAgrupFilial->Text()))
            Consiste::MensErro(msgPadrao->Msg(QStringLiteral("AgrupFili_NCAD")), true);
        edtAgrupFilial->SetText(cdsAgrupFilialNMGRUPFILI->AsString());
    } catch (...) {
        medAgrupFilial->SetFocus();
        throw;
    }
}
