#pragma once

#include "platform/core/classes.h"
#include "platform/core/events.h"
#include "platform/vcl/vcl_global.h"

#include <QList>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <exception>
#include <memory>

class QMdiArea;
namespace vcl {
class FormSubWindow;
}

// A form of the suite. Its form definition sets "FormStyle" to "fsMDIChild" for a child of
// the main window, and may place it with "Left" and "Top"; "BorderStyle" "bsSingle" fixes
// its size. OnCreate, OnClose and OnDestroy are bound by name like every other event.
class SUITE_VCL_EXPORT TForm : public QWidget, public vcl::EventSource
{
    Q_OBJECT

public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &caption) { setWindowTitle(caption); }

    bool IsMdiChild() const;
    // Shows the form and brings it to the front.
    void Show();
    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);
    // Closes as the user would: OnClose decides what happens.
    void Close();
    // Frees the form once the running event is over: OnDestroy runs, then it is deleted.
    void Release();

    QMdiSubWindow *mdiSubWindow() const { return m_subWindow; }

    // Second phase of creation, run by TApplication::CreateForm once the object is whole:
    // binds the events by name and fires OnCreate. A failure leaves this function.
    void finishCreation();
    // Runs OnDestroy once; the form is deleted by the caller.
    void fireDestroy();

    TNotifyEvent OnCreate{this, "OnCreate"};
    TCloseEvent OnClose{this, "OnClose"};
    TNotifyEvent OnDestroy{this, "OnDestroy"};

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class vcl::FormSubWindow;
    void placeInMdiArea();
    void destroyNow();

    QPointer<QMdiSubWindow> m_subWindow;
    bool m_destroyFired = false;
    bool m_releasing = false;
};

// The multi-document main window of the suite; the host adds its menus.
class SUITE_VCL_EXPORT TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    QMdiArea *mdiArea() const { return m_mdiArea; }

private:
    QMdiArea *m_mdiArea;
};

// The application object: it owns the forms it creates and shows failures to the user.
class SUITE_VCL_EXPORT TApplication : public QObject
{
    Q_OBJECT

public:
    explicit TApplication(QObject *parent = nullptr);
    ~TApplication() override;

    // Constructs a form (its form definitions load with it), stores it in reference, then
    // binds its events and runs OnCreate. On failure the form runs OnDestroy and is freed,
    // reference is cleared and the failure goes on to the caller.
    template <class T> void CreateForm(T *&reference)
    {
        std::unique_ptr<T> form(new T(nullptr));
        reference = form.get();
        adopt(form.get());
        try {
            form->finishCreation();
        } catch (...) {
            // as a destructor would: the half-made form still gets its OnDestroy
            reference = nullptr;
            form->fireDestroy();
            throw;
        }
        form.release();
    }

    // The main window; one is made on first use when the host set none.
    TMainForm *MainForm();
    void SetMainForm(TMainForm *mainForm);
    QMdiArea *mdiArea();

    // Shows a failure as the framework's error message; a silent failure shows nothing.
    void HandleException(const std::exception &failure);

    QList<TForm *> forms() const;
    // Frees every form still alive, each after its OnDestroy.
    void DestroyForms();

private:
    void adopt(TForm *form);

    QList<QPointer<TForm>> m_forms;
    QPointer<TMainForm> m_mainForm;
    std::unique_ptr<TMainForm> m_ownMainForm;
};

// The screen cursor of the application.
class SUITE_VCL_EXPORT TScreen
{
public:
    TCursor Cursor() const { return m_cursor; }
    void SetCursor(TCursor cursor);

private:
    TCursor m_cursor = TCursor::crDefault;
};

extern SUITE_VCL_EXPORT TApplication *Application;
extern SUITE_VCL_EXPORT TScreen *Screen;

namespace vcl {

// Form definitions of a derived form may repeat components of the base form's definition,
// marked with the dynamic property "inherited": each such placeholder hands its geometry,
// texts, fonts, colours, event bindings and its own new children to the base's component
// of the same name, then goes away. Call with the objects the form had before the derived
// definition was loaded.
SUITE_VCL_EXPORT QSet<QObject *> componentsOf(QObject *form);
SUITE_VCL_EXPORT void mergeInherited(QWidget *form, const QSet<QObject *> &before);

[[noreturn]] SUITE_VCL_EXPORT void throwMissingComponent(QObject *form, const char *name);

// The component of the form with that name and kind; throws Exception when the form
// definition lacks it.
template <class T> T *component(QObject *form, const char *name)
{
    T *found = form->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        throwMissingComponent(form, name);
    return found;
}

} // namespace vcl
