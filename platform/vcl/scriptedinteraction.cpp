/*
 * Stands in for the dialogs: each question is recorded and then answered from a queue, without a
 * window. Recording comes first, so a question that fails for want of an answer is still on
 * record. An empty queue throws, except that a picker or a search over no rows returns nullopt and
 * leaves its queue alone. Prints and previews become PDF files numbered by the count of outputs so
 * far. Key answers to a picker go through KeyIndex, a hash table built for that one answer.
 */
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
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vcl {

namespace {

// The first row of each key, for answers of any length. Qt's string hash is several times
// slower than the table needs, and a list of every supplier is 100,000 lookups in random
// order: the keys' UTF-8 goes into one run of bytes, each slot carries a part of its key's
// hash, and the slots (then the keys) of the lookups a few places ahead are fetched from
// memory while the current one is compared, so that the misses overlap.
class KeyIndex
{
public:
    // Works in two passes: the first lays out all keys and their hashes, the second fills the
    // table. The second needs the finished offsets, because keyAt() reads the end of a key from
    // the start of the next.
    KeyIndex(const PickList &list, int rows)
    {
        std::vector<quint64> hashes;
        hashes.reserve(size_t(rows));
        m_at.reserve(size_t(rows) + 1);
        for (int r = 0; r < rows; ++r) {
            const QByteArray key = list.keyBytesAt(r);
            m_at.push_back(m_text.size());
            m_text += key;
            hashes.push_back(hashOf(key));
        }
        // One offset more than there are rows closes the last key. Keys "A1" and "B22" give the
        // text "A1B22" and the offsets 0, 2, 5.
        m_at.push_back(m_text.size());
        // A power of two, so that a mask replaces the division, and at least twice the rows: 10
        // rows get 32 slots. The table is thus at most half full, and the probing loops, which
        // stop at an empty slot, always find one.
        size_t size = 16;
        while (size < 2 * size_t(rows))
            size *= 2;
        m_slots.assign(size, Slot{-1, 0});
        m_mask = size - 1;
        for (int r = 0; r < rows; ++r) {
            if (r + Ahead < rows)
                __builtin_prefetch(&m_slots[size_t(hashes[size_t(r + Ahead)]) & m_mask], 1);
            const quint64 h = hashes[size_t(r)];
            size_t slot = size_t(h) & m_mask;
            // The low bits of the hash choose the slot and the high 32 are the tag, so two keys
            // that share a slot are mostly told apart without reading their text. The walk ends at
            // an empty slot or at the same key; in the second case nothing is stored, which keeps
            // the first row of a repeated key.
            while (m_slots[slot].row >= 0 &&
                   (m_slots[slot].tag != quint32(h >> 32) || keyAt(m_slots[slot].row) != keyAt(r)))
                slot = (slot + 1) & m_mask;
            if (m_slots[slot].row < 0)
                m_slots[slot] = Slot{r, quint32(h >> 32)};
        }
    }

    // The row of each key, -1 where no row has it.
    std::vector<int> find(const QStringList &keys) const
    {
        const size_t n = size_t(keys.size());
        // The keys' UTF-8 in one run too, without a text of its own per key.
        qsizetype units = 0;
        // The total length gives a buffer large enough for all keys at once. It must not grow
        // later, since end points into it.
        for (const QString &key : keys)
            units += key.size();
        // Stateless, so each key is encoded by itself: half a surrogate pair at the end of one key
        // is not carried into the next.
        QStringEncoder toUtf8(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
        QByteArray text(toUtf8.requiredSpace(units), Qt::Uninitialized);
        std::vector<qsizetype> at;
        at.reserve(n + 1);
        std::vector<quint64> hashes;
        hashes.reserve(n);
        char *end = text.data();
        for (const QString &key : keys) {
            at.push_back(end - text.data());
            char *next = toUtf8.appendToBuffer(end, key);
            hashes.push_back(hashOf(QByteArrayView(end, next)));
            end = next;
        }
        at.push_back(end - text.data());
        std::vector<int> rows(n, -1);
        for (size_t i = 0; i < n; ++i) {
            // Two distances, because the text's address is known only once the slot has been read.
            // At lookup 0 the slot of key 16 is fetched; the slot of key 8, asked for earlier, is
            // read to fetch the text it points to. Both are hints and do not affect the result.
            if (i + 2 * Ahead < n)
                __builtin_prefetch(&m_slots[size_t(hashes[i + 2 * Ahead]) & m_mask]);
            if (i + Ahead < n) {
                const Slot &s = m_slots[size_t(hashes[i + Ahead]) & m_mask];
                if (s.row >= 0)
                    __builtin_prefetch(m_text.constData() + m_at[size_t(s.row)]);
            }
            rows[i] = findOne(QByteArrayView(text).sliced(at[i], at[i + 1] - at[i]), hashes[i]);
        }
        return rows;
    }

private:
    static constexpr int Ahead = 8;

    struct Slot
    {
        // -1 marks an empty slot.
        int row;
        quint32 tag;
    };

    // Nothing is ever removed from the table, so the first empty slot on the way proves that the
    // key is absent. Keys are compared byte for byte, case included.
    int findOne(QByteArrayView key, quint64 h) const
    {
        for (size_t slot = size_t(h) & m_mask; m_slots[slot].row >= 0; slot = (slot + 1) & m_mask)
            if (m_slots[slot].tag == quint32(h >> 32) && keyAt(m_slots[slot].row) == key)
                return m_slots[slot].row;
        return -1;
    }

    // A view into m_text, not a copy: it holds only while m_text is unchanged.
    QByteArrayView keyAt(int row) const
    {
        return QByteArrayView(m_text).sliced(m_at[size_t(row)],
                                             m_at[size_t(row) + 1] - m_at[size_t(row)]);
    }

    static quint64 hashOf(QByteArrayView key)
    {
        // Eight bytes at a time, each step mixed by a multiplication, and the end mixed so
        // that every bit depends on all of them: codes differ in their last digits.
        quint64 h = 0x9e3779b97f4a7c15ULL ^ quint64(key.size());
        const char *p = key.data();
        qsizetype left = key.size();
        for (; left >= 8; p += 8, left -= 8) {
            quint64 word;
            // Copied rather than read through a cast pointer, as the keys start at any byte
            // offset. An 11-byte key takes one turn here and leaves 3 bytes for the tail.
            std::memcpy(&word, p, 8);
            h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
            h ^= h >> 32;
        }
        if (left > 0) {
            quint64 word = 0;
            std::memcpy(&word, p, size_t(left));
            h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
        }
        h ^= h >> 31;
        h *= 0x94d049bb133111ebULL;
        return h ^ (h >> 29);
    }

    QByteArray m_text;
    std::vector<qsizetype> m_at;
    std::vector<Slot> m_slots;
    // The number of slots less one; only valid as a mask while that number is a power of two.
    size_t m_mask = 0;
};

} // namespace

// The reference is taken before the move, since owned is null afterwards.
ScriptedInteraction &ScriptedInteraction::install()
{
    auto owned = std::make_unique<ScriptedInteraction>();
    ScriptedInteraction &ref = *owned;
    setInteraction(std::move(owned));
    return ref;
}

void ScriptedInteraction::showError(const QString &text)
{
    // Recorded before onError runs, so the handler already finds this message in errors.
    errors.append({text, QApplication::focusWidget()});
    if (onError)
        onError(text);
}

// The initial text is ignored, and only the caption is recorded. A queued nullopt plays the user's
// cancel, which differs from the exception for an empty queue.
std::optional<QString> ScriptedInteraction::askText(const QString &caption, const QString &prompt,
                                                    const QString &)
{
    prompts.append(caption);
    if (textAnswers.isEmpty())
        throw Exception(QStringLiteral("No scripted answer for \"%1\" (%2)").arg(caption, prompt));
    return textAnswers.dequeue();
}

// Save and open questions draw on the same queue, so answers must be queued in the order in which
// the questions come, whatever their type.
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
    // The serial is the number of outputs already recorded: a first print is "print-0.pdf" and a
    // preview after it "preview-1.pdf". Callers therefore append to outputs only after rendering.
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
    // A cancelled print renders nothing and leaves no entry in outputs, so it uses up no number
    // either.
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
    // Has to run before the loop below, which does not return until the document is complete or
    // has failed.
    if (onPreview)
        onPreview(document);
    // The document is filled by events on this thread, so they are handled here, for about 20 ms a
    // turn, between looks at its state. The document must end up final or with a failure for the
    // loop to end.
    while (!document.isFinal() && document.failure().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A failure stops here, before any action runs and before a file is written or recorded.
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
        // The inner block closes the file before it is recorded: the painter, declared last, is
        // destroyed first and ends its drawing while the writer still exists.
        QPdfWriter writer(file);
        writer.setResolution(1200);
        const QSizeF size = document.pageSize();
        // Set before the painter starts, so that the first page has it too. The document's size
        // only decides the orientation: 297 by 210 gives landscape, and equal sides give portrait.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4),
                                         size.width() > size.height() ? QPageLayout::Landscape
                                                                      : QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        QPainter painter(&writer);
        // The writer starts on its first page by itself, so newPage() comes only between pages;
        // one before page 0 would leave a blank sheet in front.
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
    // Made after the fetch, as is the count below, so that the rows offered and recorded cover the
    // whole model and not just the part read so far.
    PickList list(request);
    if (request.model) {
        shown.rows = request.model->rowCount();
        for (int c = 0; c < request.model->columnCount(); ++c)
            shown.labels.append(request.model->headerData(c, Qt::Horizontal).toString());
    }
    if (recordOfferedKeys) {
        shown.keys.reserve(shown.rows);
        for (int r = 0; r < shown.rows; ++r) {
            shown.keys.append(list.keyAt(r));
            if (list.isChecked(r))
                shown.startPicked.append(shown.keys.last());
        }
    }
    picks.append(shown);
    if (onPick)
        onPick(picks.last());
    // A null model ends here as well, its count having stayed 0. The pick is already recorded and
    // onPick has run, but no queued answer is used up.
    if (shown.rows == 0)
        return std::nullopt;

    if (!pickActions.isEmpty()) {
        const std::function<bool(PickList &)> act = pickActions.dequeue();
        const bool confirmed = act(list);
        Pick &done = picks.last();
        // Goes over the rows the picker shows after the action, which a search may have reduced,
        // and maps each back to its source row because keyAt() counts in those. This is recorded
        // for a cancelled action too.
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
    // A queued nullopt cancels; a queued empty list confirms with nothing picked, which the
    // requireOne check below may still refuse.
    const std::optional<QStringList> answer = pickAnswers.dequeue();
    if (!answer)
        return std::nullopt;
    // Found by key in one pass over the rows: an answer of every row costs what one does.
    // Marked by row, so the rows come out in order and a repeated key picks its row once.
    const std::vector<int> found = KeyIndex(list, shown.rows).find(*answer);
    // For rows with the keys 10, 20, 30 and the answer 30, 10, 30, found is 2, 0, 2, the marks are
    // 1, 0, 1 and the result is rows 0 and 2.
    std::vector<char> marked(size_t(shown.rows), 0);
    QStringList unknown;
    // Without onUnknownKeys the first key that no row has ends the pick. With it such keys are
    // gathered, and the pick goes on with the rows that were found.
    for (qsizetype i = 0; i < answer->size(); ++i) {
        const int row = found[size_t(i)];
        if (row >= 0)
            marked[size_t(row)] = 1;
        else if (onUnknownKeys)
            unknown.append(answer->at(i));
        else
            throw Exception(QStringLiteral("Scripted pick for \"%1\": no row has the key \"%2\"")
                                .arg(request.title, answer->at(i)));
    }
    if (!unknown.isEmpty())
        onUnknownKeys(unknown);
    QList<int> rows;
    rows.reserve(std::min<qsizetype>(answer->size(), shown.rows));
    for (int r = 0; r < shown.rows; ++r)
        if (marked[size_t(r)])
            rows.append(r);
    // Also reached when every key of the answer was unknown and went to onUnknownKeys.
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
    // The start row stays -1 and its key empty unless the model has rows.
    Search shown{request.title, {}, request.columnFields, 0, request.keyColumn, -1, {}};
    auto keyAt = [model, &request](int row) {
        return model->data(model->index(row, request.keyColumn)).toString();
    };
    if (model) {
        shown.rows = model->rowCount();
        for (int c = 0; c < model->columnCount(); ++c)
            shown.labels.append(model->headerData(c, Qt::Horizontal).toString());
        if (shown.rows > 0) {
            // Brought into range as SearchDialog does it: with 50 rows, -1 becomes 0 and 80
            // becomes 49.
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
        // Rows count in the source model, from 0. A wrong number throws rather than being clamped,
        // so that a stale script is noticed.
        if (answer.row < 0 || answer.row >= shown.rows)
            throw Exception(QStringLiteral("Scripted search for \"%1\": there is no row %2")
                                .arg(request.title)
                                .arg(answer.row));
        return answer.row;
    case SearchAnswer::Key:
        // Compares the key column's display text exactly and takes the first of equal keys. The
        // walk from the top is what makes it the first.
        for (int row = 0; row < shown.rows; ++row)
            if (keyAt(row) == answer.key)
                return row;
        throw Exception(QStringLiteral("Scripted search for \"%1\": no row has the key \"%2\"")
                            .arg(request.title, answer.key));
    }
    return std::nullopt;
}

} // namespace vcl
