// The output commands: the checks of the screen's choices, then the base screen's output.
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::sbtPrintClick(TObject *Sender)
{
    TfrmDadosGerRel::sbtPrintClick(Sender);
}

void TfrmRelacFornAF::sbtPreviewClick(TObject *Sender)
{
    TfrmDadosGerRel::sbtPreviewClick(Sender);
}

void TfrmRelacFornAF::sbtSalvarComoClick(TObject *Sender)
{
    TfrmDadosGerRel::sbtSalvarComoClick(Sender);
}
