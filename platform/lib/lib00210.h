#pragma once

#include "platform/lib/lib_global.h"

#include <QString>
#include <QStringList>

// Data of the suite's registers, read from the suite database.
namespace Lib00210 {

// Elements of what Dados_Produto returns.
enum TDadosProduto { dpNome = 0, dpUnidade, dpCodigo, dpCodigoArvore, dpSubGrupo };

// The product whose code (CDARVPROD, in its stored form) is given, blanks around it aside:
// its name, unit, internal code, code and subgroup, in the order of TDadosProduto; Null
// reads as an empty text. Throws Exception naming the code when no product has it, and
// with the driver's text when the database cannot be read.
SUITE_LIB_EXPORT QStringList Dados_Produto(const QString &code);

} // namespace Lib00210
