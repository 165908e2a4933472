#pragma once

#include "platform/vcl/interaction.h"
#include "platform/vcl/vcl_global.h"

#include <QDialog>
#include <QPointer>

class QKeyEvent;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class QWidget;

namespace vcl {

// Every row of a model that fetches its rows as they are asked for.
SUITE_VCL_EXPORT void fetchAllRows(QAbstractItemModel *model);

// Fetches the rest of a model's rows while the event loop is idle, a few milliseconds at a
// time, so a window over a long lookup opens at once and stays responsive.
class SUITE_VCL_EXPORT IdleFetcher : public QObject
{
    Q_OBJECT

public:
    IdleFetcher(QAbstractItemModel *model, QObject *parent);
    bool done() const;

Q_SIGNALS:
    void finished();

private:
    void step();

    QPointer<QAbstractItemModel> m_model;
    QTimer *m_timer;
};

// The keys a search line shares with its rows in a dialog: the first Esc takes back the
// text, the next one leaves; the cursor keys move through the rows while the line keeps the
// keyboard; typing in the rows goes on in the line (Space too unless spaceStaysInRows).
// True when the key was taken.
SUITE_VCL_EXPORT bool takeSearchKey(QDialog *dialog, QObject *watched, const QKeyEvent *key,
                                    QLineEdit *line, QWidget *rows, bool spaceStaysInRows);

class SearchFilterModel;

// The search window of the real interaction: the rows of a model, narrowed as the user
// types by a text that any shown column contains (letter case and accents aside), one of
// them to choose. The model is shown as it is and its rows fetched while the window is idle,
// so a lookup of any size opens at once. Esc clears the text; on an empty text it cancels.
class SUITE_VCL_EXPORT SearchDialog : public QDialog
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
