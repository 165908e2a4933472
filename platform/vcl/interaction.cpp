#include "platform/vcl/interaction.h"

#include "platform/vcl/searchdialog.h"
#include "platform/vcl/sysutils.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vcl {

namespace {

std::unique_ptr<Interaction> &current()
{
    static std::unique_ptr<Interaction> instance = std::make_unique<QtInteraction>();
    return instance;
}

QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

int pageCount(const QString &pdf)
{
    QFile f(pdf);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count("/Type /Page\n") + 0);
}

// The rows of the source with a check mark per row, kept beside them: nothing of the rows
// is copied, so a list of any length opens at once.
class CheckedRows : public QIdentityProxyModel
{
public:
    CheckedRows(QAbstractItemModel *source, int markerColumn, QObject *parent)
        : QIdentityProxyModel(parent), m_marker(markerColumn)
    {
        setSourceModel(source);
        m_checked.assign(size_t(std::max(0, source->rowCount())), 0);
    }

    int checkColumn() const { return std::max(0, m_marker); }
    int checkedCount() const { return m_count; }
    bool isChecked(int row) const
    {
        return row >= 0 && size_t(row) < m_checked.size() && m_checked[size_t(row)];
    }

    void setChecked(int row, bool on)
    {
        if (row < 0 || size_t(row) >= m_checked.size() || bool(m_checked[size_t(row)]) == on)
            return;
        m_checked[size_t(row)] = on ? 1 : 0;
        m_count += on ? 1 : -1;
        const QModelIndex cell = index(row, checkColumn());
        Q_EMIT dataChanged(cell, cell, {Qt::CheckStateRole});
        if (onCountChanged)
            onCountChanged();
    }
    void toggle(int row) { setChecked(row, !isChecked(row)); }

    void setAll(bool on)
    {
        std::fill(m_checked.begin(), m_checked.end(), on ? 1 : 0);
        m_count = on ? int(m_checked.size()) : 0;
        if (!m_checked.empty())
            Q_EMIT dataChanged(index(0, checkColumn()), index(rowCount() - 1, checkColumn()),
                               {Qt::CheckStateRole});
        if (onCountChanged)
            onCountChanged();
    }

    QList<int> checkedRows() const
    {
        QList<int> rows;
        rows.reserve(m_count);
        for (size_t r = 0; r < m_checked.size(); ++r)
            if (m_checked[r])
                rows.append(int(r));
        return rows;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (index.column() == checkColumn()) {
            if (role == Qt::CheckStateRole)
                return isChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
            // the marker column's own text would contradict the check mark
            if (m_marker >= 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
                return QVariant();
        }
        return QIdentityProxyModel::data(index, role);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::CheckStateRole || index.column() != checkColumn())
            return false;
        setChecked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        if (index.column() == checkColumn())
            f |= Qt::ItemIsUserCheckable;
        return f;
    }

    std::function<void()> onCountChanged;

private:
    int m_marker;
    std::vector<char> m_checked;
    int m_count = 0;
};

// Space toggles the current row wherever the cursor stands in it; Enter and Esc go on to
// the dialog.
class PickTable : public QTableView
{
public:
    using QTableView::QTableView;
    CheckedRows *rows = nullptr;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) &&
            event->modifiers() == Qt::NoModifier && rows && currentIndex().isValid()) {
            rows->toggle(currentIndex().row());
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

class PickDialog : public QDialog
{
public:
    PickDialog(const PickRequest &request, QWidget *parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("pickDialog"));
        setWindowTitle(request.title);
        auto *layout = new QVBoxLayout(this);
        const int rowCount = request.model ? request.model->rowCount() : 0;
        if (rowCount == 0) {
            auto *empty = new QLabel(request.emptyText, this);
            empty->setObjectName(QStringLiteral("pickEmpty"));
            empty->setAlignment(Qt::AlignCenter);
            empty->setMinimumSize(240, 60);
            layout->addWidget(empty);
            auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
            connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
            layout->addWidget(buttons);
            return;
        }

        m_rows = new CheckedRows(request.model, request.markerColumn, this);
        for (int row : request.picked)
            m_rows->setChecked(row, true);

        m_table = new PickTable(this);
        m_table->setObjectName(QStringLiteral("pickTable"));
        m_table->rows = m_rows;
        m_table->setModel(m_rows);
        m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_table->setSelectionMode(QAbstractItemView::SingleSelection);
        m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_table->setWordWrap(false);
        m_table->setTabKeyNavigation(false);
        // Fixed row heights: the view never measures the rows, whatever their number.
        m_table->verticalHeader()->hide();
        m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 6);
        m_table->horizontalHeader()->setStretchLastSection(true);
        m_table->horizontalHeader()->setHighlightSections(false);
        const int charWidth = m_table->fontMetrics().averageCharWidth();
        int tableWidth = 0;
        for (int c = 0; c < m_rows->columnCount(); ++c) {
            const int chars = c < request.columnWidths.size() ? request.columnWidths.at(c) : 10;
            // a 2000-character text must not push the other columns off the dialog
            int width = std::clamp(chars, 1, 60) * charWidth + 12;
            if (c == m_rows->checkColumn())
                width += m_table->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8;
            const QString label = m_rows->headerData(c, Qt::Horizontal).toString();
            width = std::max(
                width, m_table->horizontalHeader()->fontMetrics().horizontalAdvance(label) + 16);
            m_table->horizontalHeader()->resizeSection(c, width);
            tableWidth += width;
        }
        layout->addWidget(m_table);

        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        QPushButton *all =
            buttons->addButton(QStringLiteral("Todos"), QDialogButtonBox::ActionRole);
        QPushButton *none =
            buttons->addButton(QStringLiteral("Nenhum"), QDialogButtonBox::ActionRole);
        all->setObjectName(QStringLiteral("pickAll"));
        none->setObjectName(QStringLiteral("pickNone"));
        // Enter confirms the pick wherever the focus is.
        all->setAutoDefault(false);
        none->setAutoDefault(false);
        QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
        ok->setObjectName(QStringLiteral("pickOk"));
        ok->setDefault(true);
        QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
        cancel->setObjectName(QStringLiteral("pickCancel"));
        cancel->setAutoDefault(false);
        connect(all, &QPushButton::clicked, this, [this] { m_rows->setAll(true); });
        connect(none, &QPushButton::clicked, this, [this] { m_rows->setAll(false); });
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        if (request.requireOne) {
            m_rows->onCountChanged = [this, ok] { ok->setEnabled(m_rows->checkedCount() > 0); };
            m_rows->onCountChanged();
        }

        const int start = request.picked.isEmpty() ? 0 : request.picked.first();
        m_table->setCurrentIndex(m_rows->index(start, m_rows->checkColumn()));
        m_table->scrollTo(m_table->currentIndex());
        m_table->setFocus();

        QSize size(tableWidth + 40, 16 * m_table->verticalHeader()->defaultSectionSize() + 90);
        if (const QScreen *screen = (parent ? parent->screen() : QGuiApplication::primaryScreen()))
            size = size.boundedTo(screen->availableSize() * 9 / 10);
        resize(size.expandedTo(QSize(320, 240)));
    }

    QList<int> picked() const { return m_rows ? m_rows->checkedRows() : QList<int>(); }

private:
    CheckedRows *m_rows = nullptr;
    PickTable *m_table = nullptr;
};

} // namespace

Interaction::~Interaction() = default;

Interaction &interaction()
{
    return *current();
}

std::unique_ptr<Interaction> setInteraction(std::unique_ptr<Interaction> next)
{
    std::unique_ptr<Interaction> previous = std::move(current());
    current() = std::move(next);
    return previous;
}

void QtInteraction::showError(const QString &text)
{
    QMessageBox::critical(dialogParent(), QApplication::applicationDisplayName(), text);
}

std::optional<QString> QtInteraction::askText(const QString &caption, const QString &prompt,
                                              const QString &initial)
{
    QInputDialog dialog(dialogParent());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initial);
    // Qt sizes the box for a few words: its field gets room for the caption on the title bar
    // (beside the frame's buttons), the prompt, and the whole text with room to type. The
    // dialog's layout fixes the dialog's own size, so the field carries the width.
    if (auto *field = dialog.findChild<QLineEdit *>()) {
        const QFontMetrics metrics(field->font());
        int width = std::max({metrics.horizontalAdvance(caption) + 120,
                              metrics.horizontalAdvance(prompt),
                              metrics.horizontalAdvance(initial) + 8 * metrics.averageCharWidth(),
                              40 * metrics.averageCharWidth()}) +
                    16;
        if (const QScreen *screen = dialog.parentWidget() ? dialog.parentWidget()->screen()
                                                          : QGuiApplication::primaryScreen())
            width = std::min(width, screen->availableSize().width() * 8 / 10);
        field->setMinimumWidth(width);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtInteraction::askSaveFileName(const QString &caption,
                                                      const QString &suggested,
                                                      const QStringList &filters)
{
    const QString file =
        QFileDialog::getSaveFileName(dialogParent(), caption, suggested, filters.join(";;"));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

bool QtInteraction::print(const QString &jobName, const PageRenderer &render)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(jobName);
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        // No printer on this desktop: print to a PDF file instead.
        const auto file = askSaveFileName(
            jobName, QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                         .filePath(jobName + ".pdf"),
            {QStringLiteral("PDF (*.pdf)")});
        if (!file)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*file);
    } else {
        QPrintDialog dialog(&printer, dialogParent());
        if (dialog.exec() != QDialog::Accepted)
            return false;
    }
    render(printer);
    return true;
}

void QtInteraction::preview(const QString &title, const PageRenderer &render)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    QPrintPreviewDialog dialog(&printer, dialogParent());
    dialog.setWindowTitle(title);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&render](QPrinter *p) { render(*p); });
    dialog.exec();
}

std::optional<QList<int>> QtInteraction::pickRows(const PickRequest &request)
{
    PickDialog dialog(request, dialogParent());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.picked();
}

ScriptedInteraction &ScriptedInteraction::install()
{
    auto owned = std::make_unique<ScriptedInteraction>();
    ScriptedInteraction &ref = *owned;
    setInteraction(std::move(owned));
    return ref;
}

void ScriptedInteraction::showError(const QString &text)
{
    errors.append({text, QApplication::focusWidget()});
    if (onError)
        onError(text);
}

std::optional<QString> ScriptedInteraction::askText(const QString &caption, const QString &prompt,
                                                    const QString &)
{
    prompts.append(caption);
    if (textAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted answer for \"%1\" (%2)").arg(caption, prompt));
    return textAnswers.dequeue();
}

std::optional<QString> ScriptedInteraction::askSaveFileName(const QString &caption,
                                                            const QString &, const QStringList &)
{
    prompts.append(caption);
    if (fileAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted file name for \"%1\"").arg(caption));
    return fileAnswers.dequeue();
}

namespace {

QString renderToPdf(const QString &folder, const QString &kind, int serial, const QString &title,
                    const PageRenderer &render)
{
    const QString dir = folder.isEmpty() ? QDir::tempPath() : folder;
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("%1-%2.pdf").arg(kind).arg(serial));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setDocName(title);
    render(printer);
    return file;
}

} // namespace

bool ScriptedInteraction::print(const QString &jobName, const PageRenderer &render)
{
    if (cancelPrint)
        return false;
    const QString file = renderToPdf(outputFolder, "print", int(outputs.size()), jobName, render);
    outputs.append({QStringLiteral("print"), jobName, file, pageCount(file)});
    return true;
}

void ScriptedInteraction::preview(const QString &title, const PageRenderer &render)
{
    const QString file = renderToPdf(outputFolder, "preview", int(outputs.size()), title, render);
    outputs.append({QStringLiteral("preview"), title, file, pageCount(file)});
}

std::optional<QList<int>> ScriptedInteraction::pickRows(const PickRequest &request)
{
    Pick shown;
    shown.caption = request.caption;
    shown.title = request.title;
    shown.emptyText = request.emptyText;
    shown.keyField = request.keyField;
    shown.model = request.model;
    shown.fields = request.columnFields;
    shown.widths = request.columnWidths;
    shown.markerColumn = request.markerColumn;
    if (request.model) {
        shown.rows = request.model->rowCount();
        for (int c = 0; c < request.model->columnCount(); ++c)
            shown.labels.append(request.model->headerData(c, Qt::Horizontal).toString());
    }
    for (int r = 0; r < shown.rows; ++r)
        shown.keys.append(request.keyAt ? request.keyAt(r) : QString());
    for (int r : request.picked)
        shown.startPicked.append(shown.keys.value(r));
    picks.append(shown);
    if (onPick)
        onPick(picks.last());
    if (shown.rows == 0)
        return std::nullopt;
    if (pickAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted pick for \"%1\"").arg(request.title));
    const std::optional<QStringList> answer = pickAnswers.dequeue();
    if (!answer)
        return std::nullopt;
    QList<int> rows;
    for (const QString &key : *answer) {
        const qsizetype row = shown.keys.indexOf(key);
        if (row < 0)
            throw Exception(QStringLiteral("Scripted pick for \"%1\": no row has the key \"%2\"")
                                .arg(request.title, key));
        rows.append(int(row));
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (request.requireOne && rows.isEmpty())
        throw Exception(
            QStringLiteral("Scripted pick for \"%1\" picks nothing, but one row is required")
                .arg(request.title));
    return rows;
}

QStringList ScriptedInteraction::errorTexts() const
{
    QStringList texts;
    for (const Shown &s : errors)
        texts.append(s.text);
    return texts;
}

} // namespace vcl

// Single-row search windows.
namespace vcl {

std::optional<int> QtInteraction::searchRow(const SearchRequest &request)
{
    SearchDialog dialog(request, QApplication::activeWindow());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.currentRow();
}

std::optional<int> ScriptedInteraction::searchRow(const SearchRequest &request)
{
    QAbstractItemModel *model = request.model;
    fetchAllRows(model);
    Search shown{request.title, {}, request.columnFields, 0, request.keyColumn, -1, {}};
    auto keyAt = [model, &request](int row) {
        return model->data(model->index(row, request.keyColumn)).toString();
    };
    if (model) {
        shown.rows = model->rowCount();
        for (int c = 0; c < model->columnCount(); ++c)
            shown.labels.append(model->headerData(c, Qt::Horizontal).toString());
        if (shown.rows > 0) {
            shown.startRow = std::clamp(request.startRow, 0, shown.rows - 1);
            shown.startKey = keyAt(shown.startRow);
        }
    }
    searches.append(shown);
    if (shown.rows == 0)
        return std::nullopt;
    if (searchAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted search answer for \"%1\"").arg(request.title));
    const SearchAnswer answer = searchAnswers.dequeue();
    switch (answer.kind) {
    case SearchAnswer::Cancel:
        return std::nullopt;
    case SearchAnswer::Row:
        if (answer.row < 0 || answer.row >= shown.rows)
            throw Exception(QStringLiteral("Scripted search for \"%1\": there is no row %2")
                                .arg(request.title)
                                .arg(answer.row));
        return answer.row;
    case SearchAnswer::Key:
        for (int row = 0; row < shown.rows; ++row)
            if (keyAt(row) == answer.key)
                return row;
        throw Exception(QStringLiteral("Scripted search for \"%1\": no row has the key \"%2\"")
                            .arg(request.title, answer.key));
    }
    return std::nullopt;
}

} // namespace vcl
