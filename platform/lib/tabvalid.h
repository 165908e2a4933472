#pragma once

#include "platform/lib/lib_global.h"
#include "platform/lib/quorvel.h"

#include <QFlags>
#include <QString>

class TDataSource;

enum TValidOption {
    // An empty code (nothing typed, the picture's literals aside) passes unchecked.
    voAceitaVazio = 0x1,
};
using TValidOptions = QFlags<TValidOption>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TValidOptions)

// Checks of typed codes against the rows of a lookup.
namespace Tabvalid {

// Checks a typed code of the kind (ptProduto: a product's CDARVPROD, as its edit gives it
// with the picture's literals) against the dataset of source, opening it when it is
// closed. The code is compared whole, blanks around it and letter case aside; a known
// code becomes current in the dataset and code is rewritten to its stored form. An empty
// code is refused unless options hold voAceitaVazio. text names the code in the message
// ("Produto" when empty). On refusal it raises Exception with that message when raise is
// true, and returns false otherwise; a source without a dataset or without the code's
// field always raises.
SUITE_LIB_EXPORT bool ValidEx(TDataSource *source, TPictType kind, QString &code,
                              TValidOptions options, const QString &text, bool raise);

} // namespace Tabvalid
