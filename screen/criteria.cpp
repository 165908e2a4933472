// The list criteria: region, branch, buyer, supplier, product subgroup and assessment.
// Choosing the all radio means every code ("T"); choosing "Lista" starts an empty list
// that the criterion's search fills.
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

// Not built yet: F9 on a "Lista" radio, the searches, and the branch grouping.

void TfrmRelacFornAF::rbtListaRegiaoKeyDown(TObject *, Word &, TShiftState) {}
void TfrmRelacFornAF::rbtListaFilialKeyDown(TObject *, Word &, TShiftState) {}
void TfrmRelacFornAF::rbtListaCompradorKeyDown(TObject *, Word &, TShiftState) {}
void TfrmRelacFornAF::rbtListaFornecedorKeyDown(TObject *, Word &, TShiftState) {}
void TfrmRelacFornAF::rbtLSubGrupKeyDown(TObject *, Word &, TShiftState) {}
void TfrmRelacFornAF::rbtListaApurKeyDown(TObject *, Word &, TShiftState) {}

void TfrmRelacFornAF::sbtRegiaoClick(TObject *) {}
void TfrmRelacFornAF::sbtCompradorClick(TObject *) {}
void TfrmRelacFornAF::sbtPesqFornecedorClick(TObject *) {}
void TfrmRelacFornAF::sbtSubGrupoClick(TObject *) {}
void TfrmRelacFornAF::sbtPesqFilialClick(TObject *) {}
void TfrmRelacFornAF::sbtApuracaoClick(TObject *) {}

void TfrmRelacFornAF::btnAgrupFilialBeforePesq(TObject *, bool &) {}
void TfrmRelacFornAF::btnAgrupFilialAfterPesq(TObject *) {}
void TfrmRelacFornAF::medAgrupFilialExit(TObject *) {}
void TfrmRelacFornAF::medAgrupFilialChange(TObject *) {}

// Not built yet: the grouping check passes until the grouping is.
void TfrmRelacFornAF::Vd_AgrupFilial() {}
