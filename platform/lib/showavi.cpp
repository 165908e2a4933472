/*
 * Shows a small window with a turning wheel over a form while work goes on. One window at most is
 * current: ActiveShowAvi takes down the former before showing its own, and DeactiveShowAvi does
 * nothing when none is up. The shared pointer tells whether one is showing, while the counter only
 * ever grows.
 */
#include "platform/lib/showavi.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

class BusyWindow : public QWidget
{
public:
    BusyWindow(QWidget *over, TShowAvi kind)
        // a tool tip's kind of window: on top, and never takes the keyboard from the form
        : QWidget(over, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
          m_kind(kind)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(220, 70);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_step = (m_step + 1) % 12;
            update();
        });
        // Timer ticks need the event loop, so the wheel stands still while a long call blocks the
        // thread.
        m_timer.start();
        if (over) {
            const QPoint centre = over->mapToGlobal(over->rect().center());
            move(centre - rect().center());
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), palette().window());
        p.setPen(palette().mid().color());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const QPointF centre(35, height() / 2.0);
        for (int i = 0; i < 12; ++i) {
            QColor c = palette().highlight().color();
            // Adding 12 keeps the remainder from going negative. At step 3, spoke 3 is the
            // faintest at 0.15 and spoke 2 the strongest at 1.0; each tick moves the pattern on by
            // 30 degrees, a full turn in 12 x 80 = 960 ms.
            c.setAlphaF(0.15 + 0.85 * ((i - m_step + 12) % 12) / 11.0);
            p.save();
            p.translate(centre);
            p.rotate(i * 30.0);
            p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -10), QPointF(0, -18));
            p.restore();
        }
        p.setPen(palette().windowText().color());
        const QString text = m_kind == TShowAvi::Print ? QStringLiteral("Imprimindo...")
                                                       : QStringLiteral("Aguarde...");
        p.drawText(QRect(65, 0, width() - 70, height()), Qt::AlignVCenter, text);
    }

private:
    TShowAvi m_kind;
    QTimer m_timer;
    int m_step = 0;
};

// A form deletes its busy window along with its other children; the QPointer then turns null, so
// no dangling pointer is left for DeactiveShowAvi.
QPointer<BusyWindow> &current()
{
    static QPointer<BusyWindow> window;
    return window;
}

int shown = 0;

} // namespace

namespace Showavi {

void ActiveShowAvi(QWidget *form, TShowAvi kind)
{
    DeactiveShowAvi();
    // Counted before the application check, so a program without widgets still sees ShownCount
    // rise while IsActive stays false.
    ++shown;
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *w = new BusyWindow(form, kind);
    current() = w;
    w->show();
}

void ActiveShowAvi(QWidget *form, int kind)
{
    // Any number other than that of Print shows the waiting text.
    ActiveShowAvi(form, static_cast<TShowAvi>(kind));
}

void DeactiveShowAvi()
{
    if (BusyWindow *w = current()) {
        // Cleared at once so that IsActive is false on return; the window itself is deleted later,
        // from the event loop, which allows a call made while one of its events is being handled.
        current() = nullptr;
        w->hide();
        w->deleteLater();
    }
}

bool IsActive()
{
    return !current().isNull();
}

int ShownCount()
{
    return shown;
}

} // namespace Showavi
