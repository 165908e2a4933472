#include "platform/vcl/previewwindow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QToolButton *button(QWidget *parent, QHBoxLayout *bar, const QString &name, const QString &text,
                    const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(b);
    return b;
}

} // namespace

ReportPreviewWindow::ReportPreviewWindow(const QString &title, vcl::PagedDocument &document,
                                         QWidget *parent)
    : QDialog(parent), m_document(document), m_scroll(new QScrollArea(this)), m_view(new QLabel),
      m_pageLabel(new QLabel(this)), m_status(new QLabel(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("ReportPreviewWindow"));
    setWindowTitle(title);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    layout->addLayout(bar);
    connect(button(this, bar, QStringLiteral("btnPrimeira"), QStringLiteral("|<"),
                   QStringLiteral("Primeira página (Home)")),
            &QToolButton::clicked, this, [this] { showPage(0); });
    connect(button(this, bar, QStringLiteral("btnAnterior"), QStringLiteral("<"),
                   QStringLiteral("Página anterior (PgUp)")),
            &QToolButton::clicked, this, [this] { showPage(m_page - 1); });
    bar->addWidget(m_pageLabel);
    connect(button(this, bar, QStringLiteral("btnProxima"), QStringLiteral(">"),
                   QStringLiteral("Próxima página (PgDn)")),
            &QToolButton::clicked, this, [this] { showPage(m_page + 1); });
    connect(button(this, bar, QStringLiteral("btnUltima"), QStringLiteral(">|"),
                   QStringLiteral("Última página (End)")),
            &QToolButton::clicked, this, [this] { showPage(m_document.pageCount() - 1); });
    bar->addSpacing(12);
    connect(button(this, bar, QStringLiteral("btnMenos"), QStringLiteral("-"),
                   QStringLiteral("Reduzir (Ctrl+-)")),
            &QToolButton::clicked, this, [this] { zoomBy(1 / 1.25); });
    connect(button(this, bar, QStringLiteral("btnMais"), QStringLiteral("+"),
                   QStringLiteral("Ampliar (Ctrl++)")),
            &QToolButton::clicked, this, [this] { zoomBy(1.25); });
    connect(button(this, bar, QStringLiteral("btnLargura"), QStringLiteral("Largura"),
                   QStringLiteral("Ajustar à largura")),
            &QToolButton::clicked, this, &ReportPreviewWindow::fitWidth);
    connect(button(this, bar, QStringLiteral("btnPagina"), QStringLiteral("Página inteira"),
                   QStringLiteral("Página inteira")),
            &QToolButton::clicked, this, &ReportPreviewWindow::fitPage);
    bar->addSpacing(12);
    connect(button(this, bar, QStringLiteral("btnImprimir"), QStringLiteral("Imprimir"),
                   QStringLiteral("Imprimir")),
            &QToolButton::clicked, this, [this] { m_document.print(); });
    connect(button(this, bar, QStringLiteral("btnSalvar"), QStringLiteral("Salvar como"),
                   QStringLiteral("Salvar como")),
            &QToolButton::clicked, this, [this] { m_document.saveAs(); });
    if (m_document.canRepeatFromFile())
        connect(
            button(this, bar, QStringLiteral("btnRepetir"),
                   QStringLiteral("Repetir relatório de um arquivo…"),
                   QStringLiteral("Abre um PDF ou XLSX emitido e põe os seus critérios na tela")),
            &QToolButton::clicked, this, [this] {
                if (m_document.repeatFromFile())
                    accept();
            });
    bar->addStretch();
    connect(button(this, bar, QStringLiteral("btnFechar"), QStringLiteral("Fechar"),
                   QStringLiteral("Fechar (Esc)")),
            &QToolButton::clicked, this, &QDialog::reject);

    // The page keeps its size and scrolls; it stands centred when narrower than the window.
    m_scroll->setWidget(m_view);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pageLabel->setMinimumWidth(
        m_pageLabel->fontMetrics().horizontalAdvance(QStringLiteral("Página 99.999 de 99.999…")));
    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_status);

    // A landscape report opens whole, in a window of its shape; a portrait one at its width.
    const QSizeF page = m_document.pageSize();
    if (page.width() > page.height()) {
        m_fit = Fit::Page;
        const QSize room = screen() ? screen()->availableSize() * 9 / 10 : QSize(1400, 900);
        // besides the page: the buttons, the status line, the margins and the scroll bar
        const QSize chrome(60, 110);
        int width = std::min(1300, room.width());
        int height = int((width - chrome.width()) * page.height() / page.width()) + chrome.height();
        if (height > room.height()) {
            height = room.height();
            width = int((height - chrome.height()) * page.width() / page.height()) + chrome.width();
        }
        resize(width, height);
    } else {
        resize(900, 1000);
    }
    connect(m_timer, &QTimer::timeout, this, &ReportPreviewWindow::poll);
    m_timer->start(50);
    QTimer::singleShot(0, this, &ReportPreviewWindow::poll);
}

ReportPreviewWindow::~ReportPreviewWindow() = default;

double ReportPreviewWindow::dpi() const
{
    return 96.0 * m_zoom;
}

void ReportPreviewWindow::poll()
{
    // The shown page is drawn again once the total is known, for its "Página N de M".
    if ((m_shown < 0 && m_document.pageCount() > 0) ||
        (m_shown >= 0 && !m_shownFinal && m_document.isFinal()))
        render();
    updateStatus();
    if (m_document.isFinal() || !m_document.failure().isEmpty())
        m_timer->setInterval(500);
}

void ReportPreviewWindow::updateStatus()
{
    const int pages = m_document.pageCount();
    const QString total =
        m_document.isFinal() ? QString::number(pages) : QStringLiteral("%1…").arg(pages);
    m_pageLabel->setText(
        QStringLiteral("Página %1 de %2").arg(pages > 0 ? m_page + 1 : 0).arg(total));
    m_status->setText(m_document.failure().isEmpty() ? m_document.status() : m_document.failure());
}

void ReportPreviewWindow::showPage(int index)
{
    const int pages = m_document.pageCount();
    if (pages == 0)
        return;
    index = qBound(0, index, pages - 1);
    if (index == m_page && m_shown == index)
        return;
    m_page = index;
    render();
    m_scroll->verticalScrollBar()->setValue(0);
    updateStatus();
}

void ReportPreviewWindow::render()
{
    if (m_page >= m_document.pageCount())
        return;
    const QSizeF points = m_document.pageSize();
    const qreal ratio = devicePixelRatioF();
    if (m_fit != Fit::None) {
        // room for the vertical scroll bar, which a page taller than the window brings
        const QSize room = m_scroll->viewport()->size() -
                           QSize(m_scroll->verticalScrollBar()->sizeHint().width() + 8, 8);
        const double byWidth = room.width() / (points.width() / 72.0 * 96.0);
        const double byHeight = room.height() / (points.height() / 72.0 * 96.0);
        m_zoom = qBound(0.1, m_fit == Fit::Width ? byWidth : qMin(byWidth, byHeight), 8.0);
    }
    const double d = dpi() * ratio;
    QImage image(QSize(qRound(points.width() / 72.0 * d), qRound(points.height() / 72.0 * d)),
                 QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(d / 0.0254));
    image.setDotsPerMeterY(qRound(d / 0.0254));
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        m_document.paintPage(painter, m_page, d);
    }
    image.setDevicePixelRatio(ratio);
    m_view->setPixmap(QPixmap::fromImage(image));
    m_view->adjustSize();
    m_shown = m_page;
    m_shownFinal = m_document.isFinal();
    ++m_drawn;
    if (!m_announced) {
        m_announced = true;
        Q_EMIT firstPageShown();
    }
}

void ReportPreviewWindow::zoomBy(double factor)
{
    m_fit = Fit::None;
    m_zoom = qBound(0.1, m_zoom * factor, 8.0);
    render();
}

void ReportPreviewWindow::fitWidth()
{
    m_fit = Fit::Width;
    render();
}

void ReportPreviewWindow::fitPage()
{
    m_fit = Fit::Page;
    render();
}

void ReportPreviewWindow::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_PageDown: showPage(m_page + 1); return;
    case Qt::Key_PageUp: showPage(m_page - 1); return;
    case Qt::Key_Home: showPage(0); return;
    case Qt::Key_End: showPage(m_document.pageCount() - 1); return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (ctrl) {
            zoomBy(1.25);
            return;
        }
        break;
    case Qt::Key_Minus:
        if (ctrl) {
            zoomBy(1 / 1.25);
            return;
        }
        break;
    default: break;
    }
    QDialog::keyPressEvent(event);
}

void ReportPreviewWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    if (m_fit != Fit::None && m_shown >= 0)
        render();
}

void ReportPreviewWindow::done(int result)
{
    // Closing the preview ends the work behind it.
    if (!m_document.isFinal())
        m_document.cancel();
    QDialog::done(result);
}
