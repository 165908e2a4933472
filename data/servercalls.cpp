// The screen's calls to the application server.
#include "platform/lib/quorvel.h"
#include "platform/net/netconnection.h"
#include "screen/relacfornaf.h"

void TfrmRelacFornAF::netRelacFornAFBeforeConnect(TObject *)
{
    // The suite's configuration decides at every connect, whatever the form says.
    netRelacFornAF->SetHost(Quorvel::WebURL());
    netRelacFornAF->SetPort(Quorvel::WebPort());
}
