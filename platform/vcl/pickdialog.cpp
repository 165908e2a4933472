/*
 * Runs the modal list picker: execPickDialog builds a PickDialog over a PickRequest and gives back
 * the ticked rows, or nothing on cancel. The ticks, the filter and the sort order live in one
 * PickList, which the table shows and the search field, check box and buttons change. Its signals
 * drive the rest: countChanged refreshes the count and the OK button, and a model reset restores a
 * current row and widens the columns. Keys pass through the dialog's event filter before the
 * search field or table sees them, so typing and moving in the list work together.
 */
#include "platform/vcl/pickdialog_p.h"

#include "platform/core/wording.h"

#include "platform/vcl/picklist.h"
#include "platform/vcl/searchdialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vcl {

namespace {

// A tooltip with the whole text wherever a cell shows only part of it. Cells are drawn
// straight: the style's own item drawing lays each text out for wrapping, several times
// the cost of the text itself, and the first screenful is most of a picker's opening.
class CutTextTips : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws the panel, then the check mark, then one line of text, each from a copy of the option
    // filled in from the model. A cell with no text, such as one with a check mark alone, ends
    // before the painter's state is touched.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        // The row is the unit of choice, so the current cell gets no focus mark of its own.
        opt.state &= ~QStyle::State_HasFocus;
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
            QStyleOptionViewItem check = opt;
            const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &opt, widget);
            const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &opt, widget);
            // Centred in the cell: with a cell 40 wide at x 0 and an indicator 16 wide, the centre
            // is 19 and the mark starts at 11.
            check.rect = QRect(opt.rect.center().x() - w / 2, opt.rect.center().y() - h / 2, w, h);
            // The three check states exclude each other, so they are cleared before one is set.
            // Whatever is not fully checked is drawn as off.
            check.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
            check.state |= opt.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
            style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);
        }
        if (opt.text.isEmpty())
            return;
        // helpEvent repeats this margin, and the two must stay equal or tooltips stop matching the
        // cut texts. With a focus margin of 2 it is 3 a side, so a cell 100 wide leaves 94 for the
        // text.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const QRect text = opt.rect.adjusted(margin, 0, -margin, 0);
        const QPalette::ColorGroup group =
            opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
        painter->save();
        painter->setPen(opt.palette.color(group, opt.state & QStyle::State_Selected
                                                     ? QPalette::HighlightedText
                                                     : QPalette::Text));
        painter->setFont(opt.font);
        painter->setClipRect(text);
        // The text is measured first and elided only when too wide, so a text that fits is drawn
        // as it is.
        const QString shown =
            opt.fontMetrics.horizontalAdvance(opt.text) > text.width()
                ? opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, text.width())
                : opt.text;
        painter->drawText(text, int(opt.displayAlignment) | Qt::TextSingleLine, shown);
        painter->restore();
    }

    // Answers tooltip requests itself, measuring the text against the width that paint leaves it.
    // In a cell 100 wide with a margin of 3 a side, a text of 94 fits and gets no tooltip, while
    // one of 95 is cut and gets it.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip || !index.isValid())
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &option, view);
        if (text.isEmpty() ||
            option.fontMetrics.horizontalAdvance(text) + 2 * (margin + 1) <= option.rect.width()) {
            // Hides a tooltip still up from a neighbouring cell. Returning true marks the request
            // as handled, so the default tooltip does not follow.
            QToolTip::hideText();
            return true;
        }
        // Passing the cell's rectangle makes the tooltip vanish once the mouse leaves that cell.
        QToolTip::showText(event->globalPos(), text, view, option.rect);
        return true;
    }
};

// Space toggles the current row wherever the cursor stands in it; Home and End go to the
// first and the last row; Enter and Esc go on to the dialog.
class PickTable : public QTableView
{
public:
    using QTableView::QTableView;
    // The same model the view shows, under its own type so that the keys can call toggle. It is
    // not owned here, and while it is null Space, Home and End fall through to QTableView.
    PickList *rows = nullptr;

    // Makes a row current and scrolls to it, keeping the current column, or taking the first when
    // there is none. Rows out of range are clamped: with 10 rows, 25 goes to row 9 and -3 to row
    // 0. Without rows nothing happens.
    void goToRow(int row)
    {
        if (!rows || rows->rowCount() == 0)
            return;
        row = std::clamp(row, 0, rows->rowCount() - 1);
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        setCurrentIndex(rows->index(row, column));
        scrollTo(currentIndex());
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // Space with a modifier is left to QTableView.
        if ((key == Qt::Key_Space || key == Qt::Key_Select) &&
            event->modifiers() == Qt::NoModifier && rows && currentIndex().isValid()) {
            rows->toggle(currentIndex().row());
            event->accept();
            return;
        }
        if (key == Qt::Key_Home && rows) {
            goToRow(0);
            return;
        }
        if (key == Qt::Key_End && rows) {
            // The model may hand out its rows in portions, so the rest are fetched first.
            // Otherwise End would stop at the last row fetched so far.
            fetchAllRows(rows);
            goToRow(rows->rowCount() - 1);
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // An ignored key travels up to the parent dialog, which presses its default button on
            // Enter and rejects on Escape.
            event->ignore();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

class PickDialog : public QDialog
{
public:
    // The order of the steps matters: the model exists before the table, the table and
    // m_columnChars before sizeColumns, and m_requireOne before the first showCount.
    PickDialog(const PickRequest &request, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("pickDialog"));
        setWindowTitle(request.title);
        auto *layout = new QVBoxLayout(this);
        // A missing model counts as an empty list. The answer is taken once, here, and decides the
        // message, the disabled controls and where the focus starts.
        const bool empty = !request.model || request.model->rowCount() == 0;
        m_rows = new PickList(request, this);

        m_search = new QLineEdit(this);
        m_search->setObjectName(QStringLiteral("pickSearch"));
        m_search->setPlaceholderText(QStringLiteral("Pesquisar por código ou nome"));
        m_search->setClearButtonEnabled(true);
        m_search->installEventFilter(this);
        layout->addWidget(m_search);

        m_message = new QLabel(this);
        m_message->setObjectName(QStringLiteral("pickMessage"));
        m_message->setWordWrap(true);
        m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_message->hide();
        layout->addWidget(m_message);
        if (empty) {
            // A list without rows says so where the rows would be; nothing is to pick.
            auto *none = new QLabel(request.emptyText, this);
            none->setObjectName(QStringLiteral("pickEmpty"));
            none->setAlignment(Qt::AlignCenter);
            layout->addWidget(none);
        }

        m_table = new PickTable(this);
        m_table->setObjectName(QStringLiteral("pickTable"));
        m_table->rows = m_rows;
        m_table->setModel(m_rows);
        m_table->setItemDelegate(new CutTextTips(m_table));
        m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_table->setSelectionMode(QAbstractItemView::SingleSelection);
        m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_table->setWordWrap(false);
        // Tab leaves the table for the next control instead of walking through the cells, so the
        // check box and buttons can be reached by keyboard.
        m_table->setTabKeyNavigation(false);
        m_table->installEventFilter(this);
        // Fixed row heights: the view never measures the rows, whatever their number.
        QHeaderView *header = m_table->horizontalHeader();
        m_table->verticalHeader()->hide();
        m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
        header->setStretchLastSection(true);
        header->setHighlightSections(false);
        header->setSectionsClickable(true);
        header->setSortIndicatorShown(false);
        connect(header, &QHeaderView::sectionClicked, this, &PickDialog::sortBy);
        m_columnChars = request.columnWidths;
        const int tableWidth = sizeColumns();
        layout->addWidget(m_table);

        auto *tools = new QHBoxLayout;
        m_count = new QLabel(this);
        m_count->setObjectName(QStringLiteral("pickCount"));
        tools->addWidget(m_count, 1);
        m_onlyTicked = new QCheckBox(QStringLiteral("&Só marcados"), this);
        m_onlyTicked->setObjectName(QStringLiteral("pickOnlyTicked"));
        // A click leaves the keyboard in the search.
        m_onlyTicked->setFocusPolicy(Qt::TabFocus);
        tools->addWidget(m_onlyTicked);
        layout->addLayout(tools);

        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        QPushButton *all =
            buttons->addButton(QStringLiteral("&Marcar todos"), QDialogButtonBox::ActionRole);
        QPushButton *none =
            buttons->addButton(QStringLiteral("&Desmarcar todos"), QDialogButtonBox::ActionRole);
        QPushButton *paste =
            buttons->addButton(QStringLiteral("Co&lar códigos"), QDialogButtonBox::ActionRole);
        all->setObjectName(QStringLiteral("pickAll"));
        none->setObjectName(QStringLiteral("pickNone"));
        paste->setObjectName(QStringLiteral("pickPaste"));
        all->setToolTip(QStringLiteral("Marca as linhas mostradas"));
        none->setToolTip(QStringLiteral("Desmarca as linhas mostradas"));
        paste->setToolTip(QStringLiteral(
            "Marca os códigos da área de transferência (Ctrl+V), com ou sem os zeros à "
            "esquerda, ou os CNPJ/CPF, com ou sem pontuação: um por linha ou separados por "
            "tabulação, vírgula, ponto e vírgula ou espaço, como uma planilha os copia"));
        // Enter confirms the pick wherever the focus is.
        for (QPushButton *b : {all, none, paste}) {
            b->setAutoDefault(false);
            b->setFocusPolicy(Qt::TabFocus);
        }
        m_ok = buttons->button(QDialogButtonBox::Ok);
        m_ok->setObjectName(QStringLiteral("pickOk"));
        m_ok->setDefault(true);
        QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("pickCancel"));
        cancel->setText(QStringLiteral("Cancelar"));
        cancel->setAutoDefault(false);
        connect(all, &QPushButton::clicked, this, [this] { m_rows->setAllShown(true); });
        connect(none, &QPushButton::clicked, this, [this] { m_rows->setAllShown(false); });
        connect(paste, &QPushButton::clicked, this, &PickDialog::pasteCodes);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        // Only Cancel stays usable on an empty list, so the dialog cannot be accepted with nothing
        // to pick.
        if (empty)
            for (QWidget *w :
                 std::initializer_list<QWidget *>{m_ok, all, none, paste, m_onlyTicked, m_search})
                w->setEnabled(false);

        m_requireOne = request.requireOne;
        connect(m_rows, &PickList::countChanged, this, &PickDialog::showCount);
        // Slots run in the order they were connected. The view connected to this signal in
        // setModel above, so it has already dropped its current index when keepACurrentRow looks
        // at it.
        connect(m_rows, &QAbstractItemModel::modelReset, this, &PickDialog::keepACurrentRow);
        connect(m_rows, &QAbstractItemModel::modelReset, this, &PickDialog::widenColumns);
        connect(m_search, &QLineEdit::textChanged, this,
                [this](const QString &text) { m_rows->setFilterText(text); });
        connect(m_onlyTicked, &QCheckBox::toggled, this,
                [this](bool on) { m_rows->setOnlyTicked(on); });
        showCount();

        // Opens at the first ticked row among those the model has at this point, or at the top
        // when none of them is ticked.
        int start = 0;
        for (int r = 0; r < m_rows->rowCount(); ++r)
            if (m_rows->isChecked(r)) {
                start = r;
                break;
            }
        if (!empty) {
            m_table->setCurrentIndex(m_rows->index(start, 0));
            m_table->scrollTo(m_table->currentIndex());
            m_search->setFocus();
        } else {
            cancel->setFocus();
        }

        // the rows, their scroll bar and the frames: no column starts out of sight
        QSize size(tableWidth + chromeWidth(),
                   16 * m_table->verticalHeader()->defaultSectionSize() + 150);
        // With rows 22 high the wished height is 16 * 22 + 150 = 502. An available screen area of
        // 1366 by 728 allows 1229 by 655, so a table wanting 1500 opens at 1229 by 502.
        if (const QScreen *screen = (parent ? parent->screen() : QGuiApplication::primaryScreen()))
            size = size.boundedTo(screen->availableSize() * 9 / 10);
        // The minimum is applied last, so it wins over the screen limit on a very small screen.
        resize(size.expandedTo(QSize(420, 300)));
    }

    QList<int> picked() const { return m_rows ? m_rows->checkedRows() : QList<int>(); }

protected:
    // Sees the keys of the search field and of the table before they do. Returning true consumes a
    // key, and whatever is not handled here goes on to the widget it was meant for.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress || !m_rows)
            return QDialog::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        // In the table a paste always means codes. In the search field it does so only when the
        // clipboard splits into two or more pieces.
        if (key->matches(QKeySequence::Paste) &&
            (watched == m_table ||
             PickList::splitPasted(QGuiApplication::clipboard()->text()).size() > 1)) {
            // Codes, one a line or in a row: a single word pasted into the search stays text.
            pasteCodes();
            return true;
        }
        if (key->key() == Qt::Key_Home || key->key() == Qt::Key_End) {
            // Plain Home and End keep moving the cursor within the search text, and only with Ctrl
            // do they move the list. They are also kept away from takeSearchKey in either widget.
            if (watched == m_search && (key->modifiers() & Qt::ControlModifier)) {
                // The copy passes through this filter again, now with the table as its target, and
                // so reaches PickTable, where End also fetches the remaining rows.
                QKeyEvent copy(key->type(), key->key(), Qt::NoModifier, key->text());
                QCoreApplication::sendEvent(m_table, &copy);
                return true;
            }
        } else if (takeSearchKey(this, watched, key, m_search, m_table, true)) {
            // Space ticks in the rows, so it stays there.
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

private:
    // Wide enough for the caption, for the field's width in characters and for the texts of
    // the rows shown first; a longer text further down is cut, and its tooltip tells it whole.
    int neededWidth(int c) const
    {
        QHeaderView *header = m_table->horizontalHeader();
        const QFontMetrics cells = m_table->fontMetrics();
        const QFontMetrics captions = header->fontMetrics();
        // Column 0 holds the check marks and depends on no row. An indicator of 16 asks for 32 and
        // a tick glyph of 10 for 30, so the column gets 32.
        if (c == 0) {
            const int indicator = m_table->style()->pixelMetric(QStyle::PM_IndicatorWidth);
            return std::max(indicator + 16,
                            captions.horizontalAdvance(QStringLiteral("\u2713")) + 20);
        }
        // m_columnChars is counted in the request's model columns, not in those of the table,
        // hence the mapping. A column beyond the list is taken as 10 characters wide.
        const int source = m_rows->sourceColumn(c);
        const int chars = source < m_columnChars.size() ? m_columnChars.at(source) : 10;
        // With characters averaging 7 pixels, a field of 10 starts at 70, and one of 100 is held
        // to 40 characters, 280 pixels. A sampled text of 500 pixels then raises the width to the
        // cap below, 60 * 7 = 420, plus 14 of padding.
        int width = std::clamp(chars, 1, 40) * cells.averageCharWidth();
        // At most 40 rows are measured, so the cost does not grow with the list.
        const int sample = std::min(m_rows->rowCount(), 40);
        for (int r = 0; r < sample; ++r)
            width = std::max(width, cells.horizontalAdvance(m_rows->index(r, c).data().toString()));
        width = std::min(width, 60 * cells.averageCharWidth()) + 14;
        // room for the sort arrow beside the caption
        return std::max(
            width,
            captions.horizontalAdvance(m_rows->headerData(c, Qt::Horizontal).toString()) + 30);
    }

    // Gives every column its starting width and returns the sum, from which the constructor sizes
    // the window.
    int sizeColumns()
    {
        int tableWidth = 0;
        for (int c = 0; c < m_rows->columnCount(); ++c) {
            const int width = neededWidth(c);
            m_table->horizontalHeader()->resizeSection(c, width);
            tableWidth += width;
        }
        return tableWidth;
    }

    // What the window needs beside its columns. A scroll bar of 17, a frame of 1 and margins of 9
    // give 17 + 2 + 18 + 4 = 41.
    int chromeWidth() const
    {
        return m_table->verticalScrollBar()->sizeHint().width() + 2 * m_table->frameWidth() +
               layout()->contentsMargins().left() + layout()->contentsMargins().right() + 4;
    }

    // After a search or a sort other rows come first: a column grows for them, never shrinks,
    // and the window with it, as far as the screen goes.
    void widenColumns()
    {
        QHeaderView *header = m_table->horizontalHeader();
        int grown = 0;
        // Column 0 is skipped, since its width does not depend on the rows.
        for (int c = 1; c < m_rows->columnCount(); ++c)
            if (const int width = neededWidth(c); width > header->sectionSize(c)) {
                grown += width - header->sectionSize(c);
                header->resizeSection(c, width);
            }
        if (grown == 0)
            return;
        // The header's length is read after the resizing, so it holds the new widths; grown only
        // tells whether a column changed at all.
        int wanted = header->length() + chromeWidth();
        if (const QScreen *s = screen())
            wanted = std::min(wanted, s->availableSize().width() * 9 / 10);
        // The window only gets wider and keeps its height, so a size the user has enlarged is not
        // taken back.
        if (wanted > width())
            resize(wanted, height());
    }

    // A click on the column already sorted ascending turns it descending, and any other click
    // sorts ascending. Name, code, code thus gives ascending, ascending, descending.
    void sortBy(int column)
    {
        QHeaderView *header = m_table->horizontalHeader();
        const Qt::SortOrder order =
            m_rows->sortColumn() == column && m_rows->sortOrder() == Qt::AscendingOrder
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        // Sorting moves the rows, so the current one is remembered by its source row, which stays
        // the same, and looked up again afterwards.
        const int current = m_rows->sourceRow(m_table->currentIndex().row());
        m_rows->sort(column, order);
        header->setSortIndicatorShown(true);
        header->setSortIndicator(column, order);
        // A negative answer means the row has no place among those shown, and the top row becomes
        // current instead.
        const int shown = m_rows->shownRow(current);
        m_table->goToRow(shown < 0 ? 0 : shown);
        // The keyboard stays with the search, as before the click.
        m_search->setFocus();
    }

    // Space acts on the current row, so after a reset that cleared it the first row takes over. A
    // current row that is still valid is left alone.
    void keepACurrentRow()
    {
        if (!m_table->currentIndex().isValid() && m_rows->rowCount() > 0)
            m_table->goToRow(0);
    }

    // Ticks what the clipboard names and reports the outcome in the message line, which stays up
    // until the next paste replaces its text.
    void pasteCodes()
    {
        const PickList::PasteResult result = m_rows->paste(QGuiApplication::clipboard()->text());
        QString text;
        // Nothing ticked and nothing unknown means no codes were found at all. Codes that match no
        // row take the other branch, which reports a count of zero and names them.
        if (result.ticked == 0 && result.unknown.isEmpty()) {
            text = QStringLiteral("A área de transferência não tem códigos.");
        } else {
            text = wording::counted(result.ticked, u"código marcado", u"códigos marcados") +
                   QLatin1Char('.');
            if (!result.unknown.isEmpty()) {
                constexpr int kShown = 20;
                // With 23 unknown codes the first 20 are listed, followed by "e mais 3", while the
                // figure in brackets is still 23. With fewer than 20, mid returns them all.
                QString unknown = result.unknown.mid(0, kShown).join(QStringLiteral(", "));
                if (result.unknown.size() > kShown)
                    unknown += QStringLiteral(" e mais %1")
                                   .arg(wording::number(result.unknown.size() - kShown));
                text += QStringLiteral(" Não encontrados (%1): %2")
                            .arg(wording::number(result.unknown.size()), unknown);
            }
        }
        m_message->setText(text);
        m_message->show();
    }

    // Runs on each change of the ticks and once from the constructor. Without requireOne, OK stays
    // enabled with no tick. With no rows at all, the state the constructor gave it is kept.
    void showCount()
    {
        m_count->setText(m_rows->countText());
        if (m_requireOne && m_rows->totalRows() > 0)
            m_ok->setEnabled(m_rows->checkedCount() > 0);
    }

    // The model and the widgets belong to the dialog through their Qt parents, so these pointers
    // are never deleted here.
    PickList *m_rows = nullptr;
    PickTable *m_table = nullptr;
    QLineEdit *m_search = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_count = nullptr;
    QCheckBox *m_onlyTicked = nullptr;
    QPushButton *m_ok = nullptr;
    bool m_requireOne = false;
    QList<int> m_columnChars; // per model column
};

} // namespace

// An empty list and no value differ: the first is a confirmed pick of no rows, the second a
// cancelled dialog. Closing the window counts as cancelling.
std::optional<QList<int>> execPickDialog(const PickRequest &request, QWidget *parent)
{
    PickDialog dialog(request, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The ticks live in the dialog's own model, so they are copied out before the dialog goes out
    // of scope.
    return dialog.picked();
}

} // namespace vcl
