/*
 * Gives forms their life cycle, from creation through MDI placement and closing to destruction,
 * and holds the application and screen objects they share. A child form sits in a frame of its
 * own, and either can go first: the frame clears the form's pointer, and the form schedules the
 * frame's deletion. Release() defers destruction to the event loop, while DestroyForms() deletes
 * at once. The merge functions at the end fold the placeholders of an inherited form definition
 * into the controls that already exist. Placing a child form needs Application to be set.
 */
#include "platform/vcl/forms.h"

#include "platform/core/sysutils.h"
#include "platform/vcl/interaction.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

TApplication *Application = nullptr;

namespace {
TScreen screenInstance;
}
TScreen *Screen = &screenInstance;

namespace vcl {

// The frame of a child form in the main window. It tells the form when it goes first, so
// a form deleted on its own can take its frame with it.
class FormSubWindow : public QMdiSubWindow
{
public:
    using QMdiSubWindow::QMdiSubWindow;
    ~FormSubWindow() override
    {
        // The form is still whole here, since Qt deletes the frame's children after this body;
        // with the pointer cleared, the form's destructor does not schedule the frame's deletion
        // again.
        if (auto *form = qobject_cast<TForm *>(widget()))
            form->m_subWindow = nullptr;
    }
};

} // namespace vcl

TForm::TForm(QWidget *parent) : QWidget(parent) {}

TForm::~TForm()
{
    if (m_subWindow)
        m_subWindow->deleteLater();
}

bool TForm::IsMdiChild() const
{
    return property("FormStyle").toString() == QLatin1String("fsMDIChild");
}

void TForm::placeInMdiArea()
{
    QMdiArea *area = Application->mdiArea();
    const bool fixed = property("BorderStyle").toString() == QLatin1String("bsSingle");
    Qt::WindowFlags flags = Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
    if (fixed)
        flags |= Qt::MSWindowsFixedSizeDialogHint;
    auto *frame = new vcl::FormSubWindow(nullptr, flags);
    frame->setWidget(this);
    m_subWindow = frame;
    area->addSubWindow(frame);
    // Closing the frame must not delete the form in it; that is left to Release().
    m_subWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    m_subWindow->setWindowIcon(windowIcon());
    if (fixed) {
        // The form is fixed first and the frame then fitted around it, so the frame freezes at the
        // size that holds the form.
        setFixedSize(size());
        m_subWindow->setOption(QMdiSubWindow::RubberBandResize, false);
        m_subWindow->adjustSize();
        m_subWindow->setFixedSize(m_subWindow->size());
    }
    const QVariant left = property("Left");
    const QVariant top = property("Top");
    if (left.isValid() && top.isValid())
        m_subWindow->move(left.toInt(), top.toInt());
}

void TForm::Show()
{
    if (!IsMdiChild()) {
        show();
        raise();
        activateWindow();
        return;
    }
    if (!m_subWindow)
        placeInMdiArea();
    m_subWindow->show();
    m_subWindow->raise();
    Application->mdiArea()->setActiveSubWindow(m_subWindow);
}

TWindowState TForm::WindowState() const
{
    const Qt::WindowStates s = m_subWindow ? m_subWindow->windowState() : windowState();
    if (s & Qt::WindowMinimized)
        return TWindowState::wsMinimized;
    if (s & Qt::WindowMaximized)
        return TWindowState::wsMaximized;
    return TWindowState::wsNormal;
}

void TForm::SetWindowState(TWindowState state)
{
    QWidget *w = m_subWindow ? static_cast<QWidget *>(m_subWindow) : this;
    switch (state) {
    case TWindowState::wsNormal: w->showNormal(); break;
    case TWindowState::wsMinimized: w->showMinimized(); break;
    case TWindowState::wsMaximized: w->showMaximized(); break;
    }
}

void TForm::Close()
{
    // Closing the frame closes the form inside it, so both ways reach closeEvent().
    if (m_subWindow)
        m_subWindow->close();
    else
        close();
}

void TForm::closeEvent(QCloseEvent *event)
{
    // A form being released has had its answer: OnClose is not asked again.
    if (m_releasing) {
        event->accept();
        return;
    }
    // The handler may change action, which starts as minimize for a child form and hide for
    // others; when fire() returns false the form stays open.
    TCloseAction action = IsMdiChild() ? TCloseAction::caMinimize : TCloseAction::caHide;
    if (!OnClose.fire(vcl::Origin::User, this, action))
        action = TCloseAction::caNone;
    switch (action) {
    case TCloseAction::caNone: event->ignore(); break;
    case TCloseAction::caHide: event->accept(); break;
    case TCloseAction::caMinimize:
        event->ignore();
        SetWindowState(TWindowState::wsMinimized);
        break;
    case TCloseAction::caFree:
        event->accept();
        Release();
        break;
    }
}

void TForm::Release()
{
    if (m_releasing)
        return;
    m_releasing = true;
    // Not now: the event that asked for it may still be running on this form.
    QTimer::singleShot(0, this, [this] { destroyNow(); });
}

void TForm::fireDestroy()
{
    // Both destroyNow() and DestroyForms() come here, and a released form may still be listed when
    // the second runs; OnDestroy still fires once.
    if (m_destroyFired)
        return;
    m_destroyFired = true;
    OnDestroy.fire(vcl::Origin::User, this);
}

void TForm::destroyNow()
{
    fireDestroy();
    if (m_subWindow)
        m_subWindow->deleteLater(); // takes this form with it
    else
        deleteLater();
}

void TForm::finishCreation()
{
    // Events are bound before OnCreate fires, so a handler bound by name hears it; a child form is
    // shown last, after its handler has set it up.
    vcl::bindEventsByName(this);
    OnCreate.fire(vcl::Origin::Code, this);
    if (IsMdiChild())
        Show(); // a child of the main window is visible from its creation
}

TMainForm::TMainForm(QWidget *parent) : QMainWindow(parent), m_mdiArea(new QMdiArea(this))
{
    setCentralWidget(m_mdiArea);
    resize(1024, 768);
}

TApplication::TApplication(QObject *parent) : QObject(parent)
{
    Application = this;
    vcl::setFailureHandler([this](const std::exception &failure) { HandleException(failure); });
}

TApplication::~TApplication()
{
    // The forms' frames live in the main window's area, so the forms go first.
    DestroyForms();
    m_ownMainForm.reset();
    if (Application == this) {
        Application = nullptr;
        vcl::setFailureHandler({});
    }
}

// Makes a plain main window on first use when none was set, and owns it; one given to
// SetMainForm() is not owned.
TMainForm *TApplication::MainForm()
{
    if (!m_mainForm) {
        m_ownMainForm = std::make_unique<TMainForm>();
        m_mainForm = m_ownMainForm.get();
    }
    return m_mainForm;
}

void TApplication::SetMainForm(TMainForm *mainForm)
{
    m_mainForm = mainForm;
}

QMdiArea *TApplication::mdiArea()
{
    return MainForm()->mdiArea();
}

void TApplication::HandleException(const std::exception &failure)
{
    if (dynamic_cast<const EAbort *>(&failure))
        return;
    QString text;
    if (auto *e = dynamic_cast<const Exception *>(&failure))
        text = e->Message();
    else
        text = QString::fromUtf8(failure.what());
    vcl::interaction().showError(text);
}

void TApplication::adopt(TForm *form)
{
    // Entries of deleted forms turn null by themselves; they are swept out here, so the list does
    // not keep growing.
    m_forms.removeAll(nullptr);
    m_forms.append(form);
}

QList<TForm *> TApplication::forms() const
{
    QList<TForm *> alive;
    for (const QPointer<TForm> &f : m_forms)
        if (f)
            alive.append(f);
    return alive;
}

void TApplication::DestroyForms()
{
    const QList<TForm *> alive = forms();
    for (TForm *f : alive) {
        // OnDestroy may delete its own form; the guard then turns null and the form is skipped.
        // Otherwise deleting the frame takes the form with it.
        QPointer<TForm> guard(f);
        f->fireDestroy();
        if (!guard)
            continue;
        if (QMdiSubWindow *sub = f->mdiSubWindow())
            delete sub;
        else
            delete f;
    }
    m_forms.clear();
}

void TScreen::SetCursor(TCursor cursor)
{
    // Override cursors stack in Qt. Setting crHourGlass twice in a row pushes only one, so a
    // single change back restores the former cursor.
    if (cursor == m_cursor)
        return;
    // Without a QApplication there is no cursor to change; the value is only remembered.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        m_cursor = cursor;
        return;
    }
    if (cursor == TCursor::crHourGlass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    m_cursor = cursor;
}

namespace vcl {

// Taken before a derived definition adds its widgets, this set is how mergeInherited() tells the
// originals from the placeholders that share their names.
QSet<QObject *> componentsOf(QObject *form)
{
    const QList<QObject *> all = form->findChildren<QObject *>();
    return QSet<QObject *>(all.begin(), all.end());
}

namespace {

QWidget *findOriginal(QWidget *form, const QSet<QObject *> &before, const QString &name)
{
    const QList<QWidget *> candidates = form->findChildren<QWidget *>(name);
    for (QWidget *w : candidates)
        if (before.contains(w))
            return w;
    return nullptr;
}

// Moves onto the original what the placeholder sets itself; a font, palette, tooltip or text it
// leaves unset keeps the original's value, while the geometry is taken in each case.
void handOver(QWidget *form, QWidget *placeholder, QWidget *original, const QSet<QObject *> &before)
{
    original->setGeometry(placeholder->geometry());
    if (placeholder->testAttribute(Qt::WA_SetFont))
        original->setFont(placeholder->font());
    if (placeholder->testAttribute(Qt::WA_SetPalette))
        original->setPalette(placeholder->palette());
    if (!placeholder->toolTip().isEmpty())
        original->setToolTip(placeholder->toolTip());
    for (const char *textProperty : {"text", "title"}) {
        const QVariant v = placeholder->property(textProperty);
        if (v.isValid() && !v.toString().isEmpty())
            original->setProperty(textProperty, v);
    }
    for (const QByteArray &name : placeholder->dynamicPropertyNames())
        if (name != "inherited")
            original->setProperty(name.constData(), placeholder->property(name.constData()));

    const QList<QWidget *> children =
        placeholder->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        // A nested placeholder is merged in turn and stays where it is, to be deleted with its
        // parent; a new control moves to the original, or it would be deleted too.
        if (child->property("inherited").toBool()) {
            QWidget *inner = findOriginal(form, before, child->objectName());
            if (!inner)
                throwMissingComponent(form, child->objectName().toLatin1().constData());
            handOver(form, child, inner, before);
        } else {
            // setParent() moves the widget to 0, 0 and hides it, so its place is restored and it
            // is shown again.
            const QRect g = child->geometry();
            child->setParent(original);
            child->setGeometry(g);
            child->show();
        }
    }
}

} // namespace

void mergeInherited(QWidget *form, const QSet<QObject *> &before)
{
    QList<QWidget *> placeholders;
    const QList<QWidget *> all = form->findChildren<QWidget *>();
    for (QWidget *w : all)
        if (!before.contains(w) && w->property("inherited").toBool())
            placeholders.append(w);
    QList<QWidget *> outermost;
    for (QWidget *w : placeholders) {
        bool nested = false;
        // Only the outermost placeholders are listed: for a panel holding an edit, both inherited,
        // handOver() reaches the edit through the panel.
        for (QWidget *p = w->parentWidget(); p && p != form; p = p->parentWidget())
            nested = nested || placeholders.contains(p);
        if (!nested)
            outermost.append(w);
    }
    for (QWidget *w : outermost) {
        QWidget *original = findOriginal(form, before, w->objectName());
        if (!original)
            throwMissingComponent(form, w->objectName().toLatin1().constData());
        handOver(form, w, original, before);
    }
    // Deleted last, since deleting a placeholder takes along whatever is still inside it.
    for (QWidget *w : outermost)
        delete w;
}

void throwMissingComponent(QObject *form, const char *name)
{
    throw Exception(
        QStringLiteral("The form definition of %1 has no component %2")
            .arg(QString::fromLatin1(form->metaObject()->className()), QString::fromLatin1(name)));
}

} // namespace vcl
