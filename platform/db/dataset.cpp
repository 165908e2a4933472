#include "platform/db/dataset.h"

#include "platform/vcl/sysutils.h"

namespace {

const QVariant &nullValue()
{
    static const QVariant null;
    return null;
}

bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

} // namespace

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
    if (!m_dataSet || !m_dataSet->Active() || m_column < 0 || row < 0 ||
        row >= m_dataSet->RecordCount())
        return QVariant();
    return m_dataSet->cell(row, m_column);
}

QString TField::textAt(int row) const
{
    const QVariant v = valueAt(row);
    if (isNullValue(v))
        return QStringLiteral("");
    switch (m_type) {
    case TFieldType::ftDate:
        return v.toDate().toString(Qt::ISODate);
    case TFieldType::ftDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TFieldType::ftBoolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

QVariant TField::Value() const
{
    return m_dataSet ? valueAt(m_dataSet->RecNo() - 1) : QVariant();
}

bool TField::IsNull() const
{
    return isNullValue(Value());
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
    if (v.metaType().id() == QMetaType::QDate)
        return v.toDate().startOfDay();
    return v.toDateTime();
}

TStringField::TStringField(QObject *owner) : TField(owner, TFieldType::ftString, 20) {}

TDataSet::TDataSet(QObject *owner) : QObject(owner) {}

TDataSet::~TDataSet()
{
    // Persistent fields outlive their dataset when their owner frees them later.
    for (TField *f : std::as_const(m_fields)) {
        f->m_dataSet = nullptr;
        f->m_column = -1;
        if (f->m_dynamic)
            delete f;
    }
    m_fields.clear();
}

QString TDataSet::displayName() const
{
    return objectName().isEmpty() ? QString::fromLatin1(metaObject()->className()) : objectName();
}

void TDataSet::attach(TField *field)
{
    Q_EMIT aboutToChange();
    field->m_dataSet = this;
    field->m_column = -1;
    m_fields.append(field);
    Q_EMIT changed();
}

void TDataSet::detach(TField *field)
{
    Q_EMIT aboutToChange();
    m_fields.removeOne(field);
    field->m_dataSet = nullptr;
    field->m_column = -1;
    Q_EMIT changed();
}

void TDataSet::fieldSettingChanged()
{
    Q_EMIT aboutToChange();
    Q_EMIT changed();
}

QList<TField *> TDataSet::persistentFields() const
{
    QList<TField *> fields;
    for (TField *f : m_fields)
        if (!f->m_dynamic)
            fields.append(f);
    return fields;
}

void TDataSet::Open()
{
    if (m_active)
        return;
    installRows(OpenCursor());
}

void TDataSet::SetActive(bool active)
{
    if (active)
        Open();
    else
        Close();
}

void TDataSet::dropContents()
{
    QList<TField *> kept;
    for (TField *f : std::as_const(m_fields)) {
        if (f->m_dynamic) {
            f->m_dataSet = nullptr;
            delete f;
        } else {
            f->m_column = -1;
            kept.append(f);
        }
    }
    m_fields = kept;
    std::vector<QVariant>().swap(m_cells);
    m_columnCount = 0;
    m_rowCount = 0;
    m_current = -1;
}

void TDataSet::installRows(TDataRows &&rows)
{
    const QList<TField *> persistent = persistentFields();
    QList<int> mapping;
    for (TField *f : persistent) {
        int column = -1;
        for (int c = 0; c < rows.columns.size() && column < 0; ++c)
            if (rows.columns.at(c).name.compare(f->FieldName(), Qt::CaseInsensitive) == 0)
                column = c;
        if (column < 0)
            throw Exception(
                QStringLiteral("%1: campo '%2' não encontrado").arg(displayName(), f->FieldName()));
        mapping.append(column);
    }
    const int columns = int(rows.columns.size());
    if ((columns == 0 && !rows.cells.empty()) || (columns > 0 && rows.cells.size() % columns != 0))
        throw Exception(QStringLiteral("%1: the rows do not match the columns").arg(displayName()));

    Q_EMIT aboutToChange();
    dropContents();
    if (persistent.isEmpty()) {
        for (int c = 0; c < columns; ++c) {
            const TDataColumn &col = rows.columns.at(c);
            TField *f = col.type == TFieldType::ftString ? new TStringField(this)
                                                         : new TField(this, col.type);
            f->m_fieldName = col.name;
            if (col.size > 0)
                f->m_size = col.size;
            f->m_dynamic = true;
            f->m_dataSet = this;
            f->m_column = c;
            m_fields.append(f);
        }
    } else {
        for (int i = 0; i < persistent.size(); ++i)
            persistent.at(i)->m_column = mapping.at(i);
    }
    m_cells = std::move(rows.cells);
    m_columnCount = columns;
    m_rowCount = columns > 0 ? int(m_cells.size() / columns) : 0;
    m_active = true;
    m_current = m_rowCount > 0 ? 0 : -1;
    m_bof = true;
    m_eof = m_rowCount == 0;
    Q_EMIT changed();
    Q_EMIT currentChanged(m_current);
}

void TDataSet::Close()
{
    if (!m_active)
        return;
    Q_EMIT aboutToChange();
    dropContents();
    m_active = false;
    m_bof = true;
    m_eof = true;
    Q_EMIT changed();
    Q_EMIT currentChanged(-1);
}

const QVariant &TDataSet::cell(int row, int column) const
{
    if (row < 0 || row >= m_rowCount || column < 0 || column >= m_columnCount)
        return nullValue();
    return m_cells[size_t(row) * size_t(m_columnCount) + size_t(column)];
}

void TDataSet::setCurrent(int row)
{
    if (row == m_current)
        return;
    m_current = row;
    Q_EMIT currentChanged(row);
}

namespace {

void requireActive(const TDataSet *ds)
{
    if (!ds->Active())
        throw Exception(QStringLiteral("%1: operação impossível com o conjunto de dados fechado")
                            .arg(ds->displayName()));
}

} // namespace

void TDataSet::First()
{
    requireActive(this);
    m_bof = true;
    m_eof = m_rowCount == 0;
    setCurrent(m_rowCount > 0 ? 0 : -1);
}

void TDataSet::Next()
{
    requireActive(this);
    if (m_current + 1 < m_rowCount) {
        m_bof = false;
        m_eof = false;
        setCurrent(m_current + 1);
    } else {
        m_eof = true;
    }
}

void TDataSet::Prior()
{
    requireActive(this);
    if (m_current > 0) {
        m_bof = false;
        m_eof = false;
        setCurrent(m_current - 1);
    } else {
        m_bof = true;
    }
}

void TDataSet::Last()
{
    requireActive(this);
    m_eof = true;
    m_bof = m_rowCount == 0;
    setCurrent(m_rowCount - 1);
}

int TDataSet::RecNo() const
{
    return m_active && m_current >= 0 ? m_current + 1 : 0;
}

void TDataSet::SetRecNo(int recNo)
{
    requireActive(this);
    if (recNo < 1 || recNo > m_rowCount)
        throw Exception(QStringLiteral("%1: não há o registro %2").arg(displayName()).arg(recNo));
    m_bof = false;
    m_eof = false;
    setCurrent(recNo - 1);
}

TField *TDataSet::FindField(const QString &name) const
{
    for (TField *f : m_fields)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

TField *TDataSet::FieldByName(const QString &name) const
{
    if (TField *f = FindField(name))
        return f;
    throw Exception(QStringLiteral("%1: campo '%2' não encontrado").arg(displayName(), name));
}

bool TDataSet::Locate(const QString &fieldName, const QVariant &value)
{
    TField *field = FieldByName(fieldName);
    requireActive(this);
    const bool wantNull = isNullValue(value);
    const QString text = value.toString();
    for (int row = 0; row < m_rowCount; ++row) {
        const bool null = isNullValue(cell(row, field->m_column));
        if (wantNull ? null
                     : (!null && field->textAt(row).compare(text, Qt::CaseInsensitive) == 0)) {
            m_bof = false;
            m_eof = false;
            setCurrent(row);
            return true;
        }
    }
    return false;
}

TDataSource::TDataSource(QObject *owner) : QAbstractTableModel(owner) {}

void TDataSource::SetDataSet(TDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    beginResetModel();
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_dataSet = dataSet;
    if (dataSet) {
        m_connections = {
            connect(dataSet, &TDataSet::aboutToChange, this, &TDataSource::beginResetModel),
            connect(dataSet, &TDataSet::changed, this,
                    [this] {
                        collectColumns();
                        endResetModel();
                    }),
            connect(dataSet, &QObject::destroyed, this,
                    [this] {
                        beginResetModel();
                        m_columns.clear();
                        endResetModel();
                    }),
        };
    }
    collectColumns();
    endResetModel();
}

void TDataSource::collectColumns()
{
    m_columns.clear();
    if (!m_dataSet)
        return;
    for (TField *f : m_dataSet->Fields())
        if (f->Visible())
            m_columns.append(f);
}

TField *TDataSource::fieldAt(int column) const
{
    return column >= 0 && column < m_columns.size() ? m_columns.at(column).data() : nullptr;
}

int TDataSource::columnOf(const QString &fieldName) const
{
    for (int c = 0; c < m_columns.size(); ++c)
        if (m_columns.at(c) &&
            m_columns.at(c)->FieldName().compare(fieldName, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

int TDataSource::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_dataSet ? 0 : m_dataSet->RecordCount();
}

int TDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TDataSource::data(const QModelIndex &index, int role) const
{
    TField *field = fieldAt(index.column());
    if (!field || !index.isValid())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return field->textAt(index.row());
    case ValueRole:
        return field->valueAt(index.row());
    default:
        return QVariant();
    }
}

QVariant TDataSource::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Vertical)
        return QAbstractTableModel::headerData(section, orientation, role);
    TField *field = fieldAt(section);
    if (!field)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return field->DisplayLabel();
    case FieldNameRole:
        return field->FieldName();
    case DisplayWidthRole:
        return field->DisplayWidth();
    default:
        return QVariant();
    }
}
