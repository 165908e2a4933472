#pragma once

#include "platform/vcl/interaction.h"
#include "platform/vcl/vcl_global.h"

#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <functional>

class QWidget;

namespace vcl {

class PickList;

// Answers from queues filled beforehand and records what was shown. A question without a
// queued answer fails loudly, so a test never hangs on a dialog nobody expected.
class SUITE_VCL_EXPORT ScriptedInteraction : public Interaction
{
public:
    struct Shown
    {
        QString text;
        QPointer<QWidget> focus; // the focused control while the message was shown
    };
    struct Output
    {
        QString kind; // "print" or "preview"
        QString title;
        QString file;
        int pages = 0;
    };
    struct Pick
    {
        QString caption;
        QString title;
        QString emptyText;
        QString keyField;
        QPointer<QAbstractItemModel> model;
        QStringList labels; // the column titles offered, in order
        QStringList fields; // the field of each of those columns
        QList<int> widths;
        int markerColumn = -1;
        int rows = 0;
        // The key of every row offered, in row order, and those picked at the start; left
        // empty while recordOfferedKeys is off.
        QStringList keys;
        QStringList startPicked;
        // After a scripted action: the keys of the rows shown, and the count line.
        QStringList endShown;
        QString endCount;
    };

    // Installs a fresh scripted interaction and returns it (owned by the platform).
    static ScriptedInteraction &install();

    void showError(const QString &text) override;
    std::optional<QString> askText(const QString &caption, const QString &prompt,
                                   const QString &initial) override;
    std::optional<QString> askSaveFileName(const QString &caption, const QString &suggested,
                                           const QStringList &filters) override;
    // Takes its answer from fileAnswers too.
    std::optional<QString> askOpenFileName(const QString &caption, const QString &folder,
                                           const QStringList &filters) override;
    bool print(const QString &jobName, const PageRenderer &render) override;
    void preview(const QString &title, const PageRenderer &render) override;
    // Waits for the document's last page and writes every page into outputFolder as PDF.
    // The preview's Print, Save-as or "Repetir relatório de um arquivo…" runs first when
    // previewAction says "print", "save" or "repeat".
    void previewDocument(const QString &title, PagedDocument &document) override;
    // Picks by the next queued action, else the rows of the next queued keys; a picker
    // without rows takes no answer.
    std::optional<QList<int>> pickRows(const PickRequest &request) override;

    QStringList errorTexts() const;

    QList<Shown> errors;
    QStringList prompts; // captions of the questions asked, in order
    QList<Output> outputs;
    QList<Pick> picks;
    // Whether a pick records the key of every row offered (Pick::keys, Pick::startPicked):
    // an unattended run reads none of them, and a list of every supplier is 100,000 texts.
    bool recordOfferedKeys = true;

    QQueue<std::optional<QString>> textAnswers;
    QQueue<std::optional<QString>> fileAnswers;
    // The keys to leave picked (exactly these), or nothing to cancel.
    QQueue<std::optional<QStringList>> pickAnswers;
    // Taken before pickAnswers: works the picker as a user would (search, paste, only the
    // ticked ones, ticking every row shown) and returns true to confirm, false to cancel.
    QQueue<std::function<bool(PickList &)>> pickActions;
    // Print and preview render into this folder as PDF files.
    QString outputFolder;
    bool cancelPrint = false;
    QString previewAction;
    // Runs while a previewed document is still coming (for a test to cancel it).
    std::function<void(PagedDocument &)> onPreview;
    std::function<void(const QString &)> onError;
    // Runs when a picker opens, before its answer is taken from the queue.
    std::function<void(const Pick &)> onPick;
    // When set, the keys of a queued answer that no row has go to it, all of them in the
    // answer's order, in place of a failure at the first one.
    std::function<void(const QStringList &unknownKeys)> onUnknownKeys;

    // Single-row search.
    struct SearchAnswer
    {
        enum Kind { Row, Key, Cancel };
        Kind kind = Cancel;
        int row = -1;
        QString key;

        static SearchAnswer choose(int row) { return {Row, row, {}}; }
        // The first row whose key column shows exactly this text.
        static SearchAnswer find(const QString &key) { return {Key, -1, key}; }
        static SearchAnswer cancel() { return {}; }
    };
    struct Search
    {
        QString title;
        QStringList labels; // the column titles offered, in order
        QStringList fields; // the field of each of those columns
        int rows = 0;
        int keyColumn = 0;
        int startRow = -1;
        QString startKey; // the key of the start row
    };
    // Chooses by the next queued answer; a search without rows takes none and cancels.
    std::optional<int> searchRow(const SearchRequest &request) override;

    QList<Search> searches;
    QQueue<SearchAnswer> searchAnswers;

private:
    std::optional<QString> nextFileAnswer(const QString &caption);
};

} // namespace vcl
