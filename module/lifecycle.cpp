// Creation, close and destroy of the screen.
#include "module/cli_qpa31400.h"
#include "platform/core/events.h"
#include "platform/core/sysutils.h"
#include "platform/db/adoibquery.h"
#include "platform/db/clientdataset.h"
#include "platform/lib/consiste.h"
#include "platform/lib/quorvel.h"
#include "platform/lib/showavi.h"
#include "platform/net/netconnection.h"
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::FormCreate(TObject *Sender)
{
    TfrmDadosGerRel::FormCreate(Sender);

    stListaRegiao = QStringLiteral("T");
    stListaFilial = QStringLiteral("T");
    stListaComprador = QStringLiteral("T");
    stListaFornecedor = QStringLiteral("T");
    stListaSubGrupo = QStringLiteral("T");
    stListaApuracao = QStringLiteral("T");

    if (Quorvel::ModuFili()) {
        // A user bound to one branch reports on that branch alone. The "Lista" reaction
        // enables the search and empties the list, so the fixed list comes after it.
        Consiste::SetChildEnabled(grbAgrupFilial, false);
        Consiste::SetChildEnabled(grbRegiao, false);
        rbtTodosRegiao->SetChecked(true);
        Consiste::SetChildEnabled(grbFilial, false);
        rbtListaFilial->SetChecked(true);
        sbtPesqFilial->SetEnabled(false);
        stListaFilial = QStringLiteral("_") + Quorvel::FiliProc() + QStringLiteral("_");
    }

    depDtGerIniDateChange(depDtGerIni);
    depDtGerFinDateChange(depDtGerFin);
    depDtConcIniDateChange(depDtConcIni);
    depDtConcFinDateChange(depDtConcFin);

    netRelacFornAF->Connect();

    qryCentCmp->Close();
    qryCentCmp->ParamByName(QStringLiteral("P_CDFILIAL"))->SetAsString(Quorvel::FiliProc());
    qryCentCmp->Open();

    // The start-up load costs at most the purchasing parameters: whatever goes wrong is
    // dropped without a word and the screen opens all the same. What it was is kept for
    // whoever later misses the parameters, and an unattended run tells it as a warning.
    startUpFailure.clear();
    try {
        Showavi::ActiveShowAvi(Application->MainForm(), TShowAvi::Server);
        TReply reply = netRelacFornAF->AppServer().Call(
            QStringLiteral("GetParaSupri"), {TArg::ByVal(qryCentCmpCDFILIAL->AsString())});
        cdsParaSupri->SetData(Consiste::CheckResultServ(std::move(reply), true, 0));
        Showavi::DeactiveShowAvi();
    } catch (const std::exception &e) {
        Showavi::DeactiveShowAvi();
        const auto *failure = dynamic_cast<const Exception *>(&e);
        startUpFailure = failure ? failure->Message() : QString::fromLocal8Bit(e.what());
        vcl::failureDropped(e);
    } catch (...) {
        Showavi::DeactiveShowAvi();
    }

    medProdutoInicial->SetEditMask(Quorvel::DBPict(TPictType::ptProduto));
    medProdutoFinal->SetEditMask(Quorvel::DBPict(TPictType::ptProduto));
    qryProdutoCDPRODUTO->SetEditMask(Quorvel::DBPict(TPictType::ptProduto));
    qryProdutoCDARVPROD->SetEditMask(Quorvel::DBPict(TPictType::ptProduto));
}

void TfrmRelacFornAF::FormClose(TObject *Sender, TCloseAction &Action)
{
    TfrmDadosGerRel::FormClose(Sender, Action);
    boStCriado = false;
}

void TfrmRelacFornAF::FormDestroy(TObject *Sender)
{
    TfrmDadosGerRel::FormDestroy(Sender);
    netRelacFornAF->Disconnect();
}
