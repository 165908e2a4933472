#pragma once

#include "platform/db/dataset.h"
#include "platform/db/db_global.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

// Shows a dataset to a view: the visible fields in field order as columns, titled with
// their display labels, one row per record. Pickers and search windows take a data source,
// never the dataset.
class SUITE_DB_EXPORT TDataSource : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role {
        FieldNameRole = Qt::UserRole + 1, // header: the field's name
        DisplayWidthRole,                 // header: the field's display width, in characters
        ValueRole,                        // cell: the value itself (Null is invalid)
    };

    explicit TDataSource(QObject *owner = nullptr);

    TDataSet *DataSet() const { return m_dataSet; }
    void SetDataSet(TDataSet *dataSet);

    // The field shown in a column; nullptr outside.
    TField *fieldAt(int column) const;
    // The column showing a field (any letter case); -1 when hidden or absent.
    int columnOf(const QString &fieldName) const;

    // The rows fetched so far; views fetch more as they scroll.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;
    // Rows a view's fetchMore asks the dataset for.
    static constexpr int kFetchRows = TDataSet::kFetchRows;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // A view's fetch failed: the rows read stay and no more come.
    void fetchFailed(const QString &message);

private:
    void collectColumns();
    void rowsArrived(int first, int last);

    QPointer<TDataSet> m_dataSet;
    int m_rows = 0; // the rows shown: changes only between begin/end of a reset or insert
    QList<QPointer<TField>> m_columns;
    QList<QMetaObject::Connection> m_connections;
};
