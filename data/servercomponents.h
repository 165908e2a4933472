#pragma once

class QObject;

// Creates the screen's components for the application server, owned by owner and named by
// their component names: the connection netRelacFornAF, the client datasets cdsAgrupFilial,
// cdsFiliAgrupFili, cdsApuracao (each with its declared fields and its data source) and
// cdsParaSupri (no declared fields, no data source). The datasets start closed.
void CreateServerComponents(QObject *owner);
