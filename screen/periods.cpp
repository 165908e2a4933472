// The generation and conclusion periods: weekday boxes, the coincide box, the date checks.
// Not built yet: the reactions below do nothing so far.
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::depDtGerIniDateChange(TObject *) {}
void TfrmRelacFornAF::depDtGerFinDateChange(TObject *) {}
void TfrmRelacFornAF::depDtConcIniDateChange(TObject *) {}
void TfrmRelacFornAF::depDtConcFinDateChange(TObject *) {}
void TfrmRelacFornAF::depDtGerIniExit(TObject *) {}
void TfrmRelacFornAF::depDtGerFinExit(TObject *) {}
void TfrmRelacFornAF::depDtConcIniExit(TObject *) {}
void TfrmRelacFornAF::depDtConcFinExit(TObject *) {}
void TfrmRelacFornAF::depDtGerIniChange(TObject *) {}
void TfrmRelacFornAF::depDtGerFinChange(TObject *) {}

// Not built yet: the period check passes until the periods are.
void TfrmRelacFornAF::Vd_Data() {}
