// The output commands: the checks of the screen's choices, then the base screen's output.
#include "platform/lib/consiste.h"
#include "screen/relacfornaf.h"

// Runs the checks ahead of the base screen's command: an exception out of Vd_Cadeia leaves this
// handler before the base output starts. Preview and save keep the same order for the same reason.
void TfrmRelacFornAF::sbtPrintClick(TObject *Sender)
{
    Vd_Cadeia();
    TfrmDadosGerRel::sbtPrintClick(Sender);
}

void TfrmRelacFornAF::sbtPreviewClick(TObject *Sender)
{
    Vd_Cadeia();
    TfrmDadosGerRel::sbtPreviewClick(Sender);
}

void TfrmRelacFornAF::sbtSalvarComoClick(TObject *Sender)
{
    Vd_Cadeia();
    TfrmDadosGerRel::sbtSalvarComoClick(Sender);
}

// The first check that throws ends the chain, so this order decides which message the user meets
// first.
void TfrmRelacFornAF::Vd_Cadeia()
{
    Vd_Criterios();
    Vd_Prod();
    Vd_Data();
    Vd_CheckAF();
}

void TfrmRelacFornAF::Vd_Criterios()
{
    Vd_AgrupFilial();
    Vd_Regiao();
    Vd_CdFilial();
    Vd_Comprador();
    Vd_SubGrupo();
    Vd_CdFornecedor();
    Vd_Apuracao();
}

// An empty list counts as an error just while its radio is checked; with another option chosen,
// the list's content is ignored. The key selects the message text.
void TfrmRelacFornAF::Vd_Lista(TRadioButton *radio, const QString &list, const char *key)
{
    // The radio has the focus while the message shows and again once it is closed.
    try {
        if (radio->Checked() && Consiste::EmptyString(list)) {
            radio->SetFocus();
            Consiste::MensErro(msgPadrao->Msg(QString::fromLatin1(key)), true);
        }
    } catch (...) {
        radio->SetFocus();
        throw;
    }
}

void TfrmRelacFornAF::Vd_Regiao()
{
    Vd_Lista(rbtListaRegiao, stListaRegiao, "Reg_Deve");
}

void TfrmRelacFornAF::Vd_CdFilial()
{
    Vd_Lista(rbtListaFilial, stListaFilial, "Filial_Deve");
}

void TfrmRelacFornAF::Vd_Comprador()
{
    Vd_Lista(rbtListaComprador, stListaComprador, "Comp_Deve");
}

void TfrmRelacFornAF::Vd_SubGrupo()
{
    Vd_Lista(rbtLSubGrup, stListaSubGrupo, "SubGr_Deve");
}

void TfrmRelacFornAF::Vd_CdFornecedor()
{
    Vd_Lista(rbtListaFornecedor, stListaFornecedor, "Forn_Deve");
}

void TfrmRelacFornAF::Vd_Apuracao()
{
    Vd_Lista(rbtListaApur, stListaApuracao, "Apur_Deve");
}

// Two groups of boxes are tested apart, and each needs at least one checked. With chbTotal alone
// the first test passes, but the second still raises its message until chbNormal, chbEdi or
// chbNEnviaAF is checked.
void TfrmRelacFornAF::Vd_CheckAF()
{
    try {
        if (!chbParcial->Checked() && !chbTotal->Checked() && !chbManual->Checked() &&
            !chbEmAberto->Checked() && !chbEncerrada->Checked() && !chbCancelada->Checked() &&
            !chbAnalise->Checked() && !chbAguaEdi->Checked())
            Consiste::MensErro(msgPadrao->Msg(QStringLiteral("SituAF_DINF")), true);
    } catch (...) {
        chbParcial->SetFocus();
        throw;
    }
    try {
        if (!chbNormal->Checked() && !chbEdi->Checked() && !chbNEnviaAF->Checked())
            Consiste::MensErro(msgPadrao->Msg(QStringLiteral("EnvioAF_DINF")), true);
    } catch (...) {
        // Rethrowing after the focus change keeps the output command from going on.
        chbNormal->SetFocus();
        throw;
    }
}
