#include "platform/db/adoibquery.h"

#include "platform/vcl/sysutils.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

// The dataset of a query: opening it runs the query.
class TADOIBQueryDataSet final : public TDataSet
{
public:
    explicit TADOIBQueryDataSet(TADOIBQuery *query) : TDataSet(query), m_query(query) {}

    QString displayName() const override
    {
        return m_query->objectName().isEmpty() ? QStringLiteral("TADOIBQuery")
                                               : m_query->objectName();
    }

protected:
    TDataRows OpenCursor() override { return m_query->fetch(); }

private:
    TADOIBQuery *m_query;
};

TADOIBStringField::TADOIBStringField(QObject *owner) : TStringField(owner) {}

TADOIBQuery::TADOIBQuery(QObject *owner)
    : QObject(owner), m_params(std::make_unique<TParams>()), m_query(new TADOIBQueryDataSet(this))
{
}

TADOIBQuery::~TADOIBQuery() = default;

TDataSet *TADOIBQuery::Query() const
{
    return m_query;
}

QStringList TADOIBQuery::SQLFor(TDialect dialect) const
{
    switch (dialect) {
    case TDialect::MSSQL:
        if (!m_sqlMssql.isEmpty())
            return m_sqlMssql;
        break;
    case TDialect::InterBase:
        if (!m_sqlIb.isEmpty())
            return m_sqlIb;
        break;
    case TDialect::Oracle:
        if (!m_sqlOracle.isEmpty())
            return m_sqlOracle;
        break;
    case TDialect::Default:
        break;
    }
    return m_sql;
}

TdtmDBGeral *TADOIBQuery::module() const
{
    if (m_database)
        return m_database->Module();
    if (m_adoConnection)
        return m_adoConnection->Module();
    return dtmDBGeral;
}

TDialect TADOIBQuery::Dialect() const
{
    return module()->dialect();
}

QStringList TADOIBQuery::RunningSQL() const
{
    return SQLFor(Dialect());
}

QSqlDatabase TADOIBQuery::connectionFor(TDialect dialect) const
{
    // InterBase texts run on the InterBase database, the others on the ADO connection.
    if (dialect == TDialect::InterBase)
        return (m_database ? m_database.data() : module()->dtbGeral)->database();
    return (m_adoConnection ? m_adoConnection.data() : module()->adcGeral)->database();
}

void TADOIBQuery::Open()
{
    m_query->Open();
}

void TADOIBQuery::Close()
{
    m_query->Close();
}

bool TADOIBQuery::Active() const
{
    return m_query->Active();
}

void TADOIBQuery::SetActive(bool active)
{
    m_query->SetActive(active);
}

TParams &TADOIBQuery::Params()
{
    if (!m_paramCheck)
        return *m_params;
    const QString text = RunningSQL().join(QLatin1Char('\n'));
    if (text != m_paramsText || m_params->Count() == 0) {
        auto fresh = std::make_unique<TParams>();
        fresh->ParseSQL(text);
        for (int i = 0; i < fresh->Count(); ++i) {
            TParam *p = fresh->Items(i);
            const TParam *old = m_params->FindParam(p->Name());
            if (!old || !old->Assigned())
                continue;
            if (old->IsNull())
                p->Clear();
            else
                p->SetAsVariant(old->AsVariant());
        }
        m_params = std::move(fresh);
        m_paramsText = text;
    }
    return *m_params;
}

TParam *TADOIBQuery::ParamByName(const QString &name)
{
    TParam *p = Params().FindParam(name);
    if (!p)
        throw Exception(
            QStringLiteral("%1: parâmetro '%2' não encontrado").arg(m_query->displayName(), name));
    return p;
}

namespace {

TFieldType fieldTypeOf(const QMetaType &type)
{
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return TFieldType::ftInteger;
    case QMetaType::Double:
    case QMetaType::Float:
        return TFieldType::ftFloat;
    case QMetaType::Bool:
        return TFieldType::ftBoolean;
    case QMetaType::QDate:
        return TFieldType::ftDate;
    case QMetaType::QDateTime:
        return TFieldType::ftDateTime;
    default:
        return TFieldType::ftString;
    }
}

} // namespace

TDataRows TADOIBQuery::fetch()
{
    const TDialect dialect = Dialect();
    const QString name = m_query->displayName();
    const QString text = SQLFor(dialect).join(QLatin1Char('\n'));
    if (text.trimmed().isEmpty())
        throw Exception(QStringLiteral("%1: a consulta não tem texto SQL").arg(name));
    TParams &params = Params();
    QSqlDatabase db = connectionFor(dialect);

    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(text))
        throw Exception(
            QStringLiteral("%1: a consulta não pôde ser preparada: %2").arg(name, q.lastError().text()));
    for (int i = 0; i < params.Count(); ++i) {
        const TParam *p = params.Items(i);
        q.bindValue(QLatin1Char(':') + p->Name(),
                    p->IsNull() ? QVariant(QMetaType::fromType<QString>()) : p->AsVariant());
    }
    if (!q.exec())
        throw Exception(QStringLiteral("%1: a consulta falhou: %2").arg(name, q.lastError().text()));

    TDataRows rows;
    const QSqlRecord record = q.record();
    const int columns = record.count();
    for (int c = 0; c < columns; ++c) {
        const QSqlField field = record.field(c);
        rows.columns.append(
            {field.name(), fieldTypeOf(field.metaType()), field.length() > 0 ? field.length() : 0});
    }
    int fetched = 0;
    while ((m_maxRecords <= 0 || fetched < m_maxRecords) && q.next()) {
        for (int c = 0; c < columns; ++c)
            rows.cells.push_back(q.value(c));
        ++fetched;
    }
    if (q.lastError().isValid())
        throw Exception(
            QStringLiteral("%1: a leitura dos registros falhou: %2").arg(name, q.lastError().text()));
    q.finish();
    return rows;
}
