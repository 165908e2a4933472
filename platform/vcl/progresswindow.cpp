/*
 * Shows a running report's row and page counts, which the caller pushes in through setProgress.
 * Cancelling is only a request: it emits a signal and changes the button, while the run's owner
 * decides when to end.
 */
#include "platform/vcl/progresswindow.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

ReportProgressWindow::ReportProgressWindow(const QString &caption, QWidget *parent)
    : QDialog(parent), m_text(new QLabel(this)),
      m_cancel(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("ReportProgressWindow"));
    setWindowTitle(caption);
    setModal(false);
    auto *bar = new QProgressBar(this);
    // An empty range makes Qt show a busy animation, as no total is known.
    bar->setRange(0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(bar);
    layout->addWidget(m_cancel, 0, Qt::AlignRight);
    m_cancel->setObjectName(QStringLiteral("btnCancelar"));
    connect(m_cancel, &QPushButton::clicked, this, &ReportProgressWindow::reject);
    // Fills the label before sizeHint() is read, so the height allows for its text.
    setProgress(0, 0);
    resize(320, sizeHint().height());
}

void ReportProgressWindow::setProgress(qint64 rows, int pages)
{
    // Fixed locale: 1053 reads "1.053" on any machine.
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    QString text = QStringLiteral("Registros lidos: %1").arg(brazil.toString(rows));
    if (pages > 0)
        text += QStringLiteral("\nPáginas prontas: %1").arg(brazil.toString(pages));
    m_text->setText(text);
}

// Esc and the title bar's close button also arrive here through QDialog, so close() won't hide a
// visible window.
void ReportProgressWindow::reject()
{
    // Stays open until the run has stopped; the caller closes it.
    m_cancel->setEnabled(false);
    m_cancel->setText(QStringLiteral("Cancelando..."));
    Q_EMIT cancelRequested();
}
