#pragma once

#include "platform/vcl/vcl_global.h"

#include <QByteArrayView>
#include <QList>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QAbstractItemModel;
class QPainter;
class QPrinter;
class QSizeF;
class QWidget;

namespace vcl {

class PickList;
using PageRenderer = std::function<void(QPrinter &)>;

// What a list picker offers: the rows of a table model, each known by a key that need not
// be one of the shown columns.
struct SUITE_VCL_EXPORT PickRequest
{
    QString caption; // as the caller gave it
    QString title;
    QString emptyText; // shown in place of the rows when there are none
    QString keyField;
    QAbstractItemModel *model = nullptr;
    QStringList columnFields; // the field shown in each column of the model
    QList<int> columnWidths;  // in characters, per column
    // The column whose cells the check marks take over; -1 puts them beside the first
    // column's text.
    int markerColumn = -1;
    std::function<QString(int row)> keyAt;
    QList<int> picked;       // rows picked at the start, ascending
    QStringList startKeys;   // codes picked at the start, in whichever row they come
    bool startAll = false;   // every row picked at the start, those still to come too
    bool requireOne = false; // confirming needs at least one picked row
    // The UTF-8 of a cell (a column of the model) and of a row's key, as held: a long list is
    // searched and sorted without a text per cell. The callee may fill scratch and return a
    // view of it. Without them the model's texts and keyAt serve.
    std::function<QByteArrayView(int row, int column, QByteArray &scratch)> cellBytes;
    std::function<QByteArrayView(int row, QByteArray &scratch)> keyBytes;
};

// A document whose pages may still be coming while it is shown: a report being laid out.
class SUITE_VCL_EXPORT PagedDocument
{
public:
    virtual ~PagedDocument();
    // Pages ready so far; the total once isFinal().
    virtual int pageCount() const = 0;
    virtual bool isFinal() const = 0;
    // Why no page will come, empty while all is well.
    virtual QString failure() const = 0;
    // In points.
    virtual QSizeF pageSize() const = 0;
    virtual void paintPage(QPainter &painter, int index, double dpi) const = 0;
    // What the work behind it has done, in words.
    virtual QString status() const = 0;
    virtual void cancel() = 0;
    // The preview's own Print and Save-as.
    virtual void print() = 0;
    virtual void saveAs() = 0;
};

// Every modal exchange with the user goes through here: the real Qt dialogs, or a scripted
// twin that tests and batch runs fill in and read back. Screen code never knows which.
class SUITE_VCL_EXPORT Interaction
{
public:
    virtual ~Interaction();

    virtual void showError(const QString &text) = 0;
    // A line of text, or nothing when the user cancels.
    virtual std::optional<QString> askText(const QString &caption, const QString &prompt,
                                           const QString &initial) = 0;
    // A file to write, or nothing when the user cancels. filters: "PDF (*.pdf)" etc.
    virtual std::optional<QString> askSaveFileName(const QString &caption, const QString &suggested,
                                                   const QStringList &filters) = 0;
    // Prints what render draws; false when the user cancels.
    virtual bool print(const QString &jobName, const PageRenderer &render) = 0;
    virtual void preview(const QString &title, const PageRenderer &render) = 0;
    // Shows the pages of a document as they come, until the user closes the preview.
    virtual void previewDocument(const QString &title, PagedDocument &document) = 0;
    // The rows the user picked (ascending), or nothing when the user cancels or there is
    // no row to pick.
    virtual std::optional<QList<int>> pickRows(const PickRequest &request) = 0;

    // Single-row search: the rows of a table model, one of them to choose.
    struct SearchRequest
    {
        QString title;
        QAbstractItemModel *model = nullptr;
        QStringList columnFields; // the field shown in each column, for the record
        QList<int> columnWidths;  // in characters, per column
        int keyColumn = 0;        // the column that holds each row's key
        int startRow = 0;         // the row current when the window opens
        // Whether a row holds a search text (textfold::fold of what the user typed) in a
        // shown column; without it the model's texts are searched.
        std::function<bool(int row, QByteArrayView foldedNeedle)> rowMatches;
    };
    // The chosen row of the model, or nothing when the user cancels.
    virtual std::optional<int> searchRow(const SearchRequest &request) = 0;
};

SUITE_VCL_EXPORT Interaction &interaction();
// Takes over the given implementation; returns the one it replaces.
SUITE_VCL_EXPORT std::unique_ptr<Interaction> setInteraction(std::unique_ptr<Interaction> next);

class SUITE_VCL_EXPORT QtInteraction : public Interaction
{
public:
    void showError(const QString &text) override;
    std::optional<QString> askText(const QString &caption, const QString &prompt,
                                   const QString &initial) override;
    std::optional<QString> askSaveFileName(const QString &caption, const QString &suggested,
                                           const QStringList &filters) override;
    bool print(const QString &jobName, const PageRenderer &render) override;
    void preview(const QString &title, const PageRenderer &render) override;
    void previewDocument(const QString &title, PagedDocument &document) override;
    std::optional<QList<int>> pickRows(const PickRequest &request) override;

    // A dialog over the model: a filter line that narrows by every shown column above the
    // rows; typing filters, the arrows move, Enter chooses, Esc cancels.
    std::optional<int> searchRow(const SearchRequest &request) override;
};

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
        QStringList keys;        // the key of every row offered, in row order
        QStringList startPicked; // the keys picked at the start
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
    bool print(const QString &jobName, const PageRenderer &render) override;
    void preview(const QString &title, const PageRenderer &render) override;
    // Waits for the document's last page and writes every page into outputFolder as PDF.
    // The preview's Print or Save-as runs first when previewAction says "print" or "save".
    void previewDocument(const QString &title, PagedDocument &document) override;
    // Picks by the next queued action, else the rows of the next queued keys; a picker
    // without rows takes no answer.
    std::optional<QList<int>> pickRows(const PickRequest &request) override;

    QStringList errorTexts() const;

    QList<Shown> errors;
    QStringList prompts; // captions of the questions asked, in order
    QList<Output> outputs;
    QList<Pick> picks;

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
};

} // namespace vcl
