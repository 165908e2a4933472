// The report query's parameters, filled from the screen's choices.
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::rpddPadraoBeforeGetQueryParams(TParams *, bool &)
{
}
