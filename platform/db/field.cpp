/*
 * Holds a field's settings and reads its cells from the dataset it belongs to. The field stores no
 * values: m_column picks the column, and reads ask the dataset for that column's cells. The
 * functions ending in At take a 0-based row, while Value and AsString use the current row and the
 * other conversions build on Value. Setters that affect what views show go through settingChanged,
 * which tells the dataset.
 */
#include "platform/db/field.h"

#include "platform/core/sysutils.h"
#include "platform/db/dataset.h"

TField::TField(QObject *owner, TFieldType type) : TField(owner, type, 0) {}

TField::TField(QObject *owner, TFieldType type, int defaultSize)
    : QObject(owner), m_type(type), m_size(defaultSize)
{
}

TField::~TField()
{
    if (m_dataSet)
        m_dataSet->detach(this);
}

void TField::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // Both datasets must be closed. This is checked before either is touched, so an exception
    // leaves the field where it was.
    if ((m_dataSet && m_dataSet->Active()) || (dataSet && dataSet->Active()))
        throw Exception(QStringLiteral("%1: cannot move a field while its dataset is open")
                            .arg(objectName().isEmpty() ? m_fieldName : objectName()));
    if (m_dataSet)
        m_dataSet->detach(this);
    m_dataSet = nullptr;
    if (dataSet)
        dataSet->attach(this);
}

void TField::settingChanged()
{
    if (m_dataSet)
        m_dataSet->fieldSettingChanged();
}

void TField::SetFieldName(const QString &name)
{
    if (name == m_fieldName)
        return;
    // Only the name is fixed while the dataset is open; size, label, width and visibility may
    // still change.
    if (m_dataSet && m_dataSet->Active())
        throw Exception(
            QStringLiteral("%1: cannot rename a field while its dataset is open").arg(m_fieldName));
    m_fieldName = name;
    settingChanged();
}

void TField::SetSize(int size)
{
    if (size == m_size)
        return;
    m_size = size;
    settingChanged();
}

QString TField::DisplayLabel() const
{
    return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel;
}

void TField::SetDisplayLabel(const QString &label)
{
    if (label == m_displayLabel)
        return;
    m_displayLabel = label;
    settingChanged();
}

int TField::DisplayWidth() const
{
    // A width of 0 or less counts as not set, and the size stands in for it.
    return m_displayWidth > 0 ? m_displayWidth : m_size;
}

void TField::SetDisplayWidth(int width)
{
    if (width == m_displayWidth)
        return;
    m_displayWidth = width;
    settingChanged();
}

void TField::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    settingChanged();
}

// This setter and the next three do not tell the dataset: neither textAt nor the data source uses
// their values, so views need no reset.
void TField::SetEditMask(const QString &mask)
{
    m_editMask = mask;
}

void TField::SetOrigin(const QString &origin)
{
    m_origin = origin;
}

void TField::SetReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
}

void TField::SetFixedChar(bool fixedChar)
{
    m_fixedChar = fixedChar;
}

int TField::Index() const
{
    return m_dataSet ? int(m_dataSet->Fields().indexOf(const_cast<TField *>(this))) : -1;
}

QVariant TField::valueAt(int row) const
{
    const TColumnCells *cells = m_dataSet ? m_dataSet->column(m_column) : nullptr;
    return cells ? cells->value(row) : QVariant();
}

QByteArrayView TField::utf8At(int row) const
{
    const TColumnCells *cells = m_dataSet ? m_dataSet->column(m_column) : nullptr;
    return cells ? cells->utf8(row) : QByteArrayView();
}

bool TField::isNullAt(int row) const
{
    const TColumnCells *cells = m_dataSet ? m_dataSet->column(m_column) : nullptr;
    return !cells || cells->isNull(row);
}

QString TField::textAt(int row) const
{
    // A string field over a text column is converted straight from UTF-8, without making a
    // QVariant for the cell. Over another kind of column it takes the general path below.
    if (m_type == TFieldType::ftString) {
        const TColumnCells *cells = m_dataSet ? m_dataSet->column(m_column) : nullptr;
        if (!cells)
            return QStringLiteral("");
        if (cells->isText()) {
            const QByteArrayView v = cells->utf8(row);
            return v.isEmpty() ? QStringLiteral("") : QString::fromUtf8(v.data(), v.size());
        }
    }
    const QVariant v = valueAt(row);
    // Nulls must leave before the conversions: a null boolean would otherwise read as False.
    if (TColumnCells::isNullValue(v))
        return QStringLiteral("");
    switch (m_type) {
    case TFieldType::ftDate: return v.toDate().toString(Qt::ISODate);
    case TFieldType::ftDateTime:
        // The format is the same in every locale: half past two in the afternoon ends in 14:30:00,
        // and fractions of a second are dropped.
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TFieldType::ftBoolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return v.toString();
    }
}

QVariant TField::Value() const
{
    // RecNo counts from 1 and rows from 0, so record 3 is read from row 2.
    return m_dataSet ? valueAt(m_dataSet->RecNo() - 1) : QVariant();
}

bool TField::IsNull() const
{
    return TColumnCells::isNullValue(Value());
}

QString TField::AsString() const
{
    return m_dataSet ? textAt(m_dataSet->RecNo() - 1) : QStringLiteral("");
}

qlonglong TField::AsInteger() const
{
    return Value().toLongLong();
}

double TField::AsFloat() const
{
    return Value().toDouble();
}

QDateTime TField::AsDateTime() const
{
    const QVariant v = Value();
    // A plain date becomes the first moment of that day in local time.
    if (v.metaType().id() == QMetaType::QDate)
        return v.toDate().startOfDay();
    return v.toDateTime();
}

// The size stays 20 until SetSize changes it, and is also the display width while none is set.
TStringField::TStringField(QObject *owner) : TField(owner, TFieldType::ftString, 20) {}
