#pragma once

#include "platform/vcl/vcl_global.h"

#include <QDialog>

class QLabel;
class QPushButton;

// The window of a report run: what is done so far and "Cancelar". It stays non-modal, so
// the rest of the desktop keeps working.
class SUITE_VCL_EXPORT ReportProgressWindow : public QDialog
{
    Q_OBJECT

public:
    explicit ReportProgressWindow(const QString &caption, QWidget *parent = nullptr);

    void setProgress(qint64 rows, int pages);
    QPushButton *cancelButton() const { return m_cancel; }

Q_SIGNALS:
    void cancelRequested();

protected:
    void reject() override;

private:
    QLabel *m_text;
    QPushButton *m_cancel;
};
