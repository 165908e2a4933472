#pragma once

#include "platform/report/reportengine.h"
#include "platform/reportui/reportui_global.h"

#include <QPointer>
#include <QString>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>

class QThread;
class QWidget;

// A report's work on a thread of its own, so that the screen's thread only shows progress
// and takes "Cancelar". The work opens its own database connection there.
class SUITE_REPORTUI_EXPORT ReportRun
{
public:
    // Returns false when cancelled; throws Exception on failure.
    using Work =
        std::function<bool(const ReportEngine::ProgressFn &, const std::atomic_bool &cancel)>;

    explicit ReportRun(Work work);
    // Cancels a run still going and waits for its thread.
    ~ReportRun();

    void start();
    // Keeps the screen's events going until the run ends or until() holds, with the
    // progress window after a moment (its "Cancelar" cancels the run). The window under
    // over takes no input meanwhile and cannot be closed. Returns false when the run was
    // cancelled; rethrows the run's failure.
    bool wait(QWidget *over, const QString &caption, const std::function<bool()> &until = {});

    void cancel() { m_cancel.store(true); }
    bool isFinished() const { return m_done.load(); }
    // After the end: the failure's text, empty when there was none.
    QString failureText() const;
    ReportProgress progress() const { return {m_rows.load(), m_pages.load()}; }

    // start() and wait() in one.
    static bool run(QWidget *over, const QString &caption, Work work);

    // How long a run goes before its progress window shows.
    static int progressDelayMs();

private:
    Work m_work;
    QThread *m_thread = nullptr;
    std::atomic_bool m_cancel{false};
    std::atomic_bool m_done{false};
    std::atomic<qint64> m_rows{0};
    std::atomic<int> m_pages{0};
    bool m_result = false;
    std::exception_ptr m_failure;
};
