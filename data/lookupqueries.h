#pragma once

class QObject;

// Creates the screen's seven lookup queries (their SQL texts from data/sql/), each with
// its fields, and the data sources of the six pickers' queries, all owned by owner and
// named by their component names: qryRegiao, qryRegiaoCDREGIAO, ..., dtsRegiao__, ...,
// qryCentCmp. The queries start closed.
void CreateLookupQueries(QObject *owner);
