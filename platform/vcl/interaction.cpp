#include "platform/vcl/interaction.h"

#include "platform/vcl/sysutils.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStandardPaths>
#include <QWidget>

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
    bool ok = false;
    const QString text =
        QInputDialog::getText(dialogParent(), caption, prompt, QLineEdit::Normal, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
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

QStringList ScriptedInteraction::errorTexts() const
{
    QStringList texts;
    for (const Shown &s : errors)
        texts.append(s.text);
    return texts;
}

} // namespace vcl

// Single-row search windows.
#include "platform/vcl/searchdialog.h"

#include <QAbstractItemModel>

#include <algorithm>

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
    const QAbstractItemModel *model = request.model;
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
