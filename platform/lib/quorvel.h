#pragma once

#include "platform/lib/lib_global.h"

#include <QString>

enum class TPictType { ptProduto = 0 };

// Settings of the user's desktop, read from the suite configuration.
namespace Quorvel {
// True when the user works in the per-branch mode, bound to one branch.
SUITE_LIB_EXPORT bool ModuFili();
// The user's current branch code.
SUITE_LIB_EXPORT QString FiliProc();
// The edit mask of a kind of code, in the platform's edit-mask form.
SUITE_LIB_EXPORT QString DBPict(TPictType kind);
SUITE_LIB_EXPORT QString WebURL();
// The company the installation belongs to, as its reports head every page with it.
SUITE_LIB_EXPORT QString NomeEmpresa();
// The user's name: the configuration's, else the system account's.
SUITE_LIB_EXPORT QString UsuProc();
SUITE_LIB_EXPORT int WebPort();
} // namespace Quorvel
