// The product range: the two code edits, their searches and their names.
// Not built yet: the reactions below do nothing so far.
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::btnPesqProdutoInicialAfterPesq(TObject *) {}
void TfrmRelacFornAF::btnPesqProdutoFinalAfterPesq(TObject *) {}
void TfrmRelacFornAF::medProdutoInicialExit(TObject *) {}
void TfrmRelacFornAF::medProdutoFinalExit(TObject *) {}
void TfrmRelacFornAF::medProdutoInicialChange(TObject *) {}
void TfrmRelacFornAF::medProdutoFinalChange(TObject *) {}
