#pragma once

// Statements of the server object Qpa31400.rdmRelacFornAF. The same texts run on SQLite,
// Firebird and PostgreSQL; every value is a bound placeholder, and a code list is matched
// through its code-list table (platform/db/codelisttables.h), filled with bound codes,
// so no outside text ever becomes part of a statement and one query serves any list.
namespace rdmsql {

inline constexpr char ParaSupri[] =
    "SELECT CDFILIAL, CDGRUPPROD, NRDIASENTR, IDAPROVAF FROM PARASUPRI WHERE CDFILIAL = ?";

inline constexpr char AgrupFilial[] = "SELECT CDGRUPFILI, NMGRUPFILI FROM AGRUPFILIAL";

// Grouping codes are compared in upper case: the screen accepts a code typed in lower case.
inline constexpr char FiliAgrupFili[] =
    "SELECT F.CDFILIAL, A.CDGRUPFILI, F.NMFILIAL, F.IDCNTRRESC, F.CDFILCENTCMP, F.CDREGIAO "
    "FROM FILIAGRUPFILI A JOIN FILIAL F ON F.CDFILIAL = A.CDFILIAL "
    "WHERE UPPER(A.CDGRUPFILI) = ?";

inline constexpr char FiliAgrupFiliRegiao[] =
    "SELECT F.CDFILIAL, A.CDGRUPFILI, F.NMFILIAL, F.IDCNTRRESC, F.CDFILCENTCMP, F.CDREGIAO "
    "FROM FILIAGRUPFILI A JOIN FILIAL F ON F.CDFILIAL = A.CDFILIAL "
    "WHERE UPPER(A.CDGRUPFILI) = ? "
    "AND EXISTS (SELECT 1 FROM LISTA_L_CDREGIAO L WHERE L.CODIGO = F.CDREGIAO)";

inline constexpr char Apuracao[] =
    "SELECT A.NRAPURPREC, O.NMOPERADOR, A.DTINIAPUPREC, A.DTFINAPUPREC, A.DTAPURPREC, "
    "A.IDSITAPUPREC, A.CDOPERADOR "
    "FROM APURPREC A LEFT JOIN OPERADOR O ON O.CDOPERADOR = A.CDOPERADOR "
    "WHERE A.CDFILIAL = ?";

inline constexpr char ApuracaoComprador[] =
    "SELECT A.NRAPURPREC, O.NMOPERADOR, A.DTINIAPUPREC, A.DTFINAPUPREC, A.DTAPURPREC, "
    "A.IDSITAPUPREC, A.CDOPERADOR "
    "FROM APURPREC A LEFT JOIN OPERADOR O ON O.CDOPERADOR = A.CDOPERADOR "
    "WHERE A.CDFILIAL = ? "
    "AND EXISTS (SELECT 1 FROM LISTA_L_CDOPERADOR L WHERE L.CODIGO = A.CDOPERADOR)";

// The code-list tables of the region and buyer arguments. Driven by the rows, not by the
// list (EXISTS rather than IN): the list may hold far more codes than there are rows.
inline constexpr char RegionTable[] = "LISTA_L_CDREGIAO";
inline constexpr char BuyerTable[] = "LISTA_L_CDOPERADOR";

} // namespace rdmsql
