#include "platform/vcl/scriptedinteraction.h"

#include "platform/core/sysutils.h"
#include "platform/vcl/picklist.h"
#include "platform/vcl/searchdialog.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>

#include <algorithm>
#include <vector>

namespace vcl {

namespace {

// The first row of each key, for answers of any length. Qt's string hash is several times
// slower than the table needs, and a list of every supplier is 100,000 lookups in random
// order: the keys are copied into one run of text, and each slot carries a part of its key's
// hash, so that a lookup reads one slot and one key.
class KeyIndex
{
public:
    explicit KeyIndex(const QStringList &keys)
    {
        qsizetype chars = 0;
        for (const QString &k : keys)
            chars += k.size();
        m_text.reserve(chars);
        m_at.reserve(size_t(keys.size()) + 1);
        for (const QString &k : keys) {
            m_at.push_back(m_text.size());
            m_text += k;
        }
        m_at.push_back(m_text.size());
        size_t size = 16;
        while (size < 2 * size_t(keys.size()))
            size *= 2;
        m_slots.assign(size, Slot{-1, 0});
        m_mask = size - 1;
        for (int r = 0; r < int(keys.size()); ++r) {
            const quint64 h = hashOf(keyAt(r));
            size_t slot = size_t(h) & m_mask;
            while (m_slots[slot].row >= 0 &&
                   (m_slots[slot].tag != quint32(h >> 32) || keyAt(m_slots[slot].row) != keyAt(r)))
                slot = (slot + 1) & m_mask;
            if (m_slots[slot].row < 0)
                m_slots[slot] = Slot{r, quint32(h >> 32)};
        }
    }

    // The row of the key, -1 when no row has it.
    int find(QStringView key) const
    {
        const quint64 h = hashOf(key);
        for (size_t slot = size_t(h) & m_mask; m_slots[slot].row >= 0; slot = (slot + 1) & m_mask)
            if (m_slots[slot].tag == quint32(h >> 32) && keyAt(m_slots[slot].row) == key)
                return m_slots[slot].row;
        return -1;
    }

private:
    struct Slot
    {
        int row;
        quint32 tag;
    };

    QStringView keyAt(int row) const
    {
        return QStringView(m_text).mid(m_at[size_t(row)],
                                       m_at[size_t(row) + 1] - m_at[size_t(row)]);
    }

    static quint64 hashOf(QStringView key)
    {
        // FNV-1a over the UTF-16 units, then mixed so that every bit depends on all of them
        quint64 h = 1469598103934665603ULL;
        for (const QChar c : key)
            h = (h ^ c.unicode()) * 1099511628211ULL;
        h ^= h >> 31;
        h *= 0xbf58476d1ce4e5b9ULL;
        return h ^ (h >> 29);
    }

    QString m_text;
    std::vector<qsizetype> m_at;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
};

} // namespace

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

std::optional<QString> ScriptedInteraction::nextFileAnswer(const QString &caption)
{
    prompts.append(caption);
    if (fileAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted file name for \"%1\"").arg(caption));
    return fileAnswers.dequeue();
}

std::optional<QString> ScriptedInteraction::askSaveFileName(const QString &caption, const QString &,
                                                            const QStringList &)
{
    return nextFileAnswer(caption);
}

std::optional<QString> ScriptedInteraction::askOpenFileName(const QString &caption, const QString &,
                                                            const QStringList &)
{
    return nextFileAnswer(caption);
}

namespace {

// The file written and the pages the renderer drew into it.
QPair<QString, int> renderToPdf(const QString &folder, const QString &kind, int serial,
                                const QString &title, const PageRenderer &render)
{
    const QString dir = folder.isEmpty() ? QDir::tempPath() : folder;
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("%1-%2.pdf").arg(kind).arg(serial));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    printer.setDocName(title);
    const int pages = render(printer);
    return {file, pages};
}

} // namespace

bool ScriptedInteraction::print(const QString &jobName, const PageRenderer &render)
{
    if (cancelPrint)
        return false;
    const auto [file, pages] =
        renderToPdf(outputFolder, "print", int(outputs.size()), jobName, render);
    outputs.append({QStringLiteral("print"), jobName, file, pages});
    return true;
}

void ScriptedInteraction::preview(const QString &title, const PageRenderer &render)
{
    const auto [file, pages] =
        renderToPdf(outputFolder, "preview", int(outputs.size()), title, render);
    outputs.append({QStringLiteral("preview"), title, file, pages});
}

void ScriptedInteraction::previewDocument(const QString &title, PagedDocument &document)
{
    if (onPreview)
        onPreview(document);
    while (!document.isFinal() && document.failure().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!document.failure().isEmpty())
        throw Exception(document.failure());
    if (previewAction == QLatin1String("print"))
        document.print();
    else if (previewAction == QLatin1String("save"))
        document.saveAs();
    else if (previewAction == QLatin1String("repeat"))
        document.repeatFromFile();
    const QString dir = outputFolder.isEmpty() ? QDir::tempPath() : outputFolder;
    QDir().mkpath(dir);
    const QString file = QDir(dir).filePath(QStringLiteral("preview-%1.pdf").arg(outputs.size()));
    {
        QPdfWriter writer(file);
        writer.setResolution(1200);
        const QSizeF size = document.pageSize();
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                         size.width() > size.height() ? QPageLayout::Landscape
                                                                      : QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter painter(&writer);
        for (int i = 0; i < document.pageCount(); ++i) {
            if (i > 0)
                writer.newPage();
            document.paintPage(painter, i, writer.logicalDpiX());
        }
    }
    outputs.append({QStringLiteral("preview"), title, file, document.pageCount()});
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
    // The twin sees every row, as the dialog does once they have come.
    fetchAllRows(request.model);
    PickList list(request);
    if (request.model) {
        shown.rows = request.model->rowCount();
        for (int c = 0; c < request.model->columnCount(); ++c)
            shown.labels.append(request.model->headerData(c, Qt::Horizontal).toString());
    }
    for (int r = 0; r < shown.rows; ++r) {
        shown.keys.append(list.keyAt(r));
        if (list.isChecked(r))
            shown.startPicked.append(shown.keys.last());
    }
    picks.append(shown);
    if (onPick)
        onPick(picks.last());
    if (shown.rows == 0)
        return std::nullopt;

    if (!pickActions.isEmpty()) {
        const std::function<bool(PickList &)> act = pickActions.dequeue();
        const bool confirmed = act(list);
        Pick &done = picks.last();
        for (int r = 0; r < list.rowCount(); ++r)
            done.endShown.append(list.keyAt(list.sourceRow(r)));
        done.endCount = list.countText();
        if (!confirmed)
            return std::nullopt;
        const QList<int> rows = list.checkedRows();
        if (request.requireOne && rows.isEmpty())
            throw Exception(
                QStringLiteral("Scripted pick for \"%1\" picks nothing, but one row is required")
                    .arg(request.title));
        return rows;
    }

    if (pickAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted pick for \"%1\"").arg(request.title));
    const std::optional<QStringList> answer = pickAnswers.dequeue();
    if (!answer)
        return std::nullopt;
    // Found by key in one pass over the rows: an answer of every row costs what one does.
    const KeyIndex rowOf(shown.keys);
    QList<int> rows;
    rows.reserve(answer->size());
    QStringList unknown;
    for (const QString &key : *answer) {
        const int row = rowOf.find(key);
        if (row >= 0)
            rows.append(row);
        else if (onUnknownKeys)
            unknown.append(key);
        else
            throw Exception(QStringLiteral("Scripted pick for \"%1\": no row has the key \"%2\"")
                                .arg(request.title, key));
    }
    if (!unknown.isEmpty())
        onUnknownKeys(unknown);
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
    case SearchAnswer::Cancel: return std::nullopt;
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
