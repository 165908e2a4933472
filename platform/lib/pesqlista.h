#pragma once

#include "platform/lib/lib_global.h"

#include <QString>
#include <QStringList>

class TDataSource;

// The suite's multi-selection picker over a lookup.
namespace Pesqlista {

// Lets the user pick rows of source (its visible fields, in field order) and, when the
// user confirms, writes the picked rows' keyField values into codeList as "_001_003_"
// (empty when the user confirms nothing); a cancel leaves codeList as it was. caption is
// the title, optionally followed by "|" and the text shown for a list without rows, in
// which case nothing is picked. The codes already in codeList start picked ("T": every
// row). With required true, confirming needs one picked row; the suite's screens pass
// false. Throws Exception when source has no open dataset or no field keyField. Returns
// whether codeList was written.
SUITE_LIB_EXPORT bool PesquisaLista(TDataSource *source, const QString &keyField,
                                    const QString &caption, bool required, QString &codeList);

// The codes of a code list, in their order; none for "T" and for an empty list.
SUITE_LIB_EXPORT QStringList splitCodes(const QString &codeList);
// Codes as a code list: "_" + code + "_" + ... + "_"; empty for no code.
SUITE_LIB_EXPORT QString joinCodes(const QStringList &codes);

} // namespace Pesqlista
