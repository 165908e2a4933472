#pragma once

#include "serverobject.h"

#include <memory>

// The server object "Qpa31400.rdmRelacFornAF": the purchasing parameters, the branch
// groupings, the branches of a grouping and the price assessments that the report screen
// QPA31400 asks for, read from the suite database of the calling worker. A code-list
// argument of more than maxListCodes codes is refused.
std::unique_ptr<ServerObject> makeRdmRelacFornAF(qsizetype maxListCodes = 1000000);
