/*
 * Turns a dataset's fetched rows and visible fields into a Qt table model. SetDataSet ties the
 * dataset's signals to the model: aboutToChange opens a reset, changed closes it, and rowsFetched
 * becomes a row insertion. The model keeps its own row count and column list and changes them
 * inside those brackets, so that what views read matches what they were told.
 */
#include "platform/db/datasource.h"

#include "platform/core/events.h"
#include "platform/core/sysutils.h"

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
        // aboutToChange and changed must come in pairs, or the views stay in an unfinished reset.
        // The columns are gathered before the reset ends, because views read the model again at
        // that moment.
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
                        // The QPointer is already null when destroyed arrives, so the count and
                        // the columns are emptied here without asking the dataset.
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
    // A field may have been deleted since the columns were collected; its QPointer then gives
    // nullptr, just as a column out of range does.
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
    // Insertion starts at m_rows, not at first, to follow on from the rows already announced. With
    // 256 rows shown, a signal for rows 256 to 511 inserts them and makes m_rows 512; the same
    // signal again ends below 512 and is ignored.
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
        // The new rows reach the model through rowsFetched and rowsArrived, not from here.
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
