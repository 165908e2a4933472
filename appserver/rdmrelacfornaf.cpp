#include "rdmrelacfornaf.h"

#include "codelist.h"
#include "packet.h"
#include "rdmrelacfornaf_sql.h"
#include "workerdb.h"

#include "platform/core/consiste.h"
#include "platform/core/sysutils.h"
#include "platform/db/codelisttables.h"

#include <QSqlQuery>

#include <algorithm>

namespace {

// Widths of the key columns: a longer text cannot be stored there, so it matches nothing
// and is never bound (Firebird refuses a parameter longer than its column).
constexpr int WidthCDFILIAL = 4;
constexpr int WidthCDGRUPFILI = 10;

bool fits(const QString &code, int width)
{
    return code.size() <= width && code.toUtf8().size() <= width * 4;
}

// Up to this many codes a list goes into its code-list table and the database matches it. A
// longer one is matched here against the rows of the call on all (the branch's assessments,
// the grouping's branches): reading the list then costs more than those rows, and the call
// costs what the call on all costs, whatever the list's length.
constexpr qsizetype TableListMax = 1000;

// The codes of a list argument in its code-list table, inside a transaction of the worker's
// connection that ends, rolled back, with the call: the rows are the call's alone.
class ListTable
{
public:
    ListTable(const char *table, const QStringList &codes) : m_db(workerDatabase())
    {
        m_open = m_db.transaction();
        try {
            fillWorkerList(m_db, table, codes);
        } catch (const Exception &e) {
            end();
            resetWorkerDatabase();
            throw RpcFailure(RpcError::DatabaseFailure,
                             QStringLiteral("O servidor de aplicação não conseguiu ler o banco "
                                            "de dados da suíte."),
                             e.Message());
        }
    }
    ~ListTable() { end(); }
    ListTable(const ListTable &) = delete;
    ListTable &operator=(const ListTable &) = delete;

private:
    void end()
    {
        if (m_open)
            m_db.rollback();
        m_open = false;
    }

    QSqlDatabase m_db;
    bool m_open = false;
};

// A list argument as it goes back: normalized, which most lists are already.
ByReference handedBack(const CodeList &list, qsizetype argument)
{
    return list.isAll() || list.isNormalized() ? ByReference::unchanged(argument)
                                               : ByReference(list.normalized());
}

CallResult getParaSupri(const Arguments &args)
{
    Packet packet({{"CDFILIAL", 4}, {"CDGRUPPROD", 10}, {"NRDIASENTR", 11}, {"IDAPROVAF", 1}});
    const QString branch = args.at(0);
    if (!branch.isEmpty() && fits(branch, WidthCDFILIAL)) {
        WorkerQuery query(rdmsql::ParaSupri);
        query.run({branch}, [&packet](const WorkerRow &q) {
            packet.append({q.text(0), q.text(1), q.text(2), q.fixedText(3)});
        });
    }
    return {okReply(packet), {}};
}

CallResult getAgrupFilial(const Arguments &)
{
    Packet packet({{"CDGRUPFILI", 10}, {"NMGRUPFILI", 40}});
    WorkerQuery query(rdmsql::AgrupFilial);
    query.run({}, [&packet](const WorkerRow &q) { packet.append({q.text(0), q.text(1)}); });
    packet.sortBy(0);
    return {okReply(packet), {}};
}

CallResult getFiliAgrupFili(const Arguments &args, qsizetype maxListCodes)
{
    Packet packet({{"IDMARCADO", 1},
                   {"CDFILIAL", 4},
                   {"CDGRUPFILI", 10},
                   {"NMFILIAL", 30},
                   {"IDCNTRRESC", 1},
                   {"CDFILCENTCMP", 4},
                   {"CDREGIAO", 3}});
    const CodeList regions = CodeList::parse(
        args.utf8(1), QStringLiteral("A lista de códigos de regiões"), maxListCodes);
    // The screen sends the grouping as typed; it is stored as Ajusta leaves it.
    const QString grouping = args.at(0).trimmed().isEmpty()
                                 ? QString()
                                 : Consiste::Ajusta(args.at(0), WidthCDGRUPFILI).toUpper();
    const auto add = [&packet](const WorkerRow &q) {
        packet.append({QStringLiteral("N"), q.text(0), q.text(1), q.text(2), q.fixedText(3),
                       q.text(4), q.text(5)});
    };
    if (!grouping.isEmpty() && fits(grouping, WidthCDGRUPFILI)) {
        if (regions.isAll()) {
            WorkerQuery(rdmsql::FiliAgrupFili).run({grouping}, add);
        } else if (regions.size() > TableListMax) {
            WorkerQuery(rdmsql::FiliAgrupFili).run({grouping}, [&](const WorkerRow &q) {
                if (regions.contains(q.text(5)))
                    add(q);
            });
        } else if (!regions.isEmpty()) {
            const ListTable table(rdmsql::RegionTable, regions.codes());
            WorkerQuery(rdmsql::FiliAgrupFiliRegiao).run({grouping}, add);
        }
    }
    packet.sortBy(1);
    return {okReply(packet), {handedBack(regions, 1)}};
}

CallResult getApuracao(const Arguments &args, qsizetype maxListCodes)
{
    Packet packet({{"IDMARCADO", 1},
                   {"NRAPURPREC", 10},
                   {"NMOPERADOR", 40},
                   {"DTINIAPUPREC", 10},
                   {"DTFINAPUPREC", 10},
                   {"DTAPURPREC", 19},
                   {"IDSITAPUPREC", 1},
                   {"NMSITAPUPREC", 2000}});
    const CodeList buyers = CodeList::parse(
        args.utf8(0), QStringLiteral("A lista de códigos de compradores"), maxListCodes);
    const QString branch = args.at(1);
    // Situations '1' to '8' are named by the eight texts that follow the branch.
    const QStringList situationNames = args.mid(2, 8);
    const auto add = [&packet, &situationNames](const WorkerRow &q) {
        const QString situation = q.fixedText(5);
        bool ok = false;
        const int index = situation.toInt(&ok);
        const QString name = ok && situation.size() == 1 && index >= 1 && index <= 8
                                 ? situationNames.at(index - 1)
                                 : QString();
        packet.append({QStringLiteral("N"), q.text(0), q.text(1), q.date(2), q.date(3),
                       q.timestamp(4), situation, name});
    };
    if (!branch.isEmpty() && fits(branch, WidthCDFILIAL)) {
        if (buyers.isAll()) {
            WorkerQuery(rdmsql::Apuracao).run({branch}, add);
        } else if (buyers.size() > TableListMax) {
            WorkerQuery(rdmsql::Apuracao).run({branch}, [&](const WorkerRow &q) {
                if (buyers.contains(q.text(6)))
                    add(q);
            });
        } else if (!buyers.isEmpty()) {
            const ListTable table(rdmsql::BuyerTable, buyers.codes());
            WorkerQuery(rdmsql::ApuracaoComprador).run({branch}, add);
        }
    }
    packet.sortBy(1);
    return {okReply(packet), {handedBack(buyers, 0)}};
}

} // namespace

std::unique_ptr<ServerObject> makeRdmRelacFornAF(qsizetype maxListCodes)
{
    const auto filiAgrupFili = [maxListCodes](const Arguments &args) {
        return getFiliAgrupFili(args, maxListCodes);
    };
    const auto apuracao = [maxListCodes](const Arguments &args) {
        return getApuracao(args, maxListCodes);
    };
    return std::make_unique<ServerObject>(
        QStringLiteral("Qpa31400.rdmRelacFornAF"),
        QList<ServerObject::Method>{
            {QStringLiteral("GetParaSupri"), 1, getParaSupri},
            {QStringLiteral("GetAgrupFilial"), 0, getAgrupFilial},
            {QStringLiteral("GetFiliAgrupFili"), 2, filiAgrupFili},
            {QStringLiteral("GetApuracao"), 10, apuracao},
        });
}
