/*
 * Puts each question to the user in a modal Qt dialog and turns the outcome into a plain value: an
 * empty optional for a cancelled question, false for a print that was called off. Every dialog
 * hangs on the window that is active at the moment of the call. For print and preview this code
 * only sets up the QPrinter; the drawing is done by the caller's renderer, which runs once for a
 * print and as often as the preview asks for pages.
 */
#include "platform/vcl/qtinteraction.h"

#include "platform/vcl/pickdialog_p.h"
#include "platform/vcl/previewwindow.h"
#include "platform/vcl/searchdialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

namespace vcl {

namespace {

// Asked anew for each dialog, since the active window changes between calls. It is null when no
// window of the application is active; the dialog then opens without a parent.
QWidget *dialogParent()
{
    return QApplication::activeWindow();
}

} // namespace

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
        // With an average character of 7 px, a caption of 150, a prompt of 200 and a text of 400,
        // the candidates are 270, 200, 456 and 280, so the field gets 456 + 16 = 472. The font is
        // the field's own, because the user's text is drawn with it.
        const QFontMetrics metrics(field->font());
        int width =
            std::max({metrics.horizontalAdvance(caption) + 120, metrics.horizontalAdvance(prompt),
                      metrics.horizontalAdvance(initial) + 8 * metrics.averageCharWidth(),
                      40 * metrics.averageCharWidth()}) +
            16;
        // The limit is applied last, so a very long text cannot push the box off the screen: 1920
        // available pixels allow a field of 1536, and the text scrolls inside it. Without a screen
        // no limit applies.
        if (const QScreen *screen = dialog.parentWidget() ? dialog.parentWidget()->screen()
                                                          : QGuiApplication::primaryScreen())
            width = std::min(width, screen->availableSize().width() * 8 / 10);
        field->setMinimumWidth(width);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // OK on an emptied field gives an empty string, which callers can tell from the nullopt of a
    // cancel.
    return dialog.textValue();
}

std::optional<QString> QtInteraction::askSaveFileName(const QString &caption,
                                                      const QString &suggested,
                                                      const QStringList &filters)
{
    // A name typed without an extension takes the one of the chosen type.
    QString selected = filters.value(0);
    // selected works both ways: it names the type shown first and comes back holding the one the
    // user left chosen, which decides the extension below.
    QString file = QFileDialog::getSaveFileName(dialogParent(), caption, suggested,
                                                filters.join(";;"), &selected);
    if (file.isEmpty())
        return std::nullopt;
    // Takes the first pattern of the chosen type: "PDF (*.pdf)" turns "report" into "report.pdf",
    // while "(*.png *.jpg)" would add ".png". A type such as "(*)" does not match and leaves the
    // name as typed, as does a name that already has a suffix.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\*(\\.[A-Za-z0-9]+)")).match(selected);
    if (m.hasMatch() && QFileInfo(file).suffix().isEmpty())
        file += m.captured(1);
    return file;
}

std::optional<QString> QtInteraction::askOpenFileName(const QString &caption, const QString &folder,
                                                      const QStringList &filters)
{
    const QString file =
        QFileDialog::getOpenFileName(dialogParent(), caption, folder, filters.join(";;"));
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

// True means that the renderer was run; the page count it returns is not looked at. The output,
// printer or file, must be settled before render() starts painting.
bool QtInteraction::print(const QString &jobName, const PageRenderer &render)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(jobName);
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        // No printer on this desktop: the user is told so, then offered a PDF file instead.
        QMessageBox::information(dialogParent(), jobName,
                                 QStringLiteral("Não há impressora instalada neste computador. "
                                                "O relatório pode ser gravado num arquivo PDF."));
        const auto file = askSaveFileName(
            jobName,
            QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                .filePath(jobName + ".pdf"),
            {QStringLiteral("PDF (*.pdf)")});
        if (!file)
            return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(*file);
    } else {
        // The dialog works on this same printer, so the user's printer, copies and page range are
        // in place when render() gets it.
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
    // The signal comes when the preview opens and again after a change of paper or orientation, so
    // render must be able to draw the whole job repeatedly. Capturing it by reference holds
    // because exec() returns before the caller's renderer goes away.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&render](QPrinter *p) { render(*p); });
    dialog.exec();
}

void QtInteraction::previewDocument(const QString &title, PagedDocument &document)
{
    ReportPreviewWindow window(title, document, dialogParent());
    window.exec();
}

std::optional<QList<int>> QtInteraction::pickRows(const PickRequest &request)
{
    return execPickDialog(request, dialogParent());
}

std::optional<int> QtInteraction::searchRow(const SearchRequest &request)
{
    SearchDialog dialog(request, dialogParent());
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // A row of request.model, not of the narrowed table. SearchDialog::accept() does not close
    // without a current row, so the value here is not -1.
    return dialog.currentRow();
}

} // namespace vcl
