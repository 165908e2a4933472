/*
 * Runs a report's work on a worker thread while a nested event loop keeps the screen's events
 * going. The worker publishes its counts through atomics and sets m_done last; wait() polls them
 * every 50 ms, opens the progress window for a run that takes long, and hands back the result or
 * rethrows the failure. m_result and m_failure are plain fields, so they may be read only after
 * m_done is true. Cancelling just raises a flag: the run ends when the work notices it.
 */
#include "platform/reportui/reportrun.h"

#include "platform/core/sysutils.h"
#include "platform/vcl/progresswindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

// Keeps the user's hands off a screen whose report is running, without disabling it (that
// would move the focus and run the focused edit's exit check): its input events are
// swallowed, and closing it cancels the run instead.
class ScreenGuard : public QObject
{
public:
    ScreenGuard(QWidget *screen, std::function<void()> onClose)
        : m_screen(screen), m_onClose(std::move(onClose))
    {
        qApp->installEventFilter(this);
    }
    ~ScreenGuard() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_screen || !watched->isWidgetType())
            return false;
        auto *w = static_cast<QWidget *>(watched);
        // A form in an MDI area is closed through the frame around it, so the frame and what it
        // holds are guarded; a screen outside one is its own frame.
        QWidget *frame =
            m_screen->parentWidget() && m_screen->parentWidget()->inherits("QMdiSubWindow")
                ? m_screen->parentWidget()
                : m_screen.data();
        if (w != frame && !frame->isAncestorOf(w))
            return false;
        switch (event->type()) {
        case QEvent::Close:
            // Ignoring the close keeps the window open; the run is only asked to stop, and the
            // guard holds until wait() drops it.
            event->ignore();
            m_onClose();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride: return true;
        default: return false;
        }
    }

private:
    QPointer<QWidget> m_screen;
    std::function<void()> m_onClose;
};

} // namespace

ReportRun::ReportRun(Work work) : m_work(std::move(work)) {}

ReportRun::~ReportRun()
{
    // The worker writes to this object's fields, so the thread has to end before they go; this
    // blocks until the work notices the flag.
    if (m_thread) {
        m_cancel.store(true);
        m_thread->wait();
        delete m_thread;
    }
}

int ReportRun::progressDelayMs()
{
    return 300;
}

void ReportRun::start()
{
    m_thread = QThread::create([this] {
        try {
            m_result = m_work(
                [this](const ReportProgress &p) {
                    // Zero counts are left out so they do not erase earlier ones: 500 rows and 0
                    // pages, then 0 rows and 3 pages, gives 500 and 3.
                    if (p.rows > 0)
                        m_rows.store(p.rows);
                    if (p.pages > 0)
                        m_pages.store(p.pages);
                },
                m_cancel);
        } catch (...) {
            // An exception leaving the thread's function would end the program; it is kept for
            // wait() to rethrow on the caller's thread.
            m_failure = std::current_exception();
        }
        m_done.store(true);
    });
    m_thread->setObjectName(QStringLiteral("report-run"));
    m_thread->start();
}

QString ReportRun::failureText() const
{
    if (!m_done.load() || !m_failure)
        return QString();
    try {
        std::rethrow_exception(m_failure);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("O relatório falhou");
    }
}

bool ReportRun::wait(QWidget *over, const QString &caption, const std::function<bool()> &until)
{
    std::unique_ptr<ScreenGuard> guard;
    if (over)
        guard = std::make_unique<ScreenGuard>(over, [this] { cancel(); });

    QEventLoop loop;
    std::unique_ptr<ReportProgressWindow> window;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setInterval(50);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (m_done.load() || (until && until())) {
            loop.quit();
            return;
        }
        if (!window && clock.elapsed() >= progressDelayMs()) {
            window = std::make_unique<ReportProgressWindow>(caption, QApplication::activeWindow());
            QObject::connect(window.get(), &ReportProgressWindow::cancelRequested, &loop,
                             [this] { cancel(); });
            window->show();
        }
        if (window)
            window->setProgress(m_rows.load(), m_pages.load());
    });
    tick.start();
    // Asked once before the loop, so a run already over does not wait for a tick.
    if (!m_done.load() && !(until && until()))
        loop.exec();
    tick.stop();
    window.reset();

    guard.reset();

    // The wait ended with the work still going, as when until() held: true means not cancelled,
    // and there is no result yet.
    if (!m_done.load())
        return !m_cancel.load();
    m_thread->wait();
    if (m_failure)
        std::rethrow_exception(m_failure);
    return m_result;
}

bool ReportRun::run(QWidget *over, const QString &caption, Work work)
{
    ReportRun run(std::move(work));
    run.start();
    return run.wait(over, caption);
}
