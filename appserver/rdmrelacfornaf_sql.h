#pragma once

// Statements of the server object Qpa31400.rdmRelacFornAF. The same texts run on SQLite,
// Firebird and PostgreSQL; every value is a bound placeholder, and code lists are matched
// one bound code at a time, so no outside text ever becomes part of a statement.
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
    "WHERE UPPER(A.CDGRUPFILI) = ? AND F.CDREGIAO = ?";

inline constexpr char Apuracao[] =
    "SELECT A.NRAPURPREC, O.NMOPERADOR, A.DTINIAPUPREC, A.DTFINAPUPREC, A.DTAPURPREC, "
    "A.IDSITAPUPREC "
    "FROM APURPREC A LEFT JOIN OPERADOR O ON O.CDOPERADOR = A.CDOPERADOR "
    "WHERE A.CDFILIAL = ?";

inline constexpr char ApuracaoComprador[] =
    "SELECT A.NRAPURPREC, O.NMOPERADOR, A.DTINIAPUPREC, A.DTFINAPUPREC, A.DTAPURPREC, "
    "A.IDSITAPUPREC "
    "FROM APURPREC A LEFT JOIN OPERADOR O ON O.CDOPERADOR = A.CDOPERADOR "
    "WHERE A.CDFILIAL = ? AND A.CDOPERADOR = ?";

} // namespace rdmsql
