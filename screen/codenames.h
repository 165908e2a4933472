#pragma once

#include <QString>

// A picked code as the user knows it, for the search buttons' hints and the printed criteria:
// a supplier by its CNPJ/CPF and name, never by its internal code; the long zero-filled codes
// (buyer, subgroup, assessment) by their number without the zeros, with their name; regions
// and branches by their codes as the pickers show them, with their names.
enum class PickedCriterion { Region, Branch, Buyer, Supplier, Subgroup, Assessment };

// The code alone when the suite database does not know it.
QString pickedCodeName(PickedCriterion criterion, const QString &code);
