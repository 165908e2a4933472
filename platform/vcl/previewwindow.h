#pragma once

#include "platform/vcl/interaction.h"
#include "platform/vcl/vcl_global.h"

#include <QDialog>
#include <QImage>
#include <QRectF>

class QComboBox;
class QLabel;
class QLineEdit;
class QModelIndex;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QTimer;
class QToolButton;
class QTreeView;

namespace vcl {
class PageMarkModel;
}

// The report preview: shows page 1 as soon as it is laid out and any other page when asked,
// while the page count grows to its total. PgUp/PgDn, Home/End, the page box ("Página [12] de
// 1.053"), Ctrl+plus/minus and the zoom box, fit width and fit page; a side panel with the
// tree of the report's groups (a click goes to the group); Ctrl+F finds a text with every
// place highlighted, F3 and Shift+F3 the next and previous, Esc closes the find bar; Print
// and Save-as of the previewed report. All of it works while pages are still coming.
class SUITE_VCL_EXPORT ReportPreviewWindow : public QDialog
{
    Q_OBJECT

public:
    ReportPreviewWindow(const QString &title, vcl::PagedDocument &document,
                        QWidget *parent = nullptr);
    ~ReportPreviewWindow() override;

    int currentPage() const { return m_page; }
    bool documentIsFinal() const { return m_document.isFinal(); }
    double zoom() const { return m_zoom; }
    // How many times a page was drawn (each page only when shown, and the shown one again
    // when the total becomes known).
    int pagesDrawn() const { return m_drawn; }
    // The places of the found text on the shown page, in points, and the one gone to (-1
    // for none).
    QList<QRectF> foundOnPage() const { return m_found; }
    int currentFound() const { return m_currentFound; }
    // Whether a search is still going through the pages (or waiting for more of them).
    bool isSearching() const;

    void showPage(int index);
    void zoomBy(double factor);
    void setZoom(double zoom);
    void fitWidth();
    void fitPage();
    void openFindBar();
    void closeFindBar();
    // To the next (forward) or previous place of the find bar's text, on this page or on the
    // next page that has it.
    void findNext(bool forward = true);

Q_SIGNALS:
    // The first time a page is on the screen.
    void firstPageShown();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void done(int result) override;

private:
    enum class Fit { None, Width, Page };
    void poll();
    void render();
    double fitZoom() const;
    void updateStatus();
    void updateZoomBox();
    void zoomChosen(const QString &text);
    double dpi() const;
    void goToMark(const QModelIndex &index);
    void showCurrentMark();
    // The find bar's text changed: its places on this page, else the search goes on.
    void searchFor(const QString &text);
    void searchStep();
    void stopSearch(const QString &status);
    void refreshFound();
    void showFound();

    vcl::PagedDocument &m_document;
    QSplitter *m_split;
    QTreeView *m_tree;
    vcl::PageMarkModel *m_marks;
    QScrollArea *m_scroll;
    QLabel *m_view;
    QSpinBox *m_pageBox;
    QLabel *m_pageTotal;
    QComboBox *m_zoomBox;
    QToolButton *m_treeButton;
    QWidget *m_findBar;
    QLineEdit *m_findEdit;
    QLabel *m_findStatus;
    QLabel *m_status;
    QTimer *m_timer;
    QTimer *m_searchTimer;
    int m_page = 0;
    int m_shown = -1;
    bool m_shownFinal = false;
    double m_zoom = 1.0;
    Fit m_fit = Fit::Width;
    int m_drawn = 0;
    bool m_announced = false;
    bool m_treeWanted = true;
    bool m_settingPage = false;

    QString m_needle;
    QList<QRectF> m_found; // on m_foundPage
    int m_foundPage = -1;
    int m_currentFound = -1;
    struct Search
    {
        bool active = false;
        bool forward = true;
        bool wrapped = false;
        int page = 0; // the next to look at
        int from = 0; // where it started
    } m_search;
};
