/*
 * Shows a paged document that may still be growing, one page at a time, with zoom, a tree of
 * groups and a text search. A timer runs poll, which draws the first page as soon as there is one,
 * takes in new marks and refreshes the page total. Moves to another page, changes of zoom and
 * search results lead to render, which paints m_page into an image together with the places found
 * on it. The search walks page by page in short steps on a second timer, so the window keeps
 * answering. m_page is the page wanted and m_shown the page last drawn, negative before the first.
 */
#include "platform/vcl/previewwindow.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace vcl {

// The document's marks as a tree, nested by level, growing at its end as pages come.
class PageMarkModel final : public QAbstractItemModel
{
public:
    using QAbstractItemModel::QAbstractItemModel;

    int count() const { return int(m_marks.size()); }
    const PageMark &mark(int entry) const { return m_marks[size_t(entry)]; }
    // An index carries the entry's place in m_marks and not a pointer, so it keeps its meaning
    // while the arrays grow.
    int entryOf(const QModelIndex &index) const { return int(index.internalId()); }
    QModelIndex indexOf(int entry) const
    {
        return entry < 0 ? QModelIndex() : createIndex(m_nodes[size_t(entry)].row, 0, entry);
    }
    // The group a page opens with: the first to start on it, else the one going on from
    // an earlier page.
    int entryAt(int page) const
    {
        // Needs the marks in page order. With marks on pages 0, 3, 3 and 7, page 3 gives entry 1,
        // page 5 gives entry 2, and a page before the first mark gives -1.
        const auto it = std::lower_bound(m_marks.begin(), m_marks.end(), page,
                                         [](const PageMark &m, int p) { return m.page < p; });
        if (it != m_marks.end() && it->page == page)
            return int(it - m_marks.begin());
        return int(it - m_marks.begin()) - 1;
    }

    void append(const QList<PageMark> &more)
    {
        // Runs of marks under one parent go in at once.
        qsizetype i = 0;
        while (i < more.size()) {
            const int parent = parentFor(more[i].level);
            qsizetype j = i + 1;
            while (j < more.size() && more[j].level == more[i].level)
                ++j;
            std::vector<int> &siblings = parent < 0 ? m_top : m_nodes[size_t(parent)].children;
            const int first = int(siblings.size());
            // Both ends count: three marks after four siblings are announced as rows 4 to 6,
            // before the arrays change.
            beginInsertRows(indexOf(parent), first, first + int(j - i) - 1);
            for (qsizetype k = i; k < j; ++k) {
                const int entry = int(m_marks.size());
                m_marks.push_back(more[k]);
                m_nodes.push_back({parent, int(siblings.size()), {}});
                siblings.push_back(entry);
            }
            // Only the last of a run can take children, since each earlier one was followed by a
            // mark of its own level.
            m_open.push_back(int(m_marks.size()) - 1);
            endInsertRows();
            i = j;
        }
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        const std::vector<int> &children =
            parent.isValid() ? m_nodes[size_t(entryOf(parent))].children : m_top;
        if (column != 0 || row < 0 || row >= int(children.size()))
            return {};
        return createIndex(row, 0, children[size_t(row)]);
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        if (!child.isValid())
            return {};
        return indexOf(m_nodes[size_t(entryOf(child))].parent);
    }
    int rowCount(const QModelIndex &parent) const override
    {
        // By Qt's convention only column 0 has children.
        if (parent.column() > 0)
            return 0;
        return int(parent.isValid() ? m_nodes[size_t(entryOf(parent))].children.size()
                                    : m_top.size());
    }
    int columnCount(const QModelIndex &) const override { return 1; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        const PageMark &m = mark(entryOf(index));
        if (role == Qt::DisplayRole)
            return m.title;
        if (role == Qt::ToolTipRole)
            return QStringLiteral("%1 (página %2)").arg(m.title).arg(m.page + 1);
        return {};
    }

private:
    // The open mark a new mark of this level goes under (-1: none, at the top).
    int parentFor(int level)
    {
        // Marks of the same or a deeper level are finished. With levels 0, 1 and 2 open, a new 1
        // closes the last two and goes under the 0; a level 2 straight after a 0 goes under the 0
        // as well.
        while (!m_open.empty() && m_marks[size_t(m_open.back())].level >= level)
            m_open.pop_back();
        return m_open.empty() ? -1 : m_open.back();
    }

    // The place of a mark in the tree: its parent's entry, its row among the siblings and its
    // children's entries in order. The row is stored so that indexOf need not search the siblings.
    struct Node
    {
        int parent = -1;
        int row = 0;
        std::vector<int> children;
    };
    // m_marks and m_nodes run in parallel: one entry number serves both, and append adds to both
    // together.
    std::vector<PageMark> m_marks;
    std::vector<Node> m_nodes;
    std::vector<int> m_top;
    // The chain from the outermost to the innermost mark that may still take children, its levels
    // rising.
    std::vector<int> m_open;
};

} // namespace vcl

namespace {

// Adds a tool button at the end of a bar. It takes no focus, so the page keys go on reaching the
// window after a click.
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

QString grouped(int n)
{
    // 12345 becomes "12.345" whatever the system's locale.
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(n);
}

} // namespace

ReportPreviewWindow::ReportPreviewWindow(const QString &title, vcl::PagedDocument &document,
                                         QWidget *parent)
    : QDialog(parent), m_document(document), m_split(new QSplitter(this)), m_tree(new QTreeView),
      m_marks(new vcl::PageMarkModel(this)), m_scroll(new QScrollArea), m_view(new QLabel),
      m_pageBox(new QSpinBox(this)), m_pageTotal(new QLabel(this)), m_zoomBox(new QComboBox(this)),
      m_treeButton(nullptr), m_findBar(new QWidget(this)), m_findEdit(new QLineEdit),
      m_findStatus(new QLabel), m_status(new QLabel(this)), m_timer(new QTimer(this)),
      m_searchTimer(new QTimer(this))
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
    bar->addWidget(new QLabel(QStringLiteral("Página"), this));
    // The box takes a number typed and Enter; its arrows page too.
    m_pageBox->setObjectName(QStringLiteral("spbPagina"));
    m_pageBox->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    m_pageBox->setGroupSeparatorShown(true);
    // Without tracking the value is reported when the entry is finished, so typing 120 does not
    // show pages 1 and 12 on the way.
    m_pageBox->setKeyboardTracking(false);
    m_pageBox->setRange(1, 1);
    m_pageBox->setFocusPolicy(Qt::ClickFocus);
    m_pageBox->setAlignment(Qt::AlignRight);
    m_pageBox->setMinimumWidth(
        m_pageBox->fontMetrics().horizontalAdvance(QStringLiteral("99.999")) + 40);
    bar->addWidget(m_pageBox);
    // m_settingPage is up while updateStatus writes to the box, so those changes turn no page.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_settingPage)
            showPage(value - 1);
    });
    // Focus goes back to the window, so the page keys work again and updateStatus may write to the
    // box.
    connect(m_pageBox, &QSpinBox::editingFinished, this, [this] { setFocus(); });
    m_pageTotal->setObjectName(QStringLiteral("lblTotalPaginas"));
    m_pageTotal->setMinimumWidth(
        m_pageTotal->fontMetrics().horizontalAdvance(QStringLiteral("de 99.999…")));
    bar->addWidget(m_pageTotal);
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
    m_zoomBox->setObjectName(QStringLiteral("cbbZoom"));
    m_zoomBox->setEditable(true);
    m_zoomBox->setInsertPolicy(QComboBox::NoInsert);
    m_zoomBox->setFocusPolicy(Qt::ClickFocus);
    m_zoomBox->setToolTip(QStringLiteral("Zoom: um percentual, a largura ou a página inteira"));
    // The two names at the end of the list are compared literally in zoomChosen and must stay the
    // same in both places.
    m_zoomBox->addItems({QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%"),
                         QStringLiteral("125%"), QStringLiteral("150%"), QStringLiteral("200%"),
                         QStringLiteral("300%"), QStringLiteral("Largura"),
                         QStringLiteral("Página inteira")});
    m_zoomBox->setMinimumContentsLength(12);
    bar->addWidget(m_zoomBox);
    // an item picked from the list; what is typed is taken on Enter (eventFilter)
    connect(m_zoomBox, &QComboBox::textActivated, this, &ReportPreviewWindow::zoomChosen);
    m_zoomBox->lineEdit()->installEventFilter(this);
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
    m_treeButton = button(this, bar, QStringLiteral("btnGrupos"), QStringLiteral("Grupos"),
                          QStringLiteral("Mostra ou esconde a árvore dos grupos"));
    m_treeButton->setCheckable(true);
    m_treeButton->setEnabled(false);
    // The wish is kept apart in m_treeWanted, while the tree appears when there are marks to show.
    connect(m_treeButton, &QToolButton::toggled, this, [this](bool on) {
        m_treeWanted = on;
        m_tree->setVisible(on && m_marks->count() > 0);
    });
    connect(button(this, bar, QStringLiteral("btnLocalizar"), QStringLiteral("Localizar"),
                   QStringLiteral("Localizar no relatório (Ctrl+F)")),
            &QToolButton::clicked, this, &ReportPreviewWindow::openFindBar);
    bar->addStretch();
    // What is done with the report, at the foot beside the status line.
    auto *foot = new QHBoxLayout;
    foot->addWidget(m_status, 1);
    bar = foot;
    connect(button(this, bar, QStringLiteral("btnImprimir"), QStringLiteral("Imprimir"),
                   QStringLiteral("Imprimir")),
            &QToolButton::clicked, this, [this] { m_document.print(); });
    connect(button(this, bar, QStringLiteral("btnSalvar"), QStringLiteral("Salvar como"),
                   QStringLiteral("Salvar como")),
            &QToolButton::clicked, this, [this] { m_document.saveAs(); });
    // The button exists only for documents that offer it, and the window closes as accepted when
    // repeatFromFile reports success.
    if (m_document.canRepeatFromFile())
        connect(
            button(this, bar, QStringLiteral("btnRepetir"),
                   QStringLiteral("Repetir relatório de um arquivo…"),
                   QStringLiteral("Abre um PDF ou XLSX emitido e põe os seus critérios na tela")),
            &QToolButton::clicked, this, [this] {
                if (m_document.repeatFromFile())
                    accept();
            });
    connect(button(this, bar, QStringLiteral("btnFechar"), QStringLiteral("Fechar"),
                   QStringLiteral("Fechar (Esc)")),
            &QToolButton::clicked, this, &QDialog::reject);

    // The groups beside the page, once the document has any.
    m_tree->setObjectName(QStringLiteral("trvGrupos"));
    m_tree->setModel(m_marks);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setFocusPolicy(Qt::ClickFocus);
    m_tree->setTextElideMode(Qt::ElideRight);
    m_tree->setVisible(false);
    connect(m_tree, &QTreeView::clicked, this, &ReportPreviewWindow::goToMark);
    connect(m_tree, &QTreeView::activated, this, &ReportPreviewWindow::goToMark);
    m_split->addWidget(m_tree);
    m_split->addWidget(m_scroll);
    m_split->setStretchFactor(1, 1);
    m_split->setChildrenCollapsible(false);

    // The page keeps its size and scrolls; it stands centred when narrower than the window.
    m_scroll->setWidget(m_view);
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    // Without focus here the page keys reach keyPressEvent and do not scroll the area instead.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    // A fit follows the room the page has, which the tree and the find bar change too.
    m_scroll->viewport()->installEventFilter(this);
    layout->addWidget(m_split, 1);

    auto *find = new QHBoxLayout(m_findBar);
    find->setContentsMargins(0, 0, 0, 0);
    m_findBar->setObjectName(QStringLiteral("barLocalizar"));
    find->addWidget(new QLabel(QStringLiteral("Localizar:"), m_findBar));
    m_findEdit->setObjectName(QStringLiteral("edtLocalizar"));
    m_findEdit->setClearButtonEnabled(true);
    m_findEdit->installEventFilter(this);
    find->addWidget(m_findEdit, 1);
    connect(button(m_findBar, find, QStringLiteral("btnLocalizarAnterior"),
                   QStringLiteral("Anterior"), QStringLiteral("Anterior (Shift+F3)")),
            &QToolButton::clicked, this, [this] { findNext(false); });
    connect(button(m_findBar, find, QStringLiteral("btnLocalizarProxima"),
                   QStringLiteral("Próxima"), QStringLiteral("Próxima (F3, Enter)")),
            &QToolButton::clicked, this, [this] { findNext(true); });
    m_findStatus->setObjectName(QStringLiteral("lblLocalizar"));
    m_findStatus->setMinimumWidth(
        m_findStatus->fontMetrics().horizontalAdvance(QStringLiteral("Procurando… página 99.999")));
    find->addWidget(m_findStatus);
    connect(button(m_findBar, find, QStringLiteral("btnFecharLocalizar"), QStringLiteral("×"),
                   QStringLiteral("Fechar a busca (Esc)")),
            &QToolButton::clicked, this, &ReportPreviewWindow::closeFindBar);
    connect(m_findEdit, &QLineEdit::textChanged, this, &ReportPreviewWindow::searchFor);
    m_findBar->setVisible(false);
    layout->addWidget(m_findBar);
    layout->addLayout(foot);

    // A landscape report opens whole, in a window of its shape; a portrait one at its width.
    const QSizeF page = m_document.pageSize();
    if (page.width() > page.height()) {
        m_fit = Fit::Page;
        const QSize room = screen() ? screen()->availableSize() * 9 / 10 : QSize(1400, 900);
        // besides the page: the buttons, the status line, the margins and the scroll bar
        const QSize chrome(60, 110);
        // The height follows from the width by the page's shape, and the width from the height
        // where that is too tall. A page of 842 by 595 points with 1728 by 972 pixels of room
        // first gives 1300 by 986; 986 is over 972, so the window becomes 1279 by 972.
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
    // An interval of 0 fires whenever the event loop has nothing else waiting, which gives
    // searchStep the idle time.
    m_searchTimer->setInterval(0);
    connect(m_searchTimer, &QTimer::timeout, this, &ReportPreviewWindow::searchStep);
}

ReportPreviewWindow::~ReportPreviewWindow() = default;

double ReportPreviewWindow::dpi() const
{
    // Zoom 1 is 96 dots an inch and a point is 1/72 inch, so 72 points measure 96 pixels before
    // the screen's ratio comes in.
    return 96.0 * m_zoom;
}

bool ReportPreviewWindow::isSearching() const
{
    return m_search.active;
}

// Compares m_shown and m_shownFinal, which render sets, with the document's present state, and so
// draws again just when one of them is out of date.
void ReportPreviewWindow::poll()
{
    // The shown page is drawn again once the total is known, for its "Página N de M".
    if ((m_shown < 0 && m_document.pageCount() > 0) ||
        (m_shown >= 0 && !m_shownFinal && m_document.isFinal()))
        render();
    // Asks for the marks after those already held, so each round appends just the new ones.
    const QList<vcl::PageMark> more = m_document.marks(m_marks->count());
    if (!more.isEmpty()) {
        const bool first = m_marks->count() == 0;
        m_marks->append(more);
        if (first) {
            m_treeButton->setEnabled(true);
            m_treeButton->setChecked(m_treeWanted);
            m_tree->setVisible(m_treeWanted);
            // Asks for a third of the window for the tree and at most 320 pixels: 300 in a window
            // 900 wide.
            m_split->setSizes({std::min(320, width() / 3), width()});
            // Comes after the tree is made visible, as it does nothing for a hidden one.
            showCurrentMark();
        }
    }
    updateStatus();
    // The timer goes on at a slower pace, so the status line stays current.
    if (m_document.isFinal() || !m_document.failure().isEmpty())
        m_timer->setInterval(500);
}

void ReportPreviewWindow::updateStatus()
{
    const int pages = m_document.pageCount();
    // what the user is typing into the box stays there
    m_settingPage = true;
    // The maximum stays at 1 while there are no pages. Changing it can change the value too, hence
    // m_settingPage is raised before it.
    if (m_pageBox->maximum() != std::max(1, pages))
        m_pageBox->setMaximum(std::max(1, pages));
    if (!m_pageBox->hasFocus())
        m_pageBox->setValue(pages > 0 ? m_page + 1 : 1);
    m_settingPage = false;
    m_pageTotal->setText(m_document.isFinal() ? QStringLiteral("de %1").arg(grouped(pages))
                                              : QStringLiteral("de %1…").arg(grouped(pages)));
    m_status->setText(m_document.failure().isEmpty() ? m_document.status() : m_document.failure());
}

void ReportPreviewWindow::showPage(int index)
{
    const int pages = m_document.pageCount();
    if (pages == 0)
        return;
    // Callers pass m_page + 1 or - 1 unchecked and rely on this: on the last page the next one is
    // the last page again.
    index = qBound(0, index, pages - 1);
    if (index == m_page && m_shown == index)
        return;
    m_page = index;
    // The place gone to belongs to the old page and must be dropped before render marks it on the
    // new one.
    m_currentFound = -1;
    render();
    m_scroll->verticalScrollBar()->setValue(0);
    updateStatus();
    showCurrentMark();
}

void ReportPreviewWindow::refreshFound()
{
    if (m_needle.isEmpty()) {
        m_found.clear();
        m_foundPage = -1;
        return;
    }
    m_found = m_document.findOnPage(m_page, m_needle);
    m_foundPage = m_page;
    // Fewer places than before move the current one to the last, or to -1 when none is left.
    if (m_currentFound >= m_found.size())
        m_currentFound = int(m_found.size()) - 1;
}

double ReportPreviewWindow::fitZoom() const
{
    const QSizeF points = m_document.pageSize();
    // the room without the scroll bars, less the vertical one's, which a page taller than the
    // window brings: the same whether it shows or not
    const QSize room = m_scroll->maximumViewportSize() -
                       QSize(m_scroll->verticalScrollBar()->sizeHint().width() + 8, 8);
    // At zoom 1 a page 595 points wide takes 793.3 pixels, so 952 pixels of room give a zoom of
    // 1.2. Fitting the whole page takes the smaller of the two ratios, and the bounds are those of
    // setZoom.
    const double byWidth = room.width() / (points.width() / 72.0 * 96.0);
    const double byHeight = room.height() / (points.height() / 72.0 * 96.0);
    return qBound(0.1, m_fit == Fit::Width ? byWidth : qMin(byWidth, byHeight), 8.0);
}

void ReportPreviewWindow::render()
{
    // Leaves the view as it is while the page wanted is not there yet.
    if (m_page >= m_document.pageCount())
        return;
    const QSizeF points = m_document.pageSize();
    const qreal ratio = devicePixelRatioF();
    // In a fit the zoom is worked out anew at each drawing and must be known before dpi is read.
    if (m_fit != Fit::None)
        m_zoom = fitZoom();
    refreshFound();
    // Drawn in the screen's real pixels: zoom 1.25 at a ratio of 2 gives 240 dots an inch, and 595
    // points become 1983 pixels, shown about 992 wide.
    const double d = dpi() * ratio;
    QImage image(QSize(qRound(points.width() / 72.0 * d), qRound(points.height() / 72.0 * d)),
                 QImage::Format_RGB32);
    // Dots an inch over 0.0254 are dots a metre. Qt reads this to size fonts given in points, so
    // text keeps to the scale of the page.
    image.setDotsPerMeterX(qRound(d / 0.0254));
    image.setDotsPerMeterY(qRound(d / 0.0254));
    // A new QImage holds undefined pixels, so the white paper is laid down first.
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        m_document.paintPage(painter, m_page, d);
        // Every place of the text found, the one gone to stronger.
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < m_found.size(); ++i) {
            const QRectF &r = m_found[i];
            painter.setBrush(i == m_currentFound ? QColor(255, 140, 0, 130)
                                                 : QColor(255, 225, 0, 110));
            // Places are in points of the page; d / 72 takes them to the image's pixels.
            painter.drawRect(
                QRectF(r.x() * d / 72, r.y() * d / 72, r.width() * d / 72, r.height() * d / 72));
        }
    }
    // Set after the painting, as with a ratio already in place the painter would scale its
    // coordinates by it once more.
    image.setDevicePixelRatio(ratio);
    m_view->setPixmap(QPixmap::fromImage(image));
    m_view->adjustSize();
    m_shown = m_page;
    m_shownFinal = m_document.isFinal();
    ++m_drawn;
    updateZoomBox();
    if (!m_announced) {
        m_announced = true;
        Q_EMIT firstPageShown();
    }
}

void ReportPreviewWindow::updateZoomBox()
{
    if (!m_zoomBox->lineEdit()->hasFocus())
        m_zoomBox->setEditText(QStringLiteral("%1%").arg(qRound(m_zoom * 100)));
}

void ReportPreviewWindow::zoomChosen(const QString &text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("Largura")) {
        fitWidth();
    } else if (t == QLatin1String("Página inteira")) {
        fitPage();
    } else {
        QString digits = t;
        digits.remove(QLatin1Char('%'));
        bool ok = false;
        // Read with a decimal comma: "87,5%" gives zoom 0.875. A text that is no number, or is not
        // above zero, leaves the zoom as it was.
        const double percent =
            QLocale(QLocale::Portuguese, QLocale::Brazil).toDouble(digits.trimmed(), &ok);
        if (ok && percent > 0)
            setZoom(percent / 100);
    }
    // The focus moves first, since updateZoomBox leaves a box with the focus alone; then the box
    // shows the zoom in use again, also after a text that was refused.
    setFocus();
    updateZoomBox();
}

void ReportPreviewWindow::setZoom(double zoom)
{
    // A zoom chosen by hand ends the fit, or render would replace it at once.
    m_fit = Fit::None;
    m_zoom = qBound(0.1, zoom, 8.0);
    render();
}

void ReportPreviewWindow::zoomBy(double factor)
{
    // render stores a fitted zoom in m_zoom too, so a step starts from the size on the screen.
    // Steps of 1.25 and 1 / 1.25 undo each other between the bounds.
    setZoom(m_zoom * factor);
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

void ReportPreviewWindow::goToMark(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    const vcl::PageMark &mark = m_marks->mark(m_marks->entryOf(index));
    // showPage moves to the top of a new page, so the scroll comes after it; on the page already
    // shown it returns early and the scroll alone acts. A mark 360 points down stands at 480
    // pixels at zoom 1 and scrolls to 474.
    showPage(mark.page);
    // the group's heading at the top of the view
    m_scroll->verticalScrollBar()->setValue(int(mark.y / 72.0 * dpi()) - 6);
}

void ReportPreviewWindow::showCurrentMark()
{
    if (!m_tree->isVisible() || m_marks->count() == 0)
        return;
    const int entry = m_marks->entryAt(m_page);
    if (entry < 0)
        return;
    const QModelIndex index = m_marks->indexOf(entry);
    if (m_tree->currentIndex() != index) {
        // Setting the current index raises neither clicked nor activated, so this does not come
        // back through goToMark.
        m_tree->setCurrentIndex(index);
        m_tree->scrollTo(index);
    }
}

void ReportPreviewWindow::openFindBar()
{
    m_findBar->setVisible(true);
    m_findEdit->setFocus();
    m_findEdit->selectAll();
}

void ReportPreviewWindow::closeFindBar()
{
    m_searchTimer->stop();
    m_search.active = false;
    m_findBar->setVisible(false);
    // Emptied before render, whose refreshFound would otherwise find the places again and
    // highlight them.
    m_needle.clear();
    m_found.clear();
    m_currentFound = -1;
    setFocus();
    render();
}

// Drops any search under way and looks on the page in view first; the other pages are left to the
// timer.
void ReportPreviewWindow::searchFor(const QString &text)
{
    m_needle = text.trimmed();
    m_currentFound = -1;
    m_search.active = false;
    m_searchTimer->stop();
    m_findStatus->clear();
    if (m_needle.isEmpty()) {
        render();
        return;
    }
    refreshFound();
    if (!m_found.isEmpty()) {
        m_currentFound = 0;
        render();
        showFound();
        return;
    }
    render();
    // In order: active, forward, not wrapped yet, the next page to look at, and the page to stop
    // at after going round.
    m_search = {true, true, false, m_page + 1, m_page};
    m_searchTimer->start();
}

void ReportPreviewWindow::findNext(bool forward)
{
    if (m_needle.isEmpty()) {
        openFindBar();
        return;
    }
    if (m_foundPage != m_page)
        refreshFound();
    // Without a current place, forward starts at the first and backward at the last. With three
    // places and the last one current, forward gives 3, which is past the end, and the search
    // leaves the page.
    const int next = m_currentFound < 0 ? (forward ? 0 : int(m_found.size()) - 1)
                                        : m_currentFound + (forward ? 1 : -1);
    if (next >= 0 && next < m_found.size()) {
        m_currentFound = next;
        render();
        showFound();
        return;
    }
    // The page may be one past either end, such as -1 going back from the first; searchStep deals
    // with that.
    m_search = {true, forward, false, m_page + (forward ? 1 : -1), m_page};
    m_findStatus->setText(QStringLiteral("Procurando…"));
    m_searchTimer->start();
}

void ReportPreviewWindow::searchStep()
{
    if (!m_search.active) {
        m_searchTimer->stop();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    // Works for about 25 ms a turn and then returns to the event loop. A slow page may run over,
    // as the clock is read between pages.
    while (clock.elapsed() < 25) {
        const int pages = m_document.pageCount();
        const bool final = m_document.isFinal();
        if (m_search.page >= pages || m_search.page < 0) {
            // While pages are still coming the last one is not known, so a backward search cannot
            // go round and ends here. A forward one keeps its page and looks again every 50 ms.
            if (!final && m_document.failure().isEmpty()) {
                if (m_search.page < 0) {
                    stopSearch(QStringLiteral("Não há antes desta página"));
                    return;
                }
                // the pages still to come may have it
                m_findStatus->setText(
                    QStringLiteral("Procurando… página %1").arg(grouped(m_search.page + 1)));
                m_searchTimer->setInterval(50);
                return;
            }
            if (m_search.wrapped || pages == 0) {
                stopSearch(QStringLiteral("Não encontrado"));
                return;
            }
            // With 10 pages, a forward search begun on page 4 looks at 5 to 9, then at 0 to 4.
            m_search.wrapped = true;
            m_search.page = m_search.forward ? 0 : pages - 1;
        }
        m_searchTimer->setInterval(0);
        const int p = m_search.page;
        const QList<QRectF> found = m_document.findOnPage(p, m_needle);
        if (!found.isEmpty()) {
            // Clears the active flag but leaves forward and wrapped, which are read below.
            stopSearch(QString());
            // Set here rather than by showPage, which would clear m_currentFound and return early
            // where the search comes back to its own page. m_currentFound must be set before
            // render, to be drawn stronger.
            m_page = p;
            m_currentFound = m_search.forward ? 0 : int(found.size()) - 1;
            render();
            m_scroll->verticalScrollBar()->setValue(0);
            updateStatus();
            showCurrentMark();
            showFound();
            // showFound has just written the status, so the note is added to it.
            if (m_search.wrapped)
                m_findStatus->setText(m_findStatus->text() + (m_search.forward
                                                                  ? QStringLiteral(" (do início)")
                                                                  : QStringLiteral(" (do fim)")));
            return;
        }
        // The starting page is searched again before giving up, so a lone place there is found
        // anew.
        if (m_search.wrapped && p == m_search.from) {
            stopSearch(QStringLiteral("Não encontrado"));
            return;
        }
        m_search.page += m_search.forward ? 1 : -1;
    }
    m_findStatus->setText(QStringLiteral("Procurando… página %1").arg(grouped(m_search.page + 1)));
}

void ReportPreviewWindow::stopSearch(const QString &status)
{
    m_search.active = false;
    m_searchTimer->stop();
    m_findStatus->setText(status);
}

void ReportPreviewWindow::showFound()
{
    if (m_currentFound < 0 || m_currentFound >= m_found.size())
        return;
    const QRectF r = m_found[m_currentFound];
    const double k = dpi() / 72.0;
    // Brings the centre of the place into view with 60 pixels around it; the view stays put when
    // it already is.
    m_scroll->ensureVisible(int(r.center().x() * k), int(r.center().y() * k), 60, 60);
    m_findStatus->setText(QStringLiteral("%1 de %2 nesta página")
                              .arg(m_currentFound + 1)
                              .arg(grouped(int(m_found.size()))));
}

bool ReportPreviewWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The new zoom is compared first, so a resize that does not change the fit draws nothing.
    if (event->type() == QEvent::Resize && watched == m_scroll->viewport() && m_fit != Fit::None &&
        m_shown >= 0 && fitZoom() != m_zoom)
        render();
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Taken here, so that Enter does not go on to the dialog.
        if (enter && watched == m_findEdit) {
            findNext(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (enter && watched == m_zoomBox->lineEdit()) {
            zoomChosen(m_zoomBox->lineEdit()->text());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ReportPreviewWindow::keyPressEvent(QKeyEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    // The page numbers need no check here, as showPage keeps them within range and ignores the
    // call while there are no pages.
    case Qt::Key_PageDown: showPage(m_page + 1); return;
    case Qt::Key_PageUp: showPage(m_page - 1); return;
    case Qt::Key_Home: showPage(0); return;
    case Qt::Key_End: showPage(m_document.pageCount() - 1); return;
    case Qt::Key_F3: findNext(!(event->modifiers() & Qt::ShiftModifier)); return;
    case Qt::Key_F:
        if (ctrl) {
            openFindBar();
            return;
        }
        break;
    case Qt::Key_Escape:
        // Escape closes the find bar first; with the bar hidden it goes on to QDialog, which
        // closes the window.
        if (m_findBar->isVisible()) {
            closeFindBar();
            return;
        }
        break;
    // The plus sign often shares its key with the equals sign, so Ctrl+= enlarges without Shift.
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

// accept and reject both end here, and with them Escape and the window's close button.
void ReportPreviewWindow::done(int result)
{
    // Closing the preview ends the work behind it.
    m_searchTimer->stop();
    if (!m_document.isFinal())
        m_document.cancel();
    QDialog::done(result);
}
