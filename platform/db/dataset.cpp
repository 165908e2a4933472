#include "platform/db/dataset.h"

#include "platform/core/events.h"
#include "platform/core/sysutils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

bool isNullValue(const QVariant &v)
{
    return !v.isValid() || v.isNull();
}

// Rows given cell by cell, row after row, into the store's columns; checked first.
void fillStore(TRowStore &store, const TDataRows &rows, const QString &name)
{
    const int columns = int(rows.columns.size());
    if ((columns == 0 && !rows.cells.empty()) || (columns > 0 && rows.cells.size() % columns != 0))
        throw Exception(QStringLiteral("%1: the rows do not match the columns").arg(name));
    store.setColumns(rows.columns);
    const size_t count = columns > 0 ? rows.cells.size() / size_t(columns) : 0;
    for (TColumnCells &c : store.cells)
        c.reserve(int(count));
    for (size_t r = 0; r < count; ++r)
        for (int c = 0; c < columns; ++c)
            store.cells[size_t(c)].appendValue(rows.cells[r * size_t(columns) + size_t(c)]);
    for (TColumnCells &c : store.cells)
        c.squeeze();
}

} // namespace

TColumnCells::TColumnCells(TFieldType type) : m_type(type) {}

TColumnCells::~TColumnCells()
{
    std::free(m_text);
}

TColumnCells::TColumnCells(TColumnCells &&other) noexcept
    : m_type(other.m_type), m_text(std::exchange(other.m_text, nullptr)),
      m_size(std::exchange(other.m_size, 0)), m_capacity(std::exchange(other.m_capacity, 0)),
      m_ends(std::move(other.m_ends)), m_values(std::move(other.m_values))
{
    other.m_ends.clear();
    other.m_values.clear();
}

TColumnCells &TColumnCells::operator=(TColumnCells &&other) noexcept
{
    if (this != &other) {
        std::free(m_text);
        m_type = other.m_type;
        m_text = std::exchange(other.m_text, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_ends = std::move(other.m_ends);
        m_values = std::move(other.m_values);
        other.m_ends.clear();
        other.m_values.clear();
    }
    return *this;
}

void TColumnCells::appendNull()
{
    if (!isText())
        m_values.emplace_back();
    m_ends.push_back(start(count()) | kNullBit);
}

void TColumnCells::growText(qsizetype capacity)
{
    capacity = std::min<qsizetype>(capacity, qsizetype(kNullBit) - 1);
    if (capacity <= m_capacity)
        return;
    char *grown = static_cast<char *>(std::realloc(m_text, size_t(capacity)));
    if (!grown)
        throw std::bad_alloc();
    m_text = grown;
    m_capacity = capacity;
}

void TColumnCells::appendTextSlow(const char *utf8, qsizetype bytes)
{
    if (!isText()) {
        appendValue(QString::fromUtf8(utf8, bytes));
        return;
    }
    if (quint64(m_size) + quint64(bytes) >= kNullBit)
        throw Exception(QStringLiteral("Uma coluna passou de 2 GB de texto"));
    // Geometric growth: appending row after row stays linear.
    growText(std::max<qsizetype>({m_size + bytes, m_capacity * 2, 256}));
    appendText(utf8, bytes);
}

void TColumnCells::appendText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    appendText(utf8.constData(), utf8.size());
}

void TColumnCells::appendValue(const QVariant &value)
{
    if (isNullValue(value)) {
        appendNull();
        return;
    }
    if (isText()) {
        appendText(value.toString());
        return;
    }
    m_values.push_back(value);
    m_ends.push_back(start(count()));
}

void TColumnCells::reserve(int rows)
{
    m_ends.reserve(size_t(rows));
    if (!isText())
        m_values.reserve(size_t(rows));
}

void TColumnCells::reserveMore(int rows)
{
    // At most doubling what is held: a read asking for many rows may get few, and a short
    // lookup must not map and unmap memory for rows that never come.
    rows = std::min(rows, std::max(count(), 64));
    if (rows <= 0)
        return;
    const size_t rowsWanted = m_ends.size() + size_t(rows);
    if (rowsWanted > m_ends.capacity())
        reserve(int(std::min<size_t>(std::max(rowsWanted, m_ends.capacity() * 2), INT_MAX)));
    if (isText() && count() > 0) {
        const qsizetype wanted = m_size + (m_size / count() + 1) * rows;
        if (wanted > m_capacity)
            growText(std::max(wanted, m_capacity * 2));
    }
}

void TColumnCells::squeeze()
{
    if (m_capacity > m_size) {
        if (m_size == 0) {
            std::free(m_text);
            m_text = nullptr;
            m_capacity = 0;
        } else if (char *shrunk = static_cast<char *>(std::realloc(m_text, size_t(m_size)))) {
            m_text = shrunk;
            m_capacity = m_size;
        }
    }
    m_ends.shrink_to_fit();
    m_values.shrink_to_fit();
}

bool TColumnCells::isNull(int row) const
{
    return row < 0 || row >= count() || (m_ends[size_t(row)] & kNullBit);
}

QByteArrayView TColumnCells::utf8(int row) const
{
    if (!isText() || isNull(row))
        return {};
    const quint32 from = start(row);
    return QByteArrayView(m_text + from, qsizetype(m_ends[size_t(row)] - from));
}

QVariant TColumnCells::value(int row) const
{
    if (isNull(row))
        return QVariant();
    if (isText()) {
        const QByteArrayView v = utf8(row);
        return v.isEmpty() ? QStringLiteral("") : QString::fromUtf8(v.data(), v.size());
    }
    return m_values[size_t(row)];
}

void TRowStore::setColumns(const QList<TDataColumn> &cols)
{
    columns = cols;
    cells.clear();
    cells.reserve(size_t(cols.size()));
    for (const TDataColumn &c : cols)
        cells.emplace_back(c.type);
}

qsizetype TRowStore::textBytes() const
{
    qsizetype bytes = 0;
    for (const TColumnCells &c : cells)
        bytes += c.textBytes();
    return bytes;
}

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
    if (isNullValue(v))
        return QStringLiteral("");
    switch (m_type) {
    case TFieldType::ftDate: return v.toDate().toString(Qt::ISODate);
    case TFieldType::ftDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case TFieldType::ftBoolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default: return v.toString();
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
    TRowStore store;
    const bool more = openStore(store);
    try {
        installStore(std::move(store), more);
    } catch (...) {
        if (more)
            closeStore();
        throw;
    }
}

bool TDataSet::openStore(TRowStore &store)
{
    TDataRows rows = OpenCursor();
    fillStore(store, rows, displayName());
    return false;
}

bool TDataSet::fetchStore(TRowStore &, int)
{
    return false;
}

int TDataSet::RecordCount() const
{
    if (!m_active)
        return 0;
    const_cast<TDataSet *>(this)->fetchAll();
    return m_rowCount;
}

void TDataSet::fetchMore(int rows)
{
    if (!m_active || !m_more || rows <= 0)
        return;
    const int first = m_rowCount;
    try {
        m_more = fetchStore(m_store, rows);
    } catch (...) {
        // What came before the failure stays; nothing more will come.
        m_more = false;
        m_rowCount = m_store.rows();
        closeStore();
        if (m_rowCount > first)
            Q_EMIT rowsFetched(first, m_rowCount - 1);
        throw;
    }
    m_rowCount = m_store.rows();
    if (!m_more) {
        closeStore();
        for (TColumnCells &c : m_store.cells)
            c.squeeze();
    }
    if (m_rowCount > first)
        Q_EMIT rowsFetched(first, m_rowCount - 1);
}

void TDataSet::releaseStore()
{
    // Handing a large lookup's pages back to the system takes milliseconds per million
    // rows: done after the next screen is painted, not in the way of it.
    if (m_store.textBytes() > 4 * 1024 * 1024 && QCoreApplication::instance()) {
        auto *old = new TRowStore(std::move(m_store));
        QTimer::singleShot(200, QCoreApplication::instance(), [old] { delete old; });
    }
    m_store = TRowStore();
}

void TDataSet::fetchWhileIdle()
{
    QElapsedTimer t;
    t.start();
    try {
        while (canFetchMore() && t.elapsed() < 8)
            fetchMore(4096);
    } catch (const Exception &) {
        // The rows read stay; whoever asks for more meets the end of the rows.
    }
    if (canFetchMore())
        m_idle->start(0);
}

void TDataSet::fetchAll()
{
    while (canFetchMore())
        fetchMore(64 * 1024);
}

bool TDataSet::fetchTo(int row)
{
    while (row >= m_rowCount && canFetchMore())
        fetchMore(std::max(TDataSource::kFetchRows, row + 1 - m_rowCount));
    return row < m_rowCount;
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
    if (m_more)
        closeStore();
    m_more = false;
    if (m_idle)
        m_idle->stop();
    releaseStore();
    m_columnCount = 0;
    m_rowCount = 0;
    m_current = -1;
}

void TDataSet::installRows(TDataRows &&rows)
{
    // A failure here changes nothing: the rows are checked before anything is dropped.
    TRowStore store;
    fillStore(store, rows, displayName());
    std::vector<QVariant>().swap(rows.cells);
    installStore(std::move(store), false);
}

void TDataSet::installStore(TRowStore &&store, bool more)
{
    const QList<TField *> persistent = persistentFields();
    QList<int> mapping;
    for (TField *f : persistent) {
        int column = -1;
        for (int c = 0; c < store.columns.size() && column < 0; ++c)
            if (store.columns.at(c).name.compare(f->FieldName(), Qt::CaseInsensitive) == 0)
                column = c;
        if (column < 0)
            throw Exception(
                QStringLiteral("%1: campo '%2' não encontrado").arg(displayName(), f->FieldName()));
        mapping.append(column);
    }
    const int columns = int(store.columns.size());

    Q_EMIT aboutToChange();
    dropContents();
    if (persistent.isEmpty()) {
        for (int c = 0; c < columns; ++c) {
            const TDataColumn &col = store.columns.at(c);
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
    m_store = std::move(store);
    m_columnCount = columns;
    m_rowCount = m_store.rows();
    m_more = more;
    m_active = true;
    if (m_more) {
        if (!m_idle) {
            m_idle = new QTimer(this);
            m_idle->setSingleShot(true);
            connect(m_idle, &QTimer::timeout, this, &TDataSet::fetchWhileIdle);
        }
        // Not before the first rows are on the screen.
        m_idle->start(50);
    }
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

const TColumnCells *TDataSet::column(int column) const
{
    if (!m_active || column < 0 || column >= m_columnCount)
        return nullptr;
    return &m_store.cells[size_t(column)];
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
    if (fetchTo(m_current + 1)) {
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
    fetchAll();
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
    if (recNo < 1 || !fetchTo(recNo - 1))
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
    const QByteArray utf8 = text.toUtf8();
    bool asciiText = true;
    for (char c : utf8)
        asciiText = asciiText && uchar(c) < 0x80;
    const TColumnCells *cells = column(field->m_column);
    const bool bytes = cells && cells->isText() && field->DataType() == TFieldType::ftString;
    for (int row = 0; fetchTo(row); ++row) {
        const bool null = field->isNullAt(row);
        bool found;
        if (wantNull || null) {
            found = wantNull && null;
        } else if (bytes && asciiText) {
            // Most codes are ASCII: compared as held, without a text per row.
            const QByteArrayView cell = cells->utf8(row);
            found = cell.size() == utf8.size() &&
                    QByteArrayView(utf8).compare(cell, Qt::CaseInsensitive) == 0;
        } else {
            found = field->textAt(row).compare(text, Qt::CaseInsensitive) == 0;
        }
        if (found) {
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
            connect(dataSet, &TDataSet::rowsFetched, this, &TDataSource::rowsArrived),
            connect(dataSet, &QObject::destroyed, this,
                    [this] {
                        beginResetModel();
                        m_columns.clear();
                        m_rows = 0;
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
    m_rows = m_dataSet ? m_dataSet->fetchedCount() : 0;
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

void TDataSource::rowsArrived(int first, int last)
{
    Q_UNUSED(first);
    if (last < m_rows)
        return;
    beginInsertRows(QModelIndex(), m_rows, last);
    m_rows = last + 1;
    endInsertRows();
}

int TDataSource::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() || !m_dataSet ? 0 : m_rows;
}

bool TDataSource::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_dataSet && m_dataSet->canFetchMore();
}

void TDataSource::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    try {
        m_dataSet->fetchMore(kFetchRows);
    } catch (const Exception &e) {
        // A view asks from inside Qt's event handling, where no failure may pass: the rows
        // read stay, no more come, and the user is told once the event is over.
        Q_EMIT fetchFailed(e.Message());
        vcl::showFailureLater(e.Message());
    }
}

int TDataSource::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant TDataSource::data(const QModelIndex &index, int role) const
{
    TField *field = fieldAt(index.column());
    if (!field || !index.isValid() || index.row() >= m_rows)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return field->textAt(index.row());
    case ValueRole: return field->valueAt(index.row());
    default: return QVariant();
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
    case Qt::DisplayRole: return field->DisplayLabel();
    case FieldNameRole: return field->FieldName();
    case DisplayWidthRole: return field->DisplayWidth();
    default: return QVariant();
    }
}
