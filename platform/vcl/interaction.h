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
class QRectF;
class QSizeF;
class QWidget;

namespace vcl {

class PickList;
// Draws pages into a printer; returns how many it drew.
using PageRenderer = std::function<int(QPrinter &)>;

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

// Where a part of a document starts (a report's group): its level in the tree (0 the
// outermost), its heading, its page and how far down that page, in points.
struct SUITE_VCL_EXPORT PageMark
{
    int level = 0;
    QString title;
    int page = 0;
    double y = 0;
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
    // The parts' starts so far, from the from-th on, in the document's order; more come with
    // the pages.
    virtual QList<PageMark> marks(int from) const = 0;
    // Where a text stands on a page, found as a user searches (letter case and accents
    // aside): a rectangle in points for each time, in reading order.
    virtual QList<QRectF> findOnPage(int index, const QString &text) const = 0;
    // What the work behind it has done, in words.
    virtual QString status() const = 0;
    virtual void cancel() = 0;
    // The preview's own Print and Save-as.
    virtual void print() = 0;
    virtual void saveAs() = 0;
    // The preview's "Repetir relatório de um arquivo…", when the document offers it: true
    // when a file was chosen and the preview is to close, leaving its screen set from it.
    virtual bool canRepeatFromFile() const = 0;
    virtual bool repeatFromFile() = 0;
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
    // An existing file to read, or nothing when the user cancels.
    virtual std::optional<QString> askOpenFileName(const QString &caption, const QString &folder,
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

} // namespace vcl
