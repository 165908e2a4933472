#pragma once

#include "platform/vcl/interaction.h"
#include "platform/vcl/vcl_global.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <vector>

namespace vcl {

// What a list picker does, without a window: the rows of a request with a check mark each,
// narrowed by a search text (code or any shown text, letter case and accents aside), by
// "only the ticked ones" and sorted by a column; ticking, ticking every row shown, and
// pasted codes. The dialog shows it and the scripted interaction drives it, so both behave
// alike. Column 0 holds the check marks; the others are the model's columns but its marker
// column. Rows come as the model fetches them; searching, sorting, pasting and "only the
// ticked ones" take every row first.
class SUITE_VCL_EXPORT PickList : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit PickList(const PickRequest &request, QObject *parent = nullptr);
    ~PickList() override;

    // The rows shown and their rows in the request's model.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    int sourceRow(int shownRow) const;
    // The shown row of a model row; -1 when it is not shown.
    int shownRow(int sourceRow) const;
    // The model column shown in a column; -1 for the check column.
    int sourceColumn(int column) const;

    QString filterText() const { return m_filterText; }
    void setFilterText(const QString &text);
    bool onlyTicked() const { return m_onlyTicked; }
    void setOnlyTicked(bool on);
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    bool isChecked(int shownRow) const;
    void setChecked(int shownRow, bool on);
    void toggle(int shownRow);
    // Ticks (or unticks) every row shown; with nothing narrowing the rows, those still to
    // come too.
    void setAllShown(bool on);

    struct PasteResult
    {
        int ticked = 0;      // codes found, their rows now ticked
        QStringList unknown; // codes no row has, in the order given
    };
    // Ticks the rows of codes given one a line or separated by commas, semicolons, tabs or
    // blanks, as a spreadsheet copies them. A code finds its row by the key as it is, else
    // by a CNPJ/CPF in a shown column (written with its dots, slash and dash or as digits,
    // leading zeros dropped or not), else by the key's number without its leading zeros.
    PasteResult paste(const QString &text);
    // The codes of a pasted text.
    static QStringList splitPasted(const QString &text);

    // Rows ticked, among the rows fetched, and the rows fetched; every row once all came.
    int checkedCount() const { return m_count; }
    int totalRows() const { return m_rows; }
    bool complete() const;
    // "N de M marcados", after a search led by "K encontrados · ".
    QString countText() const;
    // The ticked rows of the model, ascending, every row fetched first where rows still to
    // come may be ticked.
    QList<int> checkedRows();
    QString keyAt(int sourceRow) const;
    // Its UTF-8, without a text of its own where the rows hold it so.
    QByteArray keyBytesAt(int sourceRow) const;

Q_SIGNALS:
    void countChanged();

private:
    void sourceRowsInserted(const QModelIndex &parent, int first, int last);
    void sourceReset();
    void adopt(int first, int last);
    void rebuild(bool narrowing);
    bool matches(int row) const;
    QByteArray bytesAt(int row, int sourceColumn) const;
    bool identity() const;
    void takeEveryRow();
    void countChangedNow();

    PickRequest m_request;
    QPointer<QAbstractItemModel> m_model;
    std::vector<int> m_columns;  // model column per shown column after the check column
    std::vector<char> m_checked; // per model row
    int m_rows = 0;              // model rows taken in
    int m_count = 0;
    bool m_checkNew = false;        // rows still to come arrive ticked
    QSet<QByteArray> m_pendingKeys; // codes ticked at the start and not met yet
    QString m_filterText;
    QByteArray m_needle;
    bool m_onlyTicked = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    std::vector<int> m_view; // shown rows when something narrows or orders them
    bool m_viewActive = false;
};

} // namespace vcl
