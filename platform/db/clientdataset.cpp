#include "platform/db/clientdataset.h"

#include "platform/core/sysutils.h"

#include "platform/core/strictjson.h"
#include "platform/core/strictjsondom.h"
#include "platform/db/datapacketreader.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <climits>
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

using simdjson::dom::element;
using simdjson::dom::element_type;
using strictjson::isNumber;
using strictjson::member;
using strictjson::number;
using strictjson::text;

// As a JSON reader that keeps every number as a double or a qint64 sees them: a whole
// number that qint64 holds, or none.
bool wholeNumber(element v, qint64 *out, bool *whole)
{
    *whole = false;
    switch (v.type()) {
    case element_type::INT64:
        *out = v.get_int64().value_unsafe();
        *whole = true;
        return true;
    case element_type::UINT64:
        *whole = true; // above what qint64 holds
        return false;
    case element_type::DOUBLE: {
        const double d = v.get_double().value_unsafe();
        *whole = d == std::trunc(d);
        if (*whole && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
            *out = qint64(d);
            return true;
        }
        return false;
    }
    default: return false;
    }
}

QVariant cellValue(element v, const TDataColumn &column, bool *ok, bool *outOfRange)
{
    *ok = true;
    *outOfRange = false;
    if (v.is_null())
        return QVariant();
    switch (column.type) {
    case TFieldType::ftString:
        if (v.is_string())
            return text(v);
        break;
    case TFieldType::ftInteger:
        if (isNumber(v)) {
            qint64 i = 0;
            bool whole = false;
            if (wholeNumber(v, &i, &whole))
                return qlonglong(i);
            if (whole) {
                *ok = false;
                *outOfRange = true;
                return QVariant();
            }
        }
        break;
    case TFieldType::ftFloat:
        if (isNumber(v))
            return number(v);
        break;
    case TFieldType::ftBoolean:
        if (v.is_bool())
            return v.get_bool().value_unsafe();
        break;
    case TFieldType::ftDate:
        if (v.is_string()) {
            const QDate d = QDate::fromString(text(v), Qt::ISODate);
            if (d.isValid())
                return d;
        }
        break;
    case TFieldType::ftDateTime:
        if (v.is_string()) {
            const QString t = text(v);
            QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
            if (!dt.isValid())
                dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (dt.isValid())
                return dt;
        }
        break;
    }
    *ok = false;
    return QVariant();
}

// A packet built in code, as JSON values: read by the same rules.
QVariant jsonCellValue(const QJsonValue &v, const TDataColumn &column, bool *ok, bool *outOfRange)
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

// A JSON "size": a whole number that int holds, else 0.
int sizeOf(element def)
{
    element v;
    qint64 i = 0;
    bool whole = false;
    if (!member(def, "size", &v) || !wholeNumber(v, &i, &whole) || i < INT_MIN || i > INT_MAX)
        return 0;
    return int(i);
}

bool typeOf(const QString &name, TFieldType *type)
{
    for (const TypeName &t : kTypes)
        if (name == QLatin1String(t.name)) {
            *type = t.type;
            return true;
        }
    return false;
}

// Empty when the name is one a field of the packet can take.
QString nameFailure(const QList<TDataColumn> &columns, const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("o pacote de dados tem um campo sem nome");
    for (const TDataColumn &c : columns)
        if (c.name.compare(name, Qt::CaseInsensitive) == 0)
            return QStringLiteral("o pacote de dados traz o campo '%1' duas vezes").arg(name);
    return QString();
}

QString rowLengthFailure(qsizetype row, qsizetype columns)
{
    return QStringLiteral("a linha %1 do pacote de dados não tem %2 valores").arg(row).arg(columns);
}

QString cellFailure(qsizetype row, const QString &field, bool outOfRange)
{
    return outOfRange ? QStringLiteral("a linha %1 do pacote de dados tem um número que o campo "
                                       "inteiro '%2' não comporta")
                            .arg(row)
                            .arg(field)
                      : QStringLiteral("a linha %1 do pacote de dados tem um valor de outro tipo "
                                       "no campo '%2'")
                            .arg(row)
                            .arg(field);
}

} // namespace

struct TDataPacketReader
{
    static TDataPacket read(const QJsonObject &packet)
    {
        TDataPacket out;
        out.m_fieldFailure.clear();
        out.m_object = packet;
        TDataRows &rows = out.m_rows;
        const QJsonValue fieldList = packet.value(QLatin1String("fields"));
        if (!fieldList.isArray()) {
            out.m_fieldFailure = QStringLiteral("o pacote de dados não tem a lista de campos");
            return out;
        }
        for (const QJsonValue &f : fieldList.toArray()) {
            const QJsonObject def = f.toObject();
            TDataColumn column;
            column.name = def.value(QLatin1String("name")).toString();
            out.m_fieldFailure = nameFailure(rows.columns, column.name);
            if (!out.m_fieldFailure.isEmpty())
                return out;
            const QString type =
                def.value(QLatin1String("type")).toString(QStringLiteral("string"));
            if (!typeOf(type, &column.type)) {
                out.m_fieldFailure =
                    QStringLiteral("o campo '%1' do pacote de dados tem o tipo desconhecido '%2'")
                        .arg(column.name, type);
                return out;
            }
            column.size = def.value(QLatin1String("size")).toInt(0);
            rows.columns.append(column);
        }
        const QJsonArray rowList = packet.value(QLatin1String("rows")).toArray();
        const qsizetype columns = rows.columns.size();
        // Not the product of a crowd of fields and of rows that may not hold them.
        rows.cells.reserve(std::min(size_t(rowList.size() * columns), size_t(1) << 20));
        for (qsizetype r = 0; r < rowList.size(); ++r) {
            const QJsonArray row = rowList.at(r).toArray();
            if (!rowList.at(r).isArray() || row.size() != columns) {
                out.m_rowFailure = rowLengthFailure(r + 1, columns);
                return out;
            }
            for (qsizetype c = 0; c < columns; ++c) {
                bool ok = false;
                bool outOfRange = false;
                rows.cells.push_back(
                    jsonCellValue(row.at(c), rows.columns.at(c), &ok, &outOfRange));
                if (!ok) {
                    out.m_rowFailure = cellFailure(r + 1, rows.columns.at(c).name, outOfRange);
                    return out;
                }
            }
        }
        return out;
    }

    static TDataPacket read(element packet, const QByteArray &source, bool inResponse)
    {
        TDataPacket out;
        out.m_fieldFailure.clear();
        out.m_source = source;
        out.m_inResponse = inResponse;
        TDataRows &rows = out.m_rows;
        element fieldList;
        simdjson::dom::array fields;
        if (!member(packet, "fields", &fieldList) ||
            fieldList.get_array().get(fields) != simdjson::SUCCESS) {
            out.m_fieldFailure = QStringLiteral("o pacote de dados não tem a lista de campos");
            return out;
        }
        for (element def : fields) {
            TDataColumn column;
            element name;
            if (member(def, "name", &name) && name.is_string())
                column.name = text(name);
            out.m_fieldFailure = nameFailure(rows.columns, column.name);
            if (!out.m_fieldFailure.isEmpty())
                return out;
            element typeValue;
            const QString type = member(def, "type", &typeValue) && typeValue.is_string()
                                     ? text(typeValue)
                                     : QStringLiteral("string");
            if (!typeOf(type, &column.type)) {
                out.m_fieldFailure =
                    QStringLiteral("o campo '%1' do pacote de dados tem o tipo desconhecido '%2'")
                        .arg(column.name, type);
                return out;
            }
            column.size = sizeOf(def);
            rows.columns.append(column);
        }

        element rowValue;
        simdjson::dom::array rowList;
        if (!member(packet, "rows", &rowValue) ||
            rowValue.get_array().get(rowList) != simdjson::SUCCESS)
            return out; // no rows
        const qsizetype columns = rows.columns.size();
        // Each cell takes at least two bytes of the text: a packet of many fields and as many
        // empty rows must not reserve their product.
        rows.cells.reserve(std::min(rowList.size() * size_t(columns), size_t(source.size())));
        qsizetype r = 0;
        for (element rowElement : rowList) {
            ++r;
            simdjson::dom::array row;
            if (rowElement.get_array().get(row) != simdjson::SUCCESS ||
                qsizetype(row.size()) != columns) {
                out.m_rowFailure = rowLengthFailure(r, columns);
                return out;
            }
            qsizetype c = 0;
            for (element cell : row) {
                bool ok = false;
                bool outOfRange = false;
                rows.cells.push_back(cellValue(cell, rows.columns.at(c), &ok, &outOfRange));
                if (!ok) {
                    out.m_rowFailure = cellFailure(r, rows.columns.at(c).name, outOfRange);
                    return out;
                }
                ++c;
            }
        }
        return out;
    }
};

TDataPacket datapacket::read(simdjson::dom::element packet, const QByteArray &source,
                             bool inResponse)
{
    return TDataPacketReader::read(packet, source, inResponse);
}

TDataPacket::TDataPacket()
    : m_fieldFailure(QStringLiteral("o pacote de dados não tem a lista de campos"))
{
}

TDataPacket TDataPacket::fromJson(QByteArrayView json)
{
    const QByteArray source = json.toByteArray();
    TDataPacket out;
    try {
        out = datapacket::read(strictjson::parseDom(source), source, false);
    } catch (const Exception &) {
        // Not JSON at all: no field list either.
    }
    strictjson::releaseAfter(json);
    return out;
}

QJsonObject TDataPacket::toJsonObject() const
{
    if (m_source.isEmpty())
        return m_object;
    QJsonObject packet;
    try {
        packet = strictjson::parse(m_source).toObject();
    } catch (const Exception &) {
        return QJsonObject();
    }
    if (m_inResponse)
        packet = packet.value(QLatin1String("result"))
                     .toObject()
                     .value(QLatin1String("reply"))
                     .toObject()
                     .value(QLatin1String("packet"))
                     .toObject();
    return packet;
}

int TDataPacket::rowCount() const
{
    return m_rows.columns.isEmpty() ? 0 : int(m_rows.cells.size() / size_t(m_rows.columns.size()));
}

void TClientDataSet::SetData(const QJsonObject &packet)
{
    SetData(TDataPacketReader::read(packet));
}

void TClientDataSet::SetData(const TDataPacket &packet)
{
    checkPacket(packet);
    TDataRows rows = packet.m_rows;
    installRows(std::move(rows));
}

void TClientDataSet::SetData(TDataPacket &&packet)
{
    checkPacket(packet);
    installRows(std::move(packet.m_rows));
}

void TClientDataSet::checkPacket(const TDataPacket &packet) const
{
    const QString name = displayName();
    if (!packet.m_fieldFailure.isEmpty())
        throw Exception(name + QStringLiteral(": ") + packet.m_fieldFailure);
    const TDataRows &rows = packet.m_rows;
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
    if (!packet.m_rowFailure.isEmpty())
        throw Exception(name + QStringLiteral(": ") + packet.m_rowFailure);
}

void TClientDataSet::CreateDataSet()
{
    const QList<TField *> declared = persistentFields();
    if (declared.isEmpty())
        throw Exception(
            QStringLiteral("%1: não há campos para criar o conjunto de dados").arg(displayName()));
    TDataRows rows;
    for (TField *f : declared)
        rows.columns.append({f->FieldName(), f->DataType(), f->Size()});
    installRows(std::move(rows));
}
