#pragma once

#include "platform/platform_global.h"
#include "platform/vcl/interaction.h"

#include <QDialog>

class QLineEdit;
class QPushButton;
class QTableView;

namespace vcl {

class SearchFilterModel;

// The search window of the real interaction: the rows of a model, narrowed as the user
// types by a text that any shown column contains, one of them to choose. The model is
// shown as it is: nothing of its rows is copied, so a lookup of any size opens at once.
class SUITE_PLATFORM_EXPORT SearchDialog : public QDialog
{
    Q_OBJECT

public:
    SearchDialog(const Interaction::SearchRequest &request, QWidget *parent = nullptr);
    ~SearchDialog() override;

    // The row of the request's model under the cursor; -1 when no row shows.
    int currentRow() const;
    // Narrows the rows to those of which a shown column contains text, letter case aside.
    void setFilterText(const QString &text);
    int shownRows() const;

    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void filterChanged(const QString &text);
    void makeRowCurrent(int proxyRow);

    SearchFilterModel *m_filter = nullptr;
    QLineEdit *m_line = nullptr;
    QTableView *m_table = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace vcl
