// The screen's calls to the application server.
// Not built yet: the connection's host and port are not set here so far.
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::netRelacFornAFBeforeConnect(TObject *) {}
