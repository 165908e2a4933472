#include "platform/db/clientdataset.h"

#include "platform/vcl/sysutils.h"

#include <QJsonArray>

#include <cmath>

TClientDataSet::TClientDataSet(QObject *owner) : TDataSet(owner) {}

TDataRows TClientDataSet::OpenCursor()
{
    throw Exception(QStringLiteral("%1: falta o provedor ou o pacote de dados").arg(displayName()));
}

namespace {

struct TypeName
{
    const char *name;
    TFieldType type;
};

const TypeName kTypes[] = {
    {"string", TFieldType::ftString}, {"integer", TFieldType::ftInteger},
    {"float", TFieldType::ftFloat},   {"boolean", TFieldType::ftBoolean},
    {"date", TFieldType::ftDate},     {"datetime", TFieldType::ftDateTime},
};

QString typeName(TFieldType type)
{
    for (const TypeName &t : kTypes)
        if (t.type == type)
            return QString::fromLatin1(t.name);
    return QString();
}

QVariant cellValue(const QJsonValue &v, const TDataColumn &column, bool *ok, bool *outOfRange)
{
    *ok = true;
    *outOfRange = false;
    if (v.isNull())
        return QVariant();
    switch (column.type) {
    case TFieldType::ftString:
        if (v.isString())
            return v.toString();
        break;
    case TFieldType::ftInteger:
        if (v.isDouble()) {
            // A whole number that qint64 holds; QJsonValue converts with a range check.
            const qint64 i = v.toInteger(0);
            if (i == v.toInteger(1))
                return qlonglong(i);
            if (v.toDouble() == std::trunc(v.toDouble())) {
                *ok = false;
                *outOfRange = true;
                return QVariant();
            }
        }
        break;
    case TFieldType::ftFloat:
        if (v.isDouble())
            return v.toDouble();
        break;
    case TFieldType::ftBoolean:
        if (v.isBool())
            return v.toBool();
        break;
    case TFieldType::ftDate:
        if (v.isString()) {
            const QDate d = QDate::fromString(v.toString(), Qt::ISODate);
            if (d.isValid())
                return d;
        }
        break;
    case TFieldType::ftDateTime:
        if (v.isString()) {
            QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODate);
            if (!dt.isValid())
                dt = QDateTime::fromString(v.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (dt.isValid())
                return dt;
        }
        break;
    }
    *ok = false;
    return QVariant();
}

} // namespace

void TClientDataSet::SetData(const QJsonObject &packet)
{
    const QString name = displayName();
    const QJsonValue fieldList = packet.value(QLatin1String("fields"));
    if (!fieldList.isArray())
        throw Exception(QStringLiteral("%1: o pacote de dados não tem a lista de campos").arg(name));

    TDataRows rows;
    for (const QJsonValue &f : fieldList.toArray()) {
        const QJsonObject def = f.toObject();
        TDataColumn column;
        column.name = def.value(QLatin1String("name")).toString();
        if (column.name.isEmpty())
            throw Exception(
                QStringLiteral("%1: o pacote de dados tem um campo sem nome").arg(name));
        for (const TDataColumn &c : std::as_const(rows.columns))
            if (c.name.compare(column.name, Qt::CaseInsensitive) == 0)
                throw Exception(QStringLiteral("%1: o pacote de dados traz o campo '%2' duas vezes")
                                    .arg(name, column.name));
        const QString type = def.value(QLatin1String("type")).toString(QStringLiteral("string"));
        bool known = false;
        for (const TypeName &t : kTypes) {
            if (type == QLatin1String(t.name)) {
                column.type = t.type;
                known = true;
            }
        }
        if (!known)
            throw Exception(
                QStringLiteral("%1: o campo '%2' do pacote de dados tem o tipo desconhecido '%3'")
                    .arg(name, column.name, type));
        column.size = def.value(QLatin1String("size")).toInt(0);
        rows.columns.append(column);
    }

    for (TField *declared : persistentFields()) {
        const TDataColumn *match = nullptr;
        for (const TDataColumn &c : std::as_const(rows.columns))
            if (c.name.compare(declared->FieldName(), Qt::CaseInsensitive) == 0)
                match = &c;
        if (!match)
            throw Exception(QStringLiteral("%1: falta o campo '%2' no pacote de dados")
                                .arg(name, declared->FieldName()));
        if (match->type != declared->DataType())
            throw Exception(
                QStringLiteral("%1: tipo incompatível no campo '%2': esperado %3, recebido %4")
                    .arg(name, declared->FieldName(), typeName(declared->DataType()),
                         typeName(match->type)));
    }

    const QJsonArray rowList = packet.value(QLatin1String("rows")).toArray();
    const qsizetype columns = rows.columns.size();
    rows.cells.reserve(size_t(rowList.size() * columns));
    for (qsizetype r = 0; r < rowList.size(); ++r) {
        const QJsonArray row = rowList.at(r).toArray();
        if (!rowList.at(r).isArray() || row.size() != columns)
            throw Exception(QStringLiteral("%1: a linha %2 do pacote de dados não tem %3 valores")
                                .arg(name)
                                .arg(r + 1)
                                .arg(columns));
        for (qsizetype c = 0; c < columns; ++c) {
            bool ok = false;
            bool outOfRange = false;
            rows.cells.push_back(cellValue(row.at(c), rows.columns.at(c), &ok, &outOfRange));
            if (outOfRange)
                throw Exception(
                    QStringLiteral("%1: a linha %2 do pacote de dados tem um número que o campo "
                                   "inteiro '%3' não comporta")
                        .arg(name)
                        .arg(r + 1)
                        .arg(rows.columns.at(c).name));
            if (!ok)
                throw Exception(
                    QStringLiteral("%1: a linha %2 do pacote de dados tem um valor de outro tipo "
                                   "no campo '%3'")
                        .arg(name)
                        .arg(r + 1)
                        .arg(rows.columns.at(c).name));
        }
    }
    installRows(std::move(rows));
}

void TClientDataSet::CreateDataSet()
{
    const QList<TField *> declared = persistentFields();
    if (declared.isEmpty())
        throw Exception(QStringLiteral("%1: não há campos para criar o conjunto de dados")
                            .arg(displayName()));
    TDataRows rows;
    for (TField *f : declared)
        rows.columns.append({f->FieldName(), f->DataType(), f->Size()});
    installRows(std::move(rows));
}
