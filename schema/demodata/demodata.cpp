/*
 * Creates the suite's tables and fills them with generated sample rows. A script chosen by
 * database driver is cut into single statements, which createSchema executes one after another;
 * fill then needs those tables and works inside one transaction. Filler does the filling in a
 * fixed order of steps, where a step stores the keys it inserted in member lists and later steps
 * draw from them. Random choices come from one sequence with a fixed seed, so adding, removing or
 * moving a draw changes the values generated after it.
 */
#include "demodata.h"

#include "platform/core/consiste.h"
#include "platform/core/sysutils.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <cmath>
#include <vector>

namespace demodata {

// The driver is matched exactly against Qt's SQL driver names, so a new database needs both a
// branch here and a script in the resources. An unknown driver and an unreadable resource both end
// in an exception, so an empty script is not mistaken for a failure.
QString schemaScript(const QString &driver)
{
    QString resource;
    if (driver == QLatin1String("QSQLITE"))
        resource = QStringLiteral(":/schema/sqlite.sql");
    else if (driver == QLatin1String("QIBASE"))
        resource = QStringLiteral(":/schema/firebird.sql");
    else if (driver == QLatin1String("QPSQL"))
        resource = QStringLiteral(":/schema/postgres.sql");
    else
        throw Exception(QStringLiteral("There is no suite schema for the driver %1").arg(driver));
    QFile f(resource);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read the schema script %1").arg(resource));
    return QString::fromUtf8(f.readAll());
}

namespace {

// The line without a trailing "--" comment; quotes are respected.
QString withoutComment(const QString &line)
{
    // A doubled quote inside a literal flips the flag twice and so leaves it right. For the line
    // 'a--b', -- note the first pair of dashes is kept and the text from the second pair on is
    // dropped. The flag starts afresh with each line.
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('-') && i + 1 < line.size() &&
                 line.at(i + 1) == QLatin1Char('-'))
            return line.left(i);
    }
    return line;
}

} // namespace

// Reads the script line by line with three pieces of state: the terminator in force, whether a $$
// body is open, and the text gathered so far. A statement can end just at the end of a line, so
// two statements written on one line stay together. The returned statements carry no terminator.
QStringList splitStatements(const QString &script)
{
    // The first capture is the new terminator and the second the one it replaces: SET TERM ^ ;
    // switches to ^, and SET TERM ; ^ switches back.
    static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)\\s+(\\S+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList statements;
    QString terminator = QStringLiteral(";");
    QString current;
    bool inBody = false;
    for (const QString &rawLine : script.split(QLatin1Char('\n'))) {
        // The comment has to go before the terminator test, or a line such as "x INTEGER); --
        // note" would not be seen as the end of its statement.
        QString line = withoutComment(rawLine);
        // Trailing blanks would hide the terminator from endsWith. The carriage return is there
        // when the script has Windows line ends, because the split is on the newline alone.
        while (line.endsWith(QLatin1Char(' ')) || line.endsWith(QLatin1Char('\t')) ||
               line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!inBody) {
            const QRegularExpressionMatch m = setTerm.match(line.trimmed());
            // Requiring the old terminator to match the current one keeps other text from
            // switching it. The line is consumed here since SET TERM is an instruction to script
            // tools and not SQL that the server executes.
            if (m.hasMatch() && m.captured(2) == terminator) {
                terminator = m.captured(1);
                continue;
            }
        }
        // An odd number of $$ marks opens or closes a PostgreSQL body, while a line holding both
        // marks leaves the state as it was. Inside a body, semicolons at line ends belong to the
        // function and must not split it.
        if (line.count(QLatin1String("$$")) % 2 == 1)
            inBody = !inBody;
        // This test follows the toggle so that a line like "$$ LANGUAGE plpgsql;" first closes the
        // body and then ends the statement.
        if (!inBody && line.endsWith(terminator)) {
            line.chop(terminator.size());
            current += line;
            // A terminator standing alone, or after blank lines, yields no statement; an empty one
            // would fail when executed.
            if (!current.trimmed().isEmpty())
                statements.append(current.trimmed());
            current.clear();
        } else if (!line.trimmed().isEmpty() || !current.isEmpty()) {
            // Blank lines are dropped before a statement starts but kept within it. The newline
            // keeps the last word of one line apart from the first word of the next.
            current += line + QLatin1Char('\n');
        }
    }
    // The script's last statement may lack its terminator and is still returned.
    if (!current.trimmed().isEmpty())
        statements.append(current.trimmed());
    return statements;
}

// One table stands for the whole schema, so a partly created schema that already has REGIAO counts
// as present. Case is ignored because databases fold unquoted names differently: Firebird to upper
// case, PostgreSQL to lower case.
bool hasSuiteSchema(const QSqlDatabase &db)
{
    for (const QString &table : db.tables())
        if (table.compare(QLatin1String("REGIAO"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Stops at the first statement that fails and puts its text into the exception beside the driver's
// message. No transaction is opened here, so undoing the earlier statements is up to the caller
// and the database.
void createSchema(QSqlDatabase &db)
{
    const QStringList statements = splitStatements(schemaScript(db.driverName()));
    for (const QString &statement : statements) {
        QSqlQuery q(db);
        if (!q.exec(statement))
            throw Exception(QStringLiteral("The schema statement failed: %1\n%2")
                                .arg(q.lastError().text(), statement));
    }
}

namespace {

// splitmix64: small, fast and the same everywhere (unlike the standard distributions).
class Random
{
public:
    explicit Random(quint64 seed) : m_state(seed) {}

    // The state moves on by a fixed step and the shifts and multiplications scramble a copy of it.
    // The arithmetic relies on unsigned 64-bit wraparound, so the types must stay quint64.
    quint64 next()
    {
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives a value from 0 to n - 1, so below(4) yields 0, 1, 2 or 3. n must be positive, as zero
    // would divide by zero. The remainder is taken in unsigned arithmetic, which keeps the result
    // from being negative.
    int below(int n) { return int(next() % quint64(n)); }
    // Uses up one draw. The list must not be empty, and the returned reference points into it, so
    // it lasts no longer than the list does.
    template <typename T> const T &pick(const QList<T> &list)
    {
        return list.at(below(int(list.size())));
    }

private:
    quint64 m_state;
};

// Keys are text, so a key must be built with the same width wherever it is used. The group code,
// for example, takes width 10 both in groups() and in purchasingParameters().
QString code(qint64 n, int width)
{
    return Consiste::Ajusta(QString::number(n), width);
}

// Cuts a name to the column's width at a word boundary.
QString fit(const QString &text, int width)
{
    if (text.size() <= width)
        return text;
    QString cut = text.left(width);
    // A space in the first half is not used, since cutting there would lose too much. With width
    // 10, "Gabriela Nunes" is cut to "Gabriela N" and then, at the space in position 8, to
    // "Gabriela"; "Ana Conceição" has its space at position 3 and stays "Ana Concei".
    const qsizetype space = cut.lastIndexOf(QLatin1Char(' '));
    if (space > width / 2)
        cut = cut.left(space);
    return cut.trimmed();
}

// Appends a modulo 11 check digit. The digits must be decimal and weights must have at least as
// many entries as there are digits, since both are read by the same index.
QString digitsWithCheck(const QString &digits, const QList<int> &weights)
{
    int sum = 0;
    for (int i = 0; i < digits.size(); ++i)
        sum += digits.at(i).digitValue() * weights.at(i);
    const int rest = sum % 11;
    // Remainders 0 and 1 would give 11 and 10, which do not fit in one digit, so both become 0. A
    // remainder of 3 gives 8.
    return digits + QString::number(rest < 2 ? 0 : 11 - rest);
}

// The root must have at most 8 digits: the field width pads with zeros but does not shorten. The
// second check digit covers the first, so the calls cannot be swapped. Root 12345678 gives the sum
// 222, remainder 2 and digit 9, then the sum 237, remainder 6 and digit 5: 12.345.678/0001-95.
QString cnpj(quint64 root)
{
    QString d = QStringLiteral("%1").arg(root, 8, 10, QLatin1Char('0')) + QStringLiteral("0001");
    d = digitsWithCheck(d, {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
    d = digitsWithCheck(d, {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2});
    return QStringLiteral("%1.%2.%3/%4-%5")
        .arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
}

// Takes a root of at most 9 digits and, as in cnpj(), computes the second check digit over the
// first as well. Root 123456789 sums to 210, remainder 1, hence 0; then to 255, remainder 2, hence
// 9: 123.456.789-09.
QString cpf(quint64 root)
{
    QString d = QStringLiteral("%1").arg(root, 9, 10, QLatin1Char('0'));
    d = digitsWithCheck(d, {10, 9, 8, 7, 6, 5, 4, 3, 2});
    d = digitsWithCheck(d, {11, 10, 9, 8, 7, 6, 5, 4, 3, 2});
    return QStringLiteral("%1.%2.%3-%4").arg(d.mid(0, 3), d.mid(3, 3), d.mid(6, 3), d.mid(9, 2));
}

// A null that still has the string type, so the driver binds NULL and knows the parameter's type.
// An empty QString that is not null would be stored as empty text by databases that tell the two
// apart.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

// One prepared INSERT, run row by row with positional values.
class Inserter
{
public:
    // Names cannot be bound as parameters, so the table and columns are joined into the SQL text
    // and must come from the code, as they do here. Two columns produce "VALUES (?, ?)". A missing
    // table or column can already surface here, at the prepare, before a row is tried.
    Inserter(QSqlDatabase &db, const QString &table, const QStringList &columns)
        : m_query(db), m_table(table)
    {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks.append(QStringLiteral("?"));
        const QString sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        if (!m_query.prepare(sql))
            throw Exception(QStringLiteral("Cannot prepare the rows of %1: %2")
                                .arg(table, m_query.lastError().text()));
    }

    // The values must match the constructor's columns in number and order, because binding goes
    // purely by position. The prepared statement is reused, which saves parsing the SQL for every
    // row.
    void add(const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            m_query.bindValue(i, values.at(i));
        // The count rises just after a successful insert, so adding 1 gives the failing row's
        // number counted from one.
        if (!m_query.exec())
            throw Exception(QStringLiteral("Cannot insert row %1 of %2: %3")
                                .arg(m_count + 1)
                                .arg(m_table, m_query.lastError().text()));
        ++m_count;
    }

    int count() const { return m_count; }
    QPair<QString, int> result() const { return {m_table, m_count}; }

private:
    QSqlQuery m_query;
    QString m_table;
    int m_count = 0;
};

// One FILIAL row before it is written. The hierarchy has two levels: a branch named in central
// must itself have an empty central, because centralOf() follows the link a single time.
struct Branch
{
    QString code;
    QString name;
    QString region;
    QString central; // empty: the branch is its own central branch
    bool resultCentre;
};

// A group has no stored code: its position in kGroups gives the code, and so do the positions of
// its subgroups. Reordering them renumbers the data.
struct Group
{
    QString name;
    QStringList subgroups;
};

// The codes are referred to as text by kBranches, so a changed code has to be changed there too.
const QList<QPair<QString, QString>> kRegions = {
    {QStringLiteral("001"), QStringLiteral("Região Sul")},
    {QStringLiteral("002"), QStringLiteral("Região Sudeste")},
    {QStringLiteral("003"), QStringLiteral("Região Centro-Oeste")},
    {QStringLiteral("004"), QStringLiteral("Região Nordeste")},
    {QStringLiteral("005"), QStringLiteral("Região Norte")},
};

// Added after kRegions when the plan has extra branches, so the generated branches are spread over
// nine regions and the small set keeps five.
const QList<QPair<QString, QString>> kMoreRegions = {
    {QStringLiteral("006"), QStringLiteral("Região Metropolitana")},
    {QStringLiteral("007"), QStringLiteral("Região Vale do Paraíba")},
    {QStringLiteral("008"), QStringLiteral("Região Serrana")},
    {QStringLiteral("009"), QStringLiteral("Região Litoral Norte")},
};

// The fixed branches of both sizes. 0001, 0004, 0007, 0009 and 0012 are central branches
// (no CDFILCENTCMP); 0009 has no purchasing parameters.
const QList<Branch> kBranches = {
    {QStringLiteral("0001"), QStringLiteral("Matriz São Paulo"), QStringLiteral("002"), {}, true},
    {QStringLiteral("0002"), QStringLiteral("Filial Campinas"), QStringLiteral("002"),
     QStringLiteral("0001"), false},
    {QStringLiteral("0003"), QStringLiteral("Filial Santos"), QStringLiteral("002"),
     QStringLiteral("0001"), false},
    {QStringLiteral("0004"),
     QStringLiteral("Filial Porto Alegre"),
     QStringLiteral("001"),
     {},
     true},
    {QStringLiteral("0005"), QStringLiteral("Filial Caxias do Sul"), QStringLiteral("001"),
     QStringLiteral("0004"), false},
    {QStringLiteral("0006"), QStringLiteral("Filial Curitiba"), QStringLiteral("001"),
     QStringLiteral("0004"), false},
    {QStringLiteral("0007"), QStringLiteral("Filial Goiânia"), QStringLiteral("003"), {}, true},
    {QStringLiteral("0008"), QStringLiteral("Filial Brasília"), QStringLiteral("003"),
     QStringLiteral("0007"), false},
    {QStringLiteral("0009"), QStringLiteral("Filial Recife"), QStringLiteral("004"), {}, false},
    {QStringLiteral("0010"), QStringLiteral("Filial Salvador"), QStringLiteral("004"),
     QStringLiteral("0009"), false},
    {QStringLiteral("0011"), QStringLiteral("Filial Fortaleza"), QStringLiteral("004"),
     QStringLiteral("0009"), false},
    {QStringLiteral("0012"), QStringLiteral("Filial Manaus"), QStringLiteral("005"), {}, false},
};

// None of these cities appears in kBranches, and generated names that reuse a city get a number,
// so the branch names stay distinct.
const QStringList kCities = {
    QStringLiteral("Sorocaba"),
    QStringLiteral("Ribeirão Preto"),
    QStringLiteral("Londrina"),
    QStringLiteral("Maringá"),
    QStringLiteral("Joinville"),
    QStringLiteral("Florianópolis"),
    QStringLiteral("Blumenau"),
    QStringLiteral("Pelotas"),
    QStringLiteral("Uberlândia"),
    QStringLiteral("Juiz de Fora"),
    QStringLiteral("Niterói"),
    QStringLiteral("Vitória"),
    QStringLiteral("Campo Grande"),
    QStringLiteral("Cuiabá"),
    QStringLiteral("Natal"),
    QStringLiteral("João Pessoa"),
    QStringLiteral("Maceió"),
    QStringLiteral("Aracaju"),
    QStringLiteral("Teresina"),
    QStringLiteral("São Luís"),
    QStringLiteral("Belém"),
    QStringLiteral("Palmas"),
    QStringLiteral("Feira de Santana"),
    QStringLiteral("Caruaru"),
    QStringLiteral("Petrolina"),
    QStringLiteral("Anápolis"),
    QStringLiteral("Franca"),
    QStringLiteral("Bauru"),
    QStringLiteral("Piracicaba"),
    QStringLiteral("Jundiaí"),
    QStringLiteral("Taubaté"),
    QStringLiteral("Petrópolis"),
    QStringLiteral("Cascavel"),
};

// An entry is picked by the remainder of a draw by the list's size, so adding or removing one
// changes many generated names, not just the new entry's. The same holds for the other lists used
// with pick().
const QStringList kFirstNames = {
    QStringLiteral("Ana"),      QStringLiteral("Bruno"),    QStringLiteral("Carla"),
    QStringLiteral("Diego"),    QStringLiteral("Eduarda"),  QStringLiteral("Fábio"),
    QStringLiteral("Gabriela"), QStringLiteral("Henrique"), QStringLiteral("Isabela"),
    QStringLiteral("João"),     QStringLiteral("Larissa"),  QStringLiteral("Marcelo"),
    QStringLiteral("Natália"),  QStringLiteral("Otávio"),   QStringLiteral("Patrícia"),
    QStringLiteral("Rafael"),   QStringLiteral("Sílvia"),   QStringLiteral("Tiago"),
    QStringLiteral("Vanessa"),  QStringLiteral("Wagner"),   QStringLiteral("Maria"),
    QStringLiteral("José"),     QStringLiteral("Antônio"),  QStringLiteral("Luíza"),
};

// A list from which one name may draw several times; the draws are independent, so the same
// surname can come up twice.
const QStringList kSurnames = {
    QStringLiteral("Silva"),     QStringLiteral("Souza"),    QStringLiteral("Oliveira"),
    QStringLiteral("Pereira"),   QStringLiteral("Almeida"),  QStringLiteral("Ferreira"),
    QStringLiteral("Carvalho"),  QStringLiteral("Ribeiro"),  QStringLiteral("Gomes"),
    QStringLiteral("Martins"),   QStringLiteral("Rocha"),    QStringLiteral("Barbosa"),
    QStringLiteral("Teixeira"),  QStringLiteral("Mendes"),   QStringLiteral("Nunes"),
    QStringLiteral("Moreira"),   QStringLiteral("Cardoso"),  QStringLiteral("Araújo"),
    QStringLiteral("Castro"),    QStringLiteral("Monteiro"), QStringLiteral("Conceição"),
    QStringLiteral("Magalhães"), QStringLiteral("Brandão"),  QStringLiteral("Figueiredo"),
};

const QStringList kActivities = {
    QStringLiteral("Distribuidora"),     QStringLiteral("Comercial"),
    QStringLiteral("Atacadista"),        QStringLiteral("Indústria"),
    QStringLiteral("Importadora"),       QStringLiteral("Alimentos"),
    QStringLiteral("Embalagens"),        QStringLiteral("Laticínios"),
    QStringLiteral("Higiene e Limpeza"),
};

const QStringList kCompanySuffixes = {
    QStringLiteral("Ltda"),
    QStringLiteral("S.A."),
    QStringLiteral("ME"),
    QStringLiteral("EIRELI"),
};

// Codes and kItems both depend on this order. The first five groups hold 7, 5, 4, 4 and 4
// subgroups, 24 in all, and kItems needs exactly one entry for each. The last group has none, so
// no product can fall into it.
const QList<Group> kGroups = {
    {QStringLiteral("Alimentos"),
     {QStringLiteral("Grãos e Cereais"), QStringLiteral("Massas e Farinhas"),
      QStringLiteral("Enlatados e Conservas"), QStringLiteral("Laticínios"),
      QStringLiteral("Carnes e Frios"), QStringLiteral("Óleos e Azeites"),
      QStringLiteral("Açúcar e Adoçantes")}},
    {QStringLiteral("Bebidas"),
     {QStringLiteral("Refrigerantes"), QStringLiteral("Sucos e Néctares"),
      QStringLiteral("Águas Minerais"), QStringLiteral("Cervejas"), QStringLiteral("Vinhos")}},
    {QStringLiteral("Limpeza"),
     {QStringLiteral("Detergentes"), QStringLiteral("Desinfetantes"), QStringLiteral("Sabão em Pó"),
      QStringLiteral("Utensílios de Limpeza")}},
    {QStringLiteral("Higiene Pessoal"),
     {QStringLiteral("Sabonetes"), QStringLiteral("Xampus e Condicionadores"),
      QStringLiteral("Cremes Dentais"), QStringLiteral("Papel Higiênico")}},
    {QStringLiteral("Papelaria"),
     {QStringLiteral("Cadernos"), QStringLiteral("Canetas e Lápis"),
      QStringLiteral("Papel Sulfite"), QStringLiteral("Pastas e Arquivos")}},
    {QStringLiteral("Serviços Gerais"), {}},
};

// Items of each subgroup, in the order of kGroups' subgroups, with their units.
const QList<QPair<QStringList, QStringList>> kItems = {
    {{QStringLiteral("Arroz Branco Tipo 1"), QStringLiteral("Arroz Integral"),
      QStringLiteral("Feijão Carioca"), QStringLiteral("Feijão Preto"), QStringLiteral("Lentilha"),
      QStringLiteral("Aveia em Flocos")},
     {QStringLiteral("KG"), QStringLiteral("PCT"), QStringLiteral("FD")}},
    {{QStringLiteral("Macarrão Espaguete"), QStringLiteral("Macarrão Parafuso"),
      QStringLiteral("Farinha de Trigo"), QStringLiteral("Farinha de Mandioca"),
      QStringLiteral("Fubá Mimoso")},
     {QStringLiteral("PCT"), QStringLiteral("KG"), QStringLiteral("FD")}},
    {{QStringLiteral("Milho Verde em Conserva"), QStringLiteral("Ervilha em Conserva"),
      QStringLiteral("Sardinha em Óleo"), QStringLiteral("Atum Sólido"),
      QStringLiteral("Extrato de Tomate"), QStringLiteral("Palmito em Conserva")},
     {QStringLiteral("LT"), QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Leite Integral"), QStringLiteral("Leite Desnatado"),
      QStringLiteral("Queijo Muçarela"), QStringLiteral("Iogurte Natural"),
      QStringLiteral("Manteiga com Sal"), QStringLiteral("Requeijão Cremoso")},
     {QStringLiteral("UN"), QStringLiteral("LT"), QStringLiteral("KG"), QStringLiteral("CX")}},
    {{QStringLiteral("Presunto Cozido"), QStringLiteral("Peito de Peru"),
      QStringLiteral("Linguiça Toscana"), QStringLiteral("Salame Italiano"),
      QStringLiteral("Carne Moída")},
     {QStringLiteral("KG"), QStringLiteral("PCT")}},
    {{QStringLiteral("Óleo de Soja"), QStringLiteral("Azeite Extra Virgem"),
      QStringLiteral("Óleo de Girassol"), QStringLiteral("Óleo de Milho")},
     {QStringLiteral("UN"), QStringLiteral("LT"), QStringLiteral("CX")}},
    {{QStringLiteral("Açúcar Refinado"), QStringLiteral("Açúcar Cristal"),
      QStringLiteral("Açúcar Mascavo"), QStringLiteral("Adoçante Líquido")},
     {QStringLiteral("KG"), QStringLiteral("PCT"), QStringLiteral("FD")}},
    {{QStringLiteral("Refrigerante Cola"), QStringLiteral("Refrigerante Guaraná"),
      QStringLiteral("Refrigerante Laranja"), QStringLiteral("Refrigerante Limão")},
     {QStringLiteral("UN"), QStringLiteral("FD"), QStringLiteral("LT")}},
    {{QStringLiteral("Suco de Uva Integral"), QStringLiteral("Néctar de Pêssego"),
      QStringLiteral("Suco de Laranja"), QStringLiteral("Néctar de Manga"),
      QStringLiteral("Suco de Caju")},
     {QStringLiteral("UN"), QStringLiteral("LT"), QStringLiteral("CX")}},
    {{QStringLiteral("Água Mineral sem Gás"), QStringLiteral("Água Mineral com Gás"),
      QStringLiteral("Água de Coco")},
     {QStringLiteral("UN"), QStringLiteral("FD")}},
    {{QStringLiteral("Cerveja Pilsen"), QStringLiteral("Cerveja Puro Malte"),
      QStringLiteral("Cerveja sem Álcool")},
     {QStringLiteral("UN"), QStringLiteral("CX"), QStringLiteral("FD")}},
    {{QStringLiteral("Vinho Tinto Seco"), QStringLiteral("Vinho Branco Suave"),
      QStringLiteral("Espumante Brut")},
     {QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Detergente Neutro"), QStringLiteral("Detergente Limão"),
      QStringLiteral("Lava-Louças Concentrado")},
     {QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Desinfetante Lavanda"), QStringLiteral("Água Sanitária"),
      QStringLiteral("Desinfetante Pinho"), QStringLiteral("Álcool 70%")},
     {QStringLiteral("UN"), QStringLiteral("LT"), QStringLiteral("CX")}},
    {{QStringLiteral("Sabão em Pó Multiação"), QStringLiteral("Sabão Líquido"),
      QStringLiteral("Amaciante de Roupas")},
     {QStringLiteral("UN"), QStringLiteral("KG"), QStringLiteral("CX")}},
    {{QStringLiteral("Esponja Dupla Face"), QStringLiteral("Pano de Chão"),
      QStringLiteral("Vassoura de Pelo"), QStringLiteral("Rodo de Alumínio"),
      QStringLiteral("Luva de Borracha")},
     {QStringLiteral("UN"), QStringLiteral("PCT"), QStringLiteral("PAR")}},
    {{QStringLiteral("Sabonete Glicerinado"), QStringLiteral("Sabonete Líquido"),
      QStringLiteral("Sabonete Erva-Doce")},
     {QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Xampu Anticaspa"), QStringLiteral("Condicionador Hidratante"),
      QStringLiteral("Xampu Infantil")},
     {QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Creme Dental Menta"), QStringLiteral("Creme Dental Infantil"),
      QStringLiteral("Enxaguante Bucal")},
     {QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Papel Higiênico Folha Dupla"),
      QStringLiteral("Papel Higiênico Folha Simples"), QStringLiteral("Lenço de Papel")},
     {QStringLiteral("PCT"), QStringLiteral("FD")}},
    {{QStringLiteral("Caderno Universitário"), QStringLiteral("Caderno Brochura"),
      QStringLiteral("Bloco de Notas")},
     {QStringLiteral("UN"), QStringLiteral("PCT")}},
    {{QStringLiteral("Caneta Esferográfica Azul"), QStringLiteral("Lápis Preto nº 2"),
      QStringLiteral("Marca-Texto"), QStringLiteral("Borracha Branca")},
     {QStringLiteral("UN"), QStringLiteral("CX")}},
    {{QStringLiteral("Papel Sulfite A4"), QStringLiteral("Papel Sulfite Ofício"),
      QStringLiteral("Papel Cartão")},
     {QStringLiteral("PCT"), QStringLiteral("CX")}},
    {{QStringLiteral("Pasta Suspensa"), QStringLiteral("Pasta com Elástico"),
      QStringLiteral("Arquivo Morto")},
     {QStringLiteral("UN"), QStringLiteral("PCT")}},
};

const QStringList kBrands = {
    QStringLiteral("Boa Safra"),    QStringLiteral("Vale Verde"),   QStringLiteral("Serra Azul"),
    QStringLiteral("Campo Alegre"), QStringLiteral("Sol Nascente"), QStringLiteral("Bem-te-vi"),
    QStringLiteral("Rio Claro"),    QStringLiteral("Estrela Guia"), QStringLiteral("Pé de Serra"),
};

// Brand and package are drawn without regard to the item or its unit, so a product's name may
// combine them freely.
const QStringList kPackages = {
    QStringLiteral("500 g"),   QStringLiteral("1 kg"),   QStringLiteral("5 kg"),
    QStringLiteral("1 L"),     QStringLiteral("2 L"),    QStringLiteral("cx 12 un"),
    QStringLiteral("fd 6 un"), QStringLiteral("200 ml"),
};

// How many rows to generate. planFor() fills this by position, so a field inserted or moved here
// must be matched in both of its value lists.
struct Plan
{
    int suppliers;
    int products;
    int extraBranches;
    int operators;
    int extraGroupings;
    int assessments;
    int afs;
};

// A positive counts.products replaces the size's product number; zero or less keeps it. The other
// numbers follow the size alone, so a small set asked for 1000 products still has 60 suppliers.
Plan planFor(Size size, const Counts &counts)
{
    Plan plan = size == Size::Large ? Plan{100000, 200000, 188, 200, 16, 2000, 20000}
                                    : Plan{60, 300, 0, 10, 0, 40, 80};
    if (counts.products > 0)
        plan.products = counts.products;
    return plan;
}

// Good for one run: the lists gathered by the steps are not cleared, so a second run() would
// insert the same keys again. It holds a reference to the database, which must outlive it.
class Filler
{
public:
    // The seed depends on the size alone. The driver is looked at once, to settle how dates are
    // bound.
    Filler(QSqlDatabase &db, Size size, const Counts &counts)
        : m_db(db), m_plan(planFor(size, counts)),
          m_random(size == Size::Large ? 0x51A7E5EEDull : 0x0DE0ull),
          m_sqlite(db.driverName() == QLatin1String("QSQLITE"))
    {
    }

    // Parents go in before the rows that name them, and lists are filled before they are drawn
    // from: assessments() needs central branches and buyers, and supplyAuthorisations() needs
    // branches, buyers, suppliers, products and assessments. Swapping steps could leave a list
    // empty when an element is taken from it. The result has one entry per table, in the order the
    // steps report them.
    QList<QPair<QString, int>> run()
    {
        regions();
        branches();
        operators();
        suppliers();
        groups();
        products();
        purchasingParameters();
        groupings();
        assessments();
        supplyAuthorisations();
        return m_counts;
    }

private:
    // SQLite has no date type, so dates go in as ISO text such as 2024-01-08, which sorts and
    // compares in date order. The other drivers get a real QDate.
    QVariant date(const QDate &d) const
    {
        return m_sqlite ? QVariant(d.toString(Qt::ISODate)) : QVariant(d);
    }
    // The SQLite text has a space between date and time, the form its own date functions produce,
    // and drops fractions of a second.
    QVariant timestamp(const QDateTime &dt) const
    {
        return m_sqlite ? QVariant(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                        : QVariant(dt);
    }
    QVariant textOrNull(const QString &s) const { return s.isEmpty() ? nullText() : QVariant(s); }

    void regions()
    {
        Inserter ins(m_db, QStringLiteral("REGIAO"),
                     {QStringLiteral("CDREGIAO"), QStringLiteral("NMREGIAO")});
        // A copy, because the constant list must not grow when the extra regions are added.
        QList<QPair<QString, QString>> all = kRegions;
        if (m_plan.extraBranches > 0)
            all += kMoreRegions;
        for (const auto &r : std::as_const(all)) {
            ins.add({r.first, r.second});
            m_regions.append(r.first);
        }
        m_counts.append(ins.result());
    }

    void branches()
    {
        m_branches = kBranches;
        QString central;
        for (int k = 0; k < m_plan.extraBranches; ++k) {
            // Numbering goes on after the 12 fixed branches, so k = 0 becomes number 13.
            const int number = int(kBranches.size()) + 1 + k;
            const QString city = kCities.at(k % kCities.size());
            // The city list is used again once it runs out. With 33 cities, k = 0 gives "Filial
            // Sorocaba" and k = 33 gives "Filial Sorocaba 2".
            const int round = k / int(kCities.size());
            const QString name = round == 0
                                     ? QStringLiteral("Filial %1").arg(city)
                                     : QStringLiteral("Filial %1 %2").arg(city).arg(round + 1);
            Branch b{code(number, 4), fit(name, 30), m_regions.at(k % m_regions.size()), {}, false};
            // Each run of ten generated branches starts with a central branch, and the nine after
            // it name that one. As k = 0 meets this condition, central is set before a branch uses
            // it. Numbers 13 and 23 are thus central, and 14 to 22 belong to 13.
            if (k % 10 == 0) {
                central = b.code;
                b.resultCentre = true;
            } else {
                b.central = central;
            }
            m_branches.append(b);
        }
        Inserter ins(m_db, QStringLiteral("FILIAL"),
                     {QStringLiteral("CDFILIAL"), QStringLiteral("NMFILIAL"),
                      QStringLiteral("CDREGIAO"), QStringLiteral("CDFILCENTCMP"),
                      QStringLiteral("IDCNTRRESC")});
        // Central branches come before the branches that name them.
        for (const Branch &b : std::as_const(m_branches)) {
            ins.add({b.code, b.name, b.region, textOrNull(b.central),
                     b.resultCentre ? QStringLiteral("S") : QStringLiteral("N")});
            // Gathers the central branches for the later steps: five in the small set, and 24 in
            // the large one with its 19 generated ones.
            if (b.central.isEmpty())
                m_centrals.append(b.code);
        }
        m_counts.append(ins.result());
    }

    // Gives the central branch that buys for a branch: 0002 leads to 0001, and 0001 to itself. A
    // code not in the list is returned unchanged.
    QString centralOf(const QString &branch) const
    {
        for (const Branch &b : m_branches)
            if (b.code == branch)
                return b.central.isEmpty() ? b.code : b.central;
        return branch;
    }

    void operators()
    {
        static const QStringList smallNames = {
            QStringLiteral("Ana Paula Ferreira"),      QStringLiteral("Bruno Carvalho Lima"),
            QStringLiteral("Carla Souza Mendes"),      QStringLiteral("Diego Almeida Rocha"),
            QStringLiteral("Eduarda Martins Costa"),   QStringLiteral("Fábio Ribeiro Santos"),
            QStringLiteral("Gabriela Nunes Oliveira"), QStringLiteral("Henrique Barbosa Dias"),
            QStringLiteral("Isabela Teixeira Gomes"),  QStringLiteral("João Vitor Pereira"),
        };
        Inserter ops(m_db, QStringLiteral("OPERADOR"),
                     {QStringLiteral("CDOPERADOR"), QStringLiteral("NMOPERADOR")});
        // Filled side by side with OPERADOR. A buyer's row repeats an operator's code, so the
        // operator is inserted first.
        Inserter buyers(m_db, QStringLiteral("COMPRADOR"), {QStringLiteral("CDOPERADOR")});
        for (int n = 1; n <= m_plan.operators; ++n) {
            // The number also decides the name: the first ten operators take the fixed names
            // without using a draw, and the later ones are put together from random parts.
            const QString cd = code(n, 12);
            const QString name = n <= smallNames.size()
                                     ? smallNames.at(n - 1)
                                     : QStringLiteral("%1 %2 %3")
                                           .arg(m_random.pick(kFirstNames),
                                                m_random.pick(kSurnames), m_random.pick(kSurnames));
            ops.add({cd, fit(name, 40)});
            // Operators 5, 9 and 10 (and every fourth one beyond) are not buyers.
            const bool buyer =
                n <= smallNames.size() ? (n != 5 && n != 9 && n != 10) : (n % 4 != 0);
            if (buyer) {
                buyers.add({cd});
                // Just operators with a COMPRADOR row are kept here, so the purchases generated
                // later refer to real buyers. The small set has seven of them.
                m_buyers.append(cd);
            }
        }
        m_counts.append(ops.result());
        m_counts.append(buyers.result());
    }

    // Every fourth supplier is a person with a CPF and type F, and the rest are companies with a
    // CNPJ and type J. The names are random, while the type and the document number follow from n
    // alone.
    void suppliers()
    {
        Inserter ins(m_db, QStringLiteral("FORNECEDOR"),
                     {QStringLiteral("CDFORNECED"), QStringLiteral("IDTPIJURFORN"),
                      QStringLiteral("NRINSJURFORN"), QStringLiteral("NMRAZSOCFORN"),
                      QStringLiteral("NMFANTFORN")});
        for (int n = 1; n <= m_plan.suppliers; ++n) {
            const QString cd = code(n, 21);
            // Drawn before the split because both kinds of supplier use it.
            const QString surname = m_random.pick(kSurnames);
            if (n % 4 == 0) {
                // A person: CPF, own name, a shop name now and then.
                const QString first = m_random.pick(kFirstNames);
                const QString name =
                    QStringLiteral("%1 %2 %3").arg(first, m_random.pick(kSurnames), surname);
                // This branch is reached for multiples of 4, so the test for 8 leaves every second
                // person without a shop name. The empty string becomes NULL in the row.
                const QString fantasy =
                    n % 8 == 0 ? QString() : QStringLiteral("Empório %1").arg(first);
                // The multiplier shares no factor with the modulus, so different n below the
                // modulus give different roots, and the remainder keeps the root within nine
                // digits. The product needs 64 bits: at n = 100000 it is far beyond an int.
                ins.add({cd, QStringLiteral("F"),
                         cpf((quint64(n) * 387420489ull + 123456789ull) % 1000000000ull),
                         fit(name, 40), textOrNull(fantasy)});
            } else {
                const QString activity = m_random.pick(kActivities);
                const QString partner = m_random.pick(kSurnames);
                // Two equal surnames would read like "Silva & Silva", so the name then holds just
                // one. Both arms draw one suffix, so the case does not shift the random sequence.
                const QString name =
                    partner == surname
                        ? QStringLiteral("%1 %2 %3")
                              .arg(activity, surname, m_random.pick(kCompanySuffixes))
                        : QStringLiteral("%1 %2 & %3 %4")
                              .arg(activity, surname, partner, m_random.pick(kCompanySuffixes));
                // The root is built as for persons, again with a multiplier that has no factor in
                // common with the modulus, but kept within the eight digits that cnpj() takes.
                ins.add({cd, QStringLiteral("J"),
                         cnpj((quint64(n) * 73939133ull + 10203040ull) % 100000000ull),
                         fit(name, 40), fit(QStringLiteral("%1 %2").arg(surname, activity), 40)});
            }
            m_suppliers.append(cd);
        }
        m_counts.append(ins.result());
    }

    void groups()
    {
        Inserter g(m_db, QStringLiteral("GRUPPROD"),
                   {QStringLiteral("CDGRUPPROD"), QStringLiteral("NMGRUPPROD")});
        Inserter s(m_db, QStringLiteral("SUBGRUPPROD"),
                   {QStringLiteral("CDSUBGRPROD"), QStringLiteral("CDGRUPPROD"),
                    QStringLiteral("NMSUBGRPROD")});
        for (int gi = 0; gi < kGroups.size(); ++gi) {
            const QString group = code(gi + 1, 10);
            g.add({group, kGroups.at(gi).name});
            for (int si = 0; si < kGroups.at(gi).subgroups.size(); ++si) {
                // The group's number forms the hundreds: the third subgroup of group 2 gets 203.
                // The codes stay distinct as long as a group has at most 99 subgroups.
                const QString sub = code((gi + 1) * 100 + si + 1, 10);
                s.add({sub, group, kGroups.at(gi).subgroups.at(si)});
                // Appended in the order of kGroups, so an index in this list is also the index of
                // the matching entry in kItems.
                m_subgroups.append({gi + 1, si + 1, sub});
            }
        }
        m_counts.append(g.result());
        m_counts.append(s.result());
    }

    void products()
    {
        Inserter ins(m_db, QStringLiteral("PRODUTO"),
                     {QStringLiteral("CDPRODUTO"), QStringLiteral("CDARVPROD"),
                      QStringLiteral("NMPRODUTO"), QStringLiteral("SGUNIDADE"),
                      QStringLiteral("CDSUBGRPROD")});
        const int subgroups = int(m_subgroups.size());
        // Products go round the subgroups, so the code order and the tree order differ.
        for (int n = 0; n < m_plan.products; ++n) {
            // With 24 subgroups, n = 25 gives si = 1 and seq = 2: the second product of the second
            // subgroup. Its tree code is 01.02.0002 and its product number 26. Item 2 % 5 is
            // "Farinha de Trigo" and unit 2 % 3 is FD.
            const int si = n % subgroups;
            const int seq = n / subgroups + 1;
            const Subgroup &sub = m_subgroups.at(si);
            const auto &items = kItems.at(si);
            // The tree code sorts as text because its parts are padded with zeros. Four digits
            // cover 9999 products in a subgroup; the large set needs 8334, and a higher number
            // would widen the last part instead of being cut.
            const QString tree = QStringLiteral("%1.%2.%3")
                                     .arg(sub.group, 2, 10, QLatin1Char('0'))
                                     .arg(sub.index, 2, 10, QLatin1Char('0'))
                                     .arg(seq, 4, 10, QLatin1Char('0'));
            const QString name = QStringLiteral("%1 %2 %3")
                                     .arg(items.first.at(seq % items.first.size()),
                                          m_random.pick(kBrands), m_random.pick(kPackages));
            const QString cd = code(n + 1, 10);
            ins.add(
                {cd, tree, fit(name, 50), items.second.at(seq % items.second.size()), sub.code});
            // Kept in insertion order, so supplyAuthorisations() can pick a product by index.
            m_products.append(cd);
        }
        m_counts.append(ins.result());
    }

    void purchasingParameters()
    {
        Inserter ins(m_db, QStringLiteral("PARASUPRI"),
                     {QStringLiteral("CDFILIAL"), QStringLiteral("CDGRUPPROD"),
                      QStringLiteral("NRDIASENTR"), QStringLiteral("IDAPROVAF")});
        // 0007 buys "Serviços Gerais", a group without subgroups; 0009 has no parameters.
        ins.add({QStringLiteral("0001"), code(1, 10), 7, QStringLiteral("S")});
        ins.add({QStringLiteral("0004"), code(2, 10), 10, QStringLiteral("N")});
        ins.add({QStringLiteral("0007"), code(6, 10), 15, QStringLiteral("N")});
        ins.add({QStringLiteral("0012"), code(5, 10), 5, QStringLiteral("S")});
        // Adds rows for generated central branches, so it inserts nothing for the small set. The
        // fixed ones are skipped because their rows are written above, or left out on purpose for
        // 0009. The first generated one, number 13, has i = 5 and gets group 6, 8 days and S.
        for (int i = 0; i < m_centrals.size(); ++i) {
            const QString &c = m_centrals.at(i);
            if (c.toInt() <= int(kBranches.size()))
                continue;
            ins.add({c, code(1 + i % int(kGroups.size()), 10), 3 + i % 20,
                     i % 2 ? QStringLiteral("S") : QStringLiteral("N")});
        }
        m_counts.append(ins.result());
    }

    void groupings()
    {
        Inserter g(m_db, QStringLiteral("AGRUPFILIAL"),
                   {QStringLiteral("CDGRUPFILI"), QStringLiteral("NMGRUPFILI")});
        Inserter m(m_db, QStringLiteral("FILIAGRUPFILI"),
                   {QStringLiteral("CDGRUPFILI"), QStringLiteral("CDFILIAL")});
        // Writes the grouping first and its members after it, as the member rows name its code. An
        // empty member list gives a grouping without branches.
        auto grouping = [&](int n, const QString &name, const QStringList &members) {
            const QString cd = Consiste::Ajusta(QString::number(n), 10);
            g.add({cd, name});
            for (const QString &b : members)
                m.add({cd, b});
        };
        grouping(1, QStringLiteral("Regional Sudeste"),
                 {QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003")});
        grouping(2, QStringLiteral("Regional Sul"),
                 {QStringLiteral("0004"), QStringLiteral("0005"), QStringLiteral("0006")});
        grouping(3, QStringLiteral("Centrais de Compra"),
                 {QStringLiteral("0001"), QStringLiteral("0004"), QStringLiteral("0007"),
                  QStringLiteral("0009"), QStringLiteral("0012")});
        grouping(4, QStringLiteral("Nordeste e Norte"),
                 {QStringLiteral("0009"), QStringLiteral("0010"), QStringLiteral("0011"),
                  QStringLiteral("0012")});
        grouping(5, QStringLiteral("Agrupamento sem Filiais"), {});
        for (int k = 0; k < m_plan.extraGroupings; ++k) {
            QStringList members;
            for (int j = 0; j < 8; ++j) {
                // Takes eight generated branches in a row, starting after the fixed ones: k = 0
                // covers the first eight, k = 1 the next eight. The remainder wraps at the end of
                // the list, so a plan with extra groupings must also have extra branches, or this
                // would divide by zero.
                const QString b =
                    m_branches.at(int(kBranches.size()) + (k * 8 + j) % m_plan.extraBranches).code;
                // With fewer than eight extra branches the wrap would meet the same branch twice
                // and repeat a member row.
                if (!members.contains(b))
                    members.append(b);
            }
            // The five groupings above use the numbers 1 to 5, so the generated ones start at 6.
            grouping(6 + k, QStringLiteral("Agrupamento %1").arg(kCities.at(k % kCities.size())),
                     members);
        }
        m_counts.append(g.result());
        m_counts.append(m.result());
    }

    // Works without random draws: the values follow from i by remainders of different sizes, which
    // mixes branches, buyers and situations evenly. For i = 4 in the small set the branch is 0012,
    // the situation 5, the period 2024-02-13 to 2024-02-26, and the run 2024-02-27 at 13:28.
    void assessments()
    {
        Inserter ins(m_db, QStringLiteral("APURPREC"),
                     {QStringLiteral("NRAPURPREC"), QStringLiteral("CDFILIAL"),
                      QStringLiteral("CDOPERADOR"), QStringLiteral("DTINIAPUPREC"),
                      QStringLiteral("DTFINAPUPREC"), QStringLiteral("DTAPURPREC"),
                      QStringLiteral("DTCONAPUPREC"), QStringLiteral("IDSITAPUPREC")});
        const QDate base(2024, 1, 8);
        for (int i = 0; i < m_plan.assessments; ++i) {
            const QString nr = code(i + 1, 10);
            const QString central = m_centrals.at(i % m_centrals.size());
            const QString buyer = m_buyers.at(i % m_buyers.size());
            // Cycles through the characters '1' to '8'.
            const QChar situation = QChar('1' + i % 8);
            const QDate ini = base.addDays((i * 9) % 700);
            // Counting both ends, a period lasts 7, 14 or 21 days.
            const QDate fin = ini.addDays(6 + (i % 3) * 7);
            // The run falls on the day after the period ends, between 9:00 and 16:59.
            const QDateTime run(fin.addDays(1), QTime(9 + i % 8, (i * 7) % 60, 0));
            // Still open while in analysis ('1', '5'); concluded otherwise.
            const bool open = situation == QLatin1Char('1') || situation == QLatin1Char('5');
            // An open assessment has NULL as its conclusion date. Otherwise the date is 2 to 6
            // days after the period's end, which is at least one day after the run.
            ins.add({nr, central, buyer, date(ini), date(fin), timestamp(run),
                     open ? QVariant(QMetaType::fromType<QString>()) : date(fin.addDays(2 + i % 5)),
                     QString(situation)});
            m_assessments.append({nr, central, buyer, run.date()});
        }
        m_counts.append(ins.result());
    }

    // Builds each authorisation completely in memory, with its lines and their total, and inserts
    // it afterwards. Where it comes from an assessment, its buyer and date follow that assessment,
    // so the linked rows agree.
    void supplyAuthorisations()
    {
        Inserter af(
            m_db, QStringLiteral("AF"),
            {QStringLiteral("NRAF"), QStringLiteral("CDFILIAL"), QStringLiteral("CDFORNECED"),
             QStringLiteral("CDOPERADOR"), QStringLiteral("NRAPURPREC"), QStringLiteral("DTGERAF"),
             QStringLiteral("IDBAIXAAF"), QStringLiteral("TPENVIOAF"), QStringLiteral("VRTOTAF")});
        Inserter items(m_db, QStringLiteral("AFPRODUTO"),
                       {QStringLiteral("NRAF"), QStringLiteral("CDPRODUTO"),
                        QStringLiteral("QTPRODAF"), QStringLiteral("VRUNITAF")});
        const QDate base(2024, 1, 15);
        for (int i = 0; i < m_plan.afs; ++i) {
            const QString nr = code(i + 1, 10);
            const Branch &branch = m_branches.at(m_random.below(int(m_branches.size())));
            const QString central = centralOf(branch.code);
            // Holds pointers into m_assessments, which stay valid because that list does not
            // change any more. Assessments belong to central branches, so the branch's own code
            // would miss them for a branch that buys through another.
            QList<const Assessment *> candidates;
            for (const Assessment &a : std::as_const(m_assessments))
                if (a.central == central)
                    candidates.append(&a);
            // Defaults for an authorisation without an assessment. They are drawn even when the
            // block below replaces them, which is part of the random sequence.
            QString buyer = m_buyers.at(m_random.below(int(m_buyers.size())));
            QVariant assessment = nullText();
            QDate generated = base.addDays(m_random.below(600));
            // When there are candidates, about three in four authorisations get an assessment. The
            // emptiness test comes first, since below(0) would divide by zero when a candidate is
            // picked. The date then lies 0 to 5 days after the run.
            if (!candidates.isEmpty() && m_random.below(4) != 0) {
                const Assessment *a = candidates.at(m_random.below(int(candidates.size())));
                assessment = a->number;
                buyer = a->buyer;
                generated = a->run.addDays(m_random.below(6));
            }
            // Every settlement situation with every sending type.
            const QString settlement(QChar('0' + i % 8));
            const QString sending(QChar('1' + (i / 8) % 3));

            std::vector<int> picked;
            const int lines = 1 + m_random.below(4);
            qint64 totalMilliCents = 0; // quantity (thousandths) x price (ten-thousandths)
            // The lines wait here because the AF row needs their total and has to be inserted
            // before them.
            QList<QVariantList> rows;
            // Repeated products are drawn again, so an authorisation lists a product once. The
            // loop ends when enough different products are found, so the plan must have at least
            // four of them, the largest number of lines.
            while (int(picked.size()) < lines) {
                const int p = m_random.below(int(m_products.size()));
                if (std::find(picked.begin(), picked.end(), p) != picked.end())
                    continue;
                picked.push_back(p);
                // Steps of half a unit, from 0.5 to 120.
                const qint64 quantity = (1 + m_random.below(240)) * 500; // thousandths
                // Whole cents, from 0.50 to 200.49.
                const qint64 price = (50 + m_random.below(20000)) * 100; // ten-thousandths
                // Summed as integers, so the total gathers no rounding error from line to line. A
                // single product can already exceed 32 bits, hence qint64.
                totalMilliCents += quantity * price;
                rows.append(
                    {nr, m_products.at(p), double(quantity) / 1000.0, double(price) / 10000.0});
            }
            // The sum counts ten-millionths, so dividing by 1e5 gives cents, which are rounded
            // once for the whole authorisation. A line of 1.5 at 0.55 is 1500 x 5500 = 8250000,
            // that is 82.5 cents, rounded to 83 and stored as 0.83.
            const double total = std::round(double(totalMilliCents) / 1e5) / 100.0;
            af.add({nr, branch.code, m_suppliers.at(m_random.below(int(m_suppliers.size()))), buyer,
                    assessment, date(generated), settlement, sending, total});
            for (const QVariantList &row : std::as_const(rows))
                items.add(row);
        }
        m_counts.append(af.result());
        m_counts.append(items.result());
    }

    // Both numbers count from 1, as they are printed in the product's tree code. The code is the
    // text key that PRODUTO rows refer to.
    struct Subgroup
    {
        int group;
        int index;
        QString code;
    };
    // The part of an APURPREC row that an authorisation copies or is matched by. run keeps just
    // the date, without the time.
    struct Assessment
    {
        QString number;
        QString central;
        QString buyer;
        QDate run;
    };

    QSqlDatabase &m_db;
    Plan m_plan;
    // Shared by the steps, so the draws of one step decide where the next one starts in the
    // sequence.
    Random m_random;
    bool m_sqlite;
    QList<QPair<QString, int>> m_counts;
    QStringList m_regions;
    // Holds the fixed branches first and the generated ones after them; groupings() counts on that
    // order for its offset.
    QList<Branch> m_branches;
    QStringList m_centrals;
    QStringList m_buyers;
    QStringList m_suppliers;
    QList<Subgroup> m_subgroups;
    QStringList m_products;
    QList<Assessment> m_assessments;
};

} // namespace

// Fills the tables completely or not at all: an exception from any step, or from the commit, rolls
// the transaction back and is passed on. The tables must already exist, and they are not emptied
// first.
QList<QPair<QString, int>> fill(QSqlDatabase &db, Size size, const Counts &counts)
{
    // Stands outside the try block because there is nothing to roll back when the transaction has
    // not started.
    if (!db.transaction())
        throw Exception(QStringLiteral("Cannot start the demo data's transaction: %1")
                            .arg(db.lastError().text()));
    try {
        Filler filler(db, size, counts);
        // From here on, counts means the rows inserted per table and hides the parameter of the
        // same name. The steps' prepared queries are local to them and so are gone before the
        // commit.
        const QList<QPair<QString, int>> counts = filler.run();
        if (!db.commit())
            throw Exception(
                QStringLiteral("Cannot commit the demo data: %1").arg(db.lastError().text()));
        return counts;
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace demodata
