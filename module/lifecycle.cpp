// Creation, close and destroy of the screen.
#include "module/cli_qpa31400.h"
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
}

void TfrmRelacFornAF::FormClose(TObject *Sender, TCloseAction &Action)
{
    TfrmDadosGerRel::FormClose(Sender, Action);
    boStCriado = false;
}

void TfrmRelacFornAF::FormDestroy(TObject *Sender)
{
    TfrmDadosGerRel::FormDestroy(Sender);
}
