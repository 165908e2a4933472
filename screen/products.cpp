// The product range: the two code edits, their searches and their names.
// Not built yet: the reactions below do nothing so far.
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::btnPesqProdutoInicialAfterPesq(TObject *) {}
void TfrmRelacFornAF::btnPesqProdutoFinalAfterPesq(TObject *) {}
void TfrmRelacFornAF::medProdutoInicialExit(TObject *) {}
void TfrmRelacFornAF::medProdutoFinalExit(TObject *) {}
void TfrmRelacFornAF::medProdutoInicialChange(TObject *) {}
void TfrmRelacFornAF::medProdutoFinalChange(TObject *) {}

// Not built yet: both checks pass until the product range is.
void TfrmRelacFornAF::Vd_Produto(TMaskEdit *) {}
void TfrmRelacFornAF::Vd_Prod() {}
