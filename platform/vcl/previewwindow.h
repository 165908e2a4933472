#pragma once

#include "platform/vcl/interaction.h"
#include "platform/vcl/vcl_global.h"

#include <QDialog>
#include <QImage>

class QLabel;
class QScrollArea;
class QTimer;
class QToolButton;

// The report preview: shows page 1 as soon as it is laid out and any other page when asked,
// while the page count grows to its total. PgUp/PgDn, Home/End, Ctrl+plus/minus, fit width
// and fit page; Print and Save-as of the previewed report.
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

    void showPage(int index);
    void zoomBy(double factor);
    void fitWidth();
    void fitPage();

Q_SIGNALS:
    // The first time a page is on the screen.
    void firstPageShown();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void done(int result) override;

private:
    enum class Fit { None, Width, Page };
    void poll();
    void render();
    void updateStatus();
    double dpi() const;

    vcl::PagedDocument &m_document;
    QScrollArea *m_scroll;
    QLabel *m_view;
    QLabel *m_pageLabel;
    QLabel *m_status;
    QTimer *m_timer;
    int m_page = 0;
    int m_shown = -1;
    bool m_shownFinal = false;
    double m_zoom = 1.0;
    Fit m_fit = Fit::Width;
    int m_drawn = 0;
    bool m_announced = false;
};
