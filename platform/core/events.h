#pragma once

#include "platform/core/classes.h"
#include "platform/core/core_global.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <exception>
#include <functional>

class TParams;

namespace vcl {

// Where an event comes from. A user action (a click, a key, the focus leaving) runs its
// handler behind the guard; an event fired by code (a setter, the creation sequence, the
// report machinery) lets a failure travel back to that code, as a call would.
enum class Origin { User, Code };

// Shows a failure that ended a user's event; the application object installs one. Returns
// the handler it replaces.
using FailureHandler = std::function<void(const std::exception &)>;
SUITE_CORE_EXPORT FailureHandler setFailureHandler(FailureHandler handler);

// A failure its code drops on purpose and shows nobody (a screen's start-up load): by default
// nothing happens; an unattended run installs a handler that tells it as a warning. Returns
// the handler it replaces.
using DroppedFailureHandler = std::function<void(const QString &message)>;
SUITE_CORE_EXPORT DroppedFailureHandler setDroppedFailureHandler(DroppedFailureHandler handler);
SUITE_CORE_EXPORT void failureDropped(const std::exception &failure);

// Shows a failure through the failure handler once the running event is over: for code
// that Qt calls from inside its event handling, where no failure may pass.
SUITE_CORE_EXPORT void showFailureLater(const QString &message);

// Runs fn; a silent failure ends it quietly, any other is shown once by the failure handler.
// Returns false when fn failed.
SUITE_CORE_EXPORT bool runGuarded(const std::function<void()> &fn);

// An exception must never travel through Qt's code (Qt calls that undefined). A handler
// that runs inside a Qt signal goes through SignalEdge::run: its failure is kept by the
// innermost open SignalEdge, which the code that called Qt raises again once Qt has returned
// (a setter's text change fails the setter, as it would without Qt in between); with no
// edge open, the failure is shown as a user event's would be.
class SUITE_CORE_EXPORT SignalEdge
{
public:
    SignalEdge();
    ~SignalEdge();
    SignalEdge(const SignalEdge &) = delete;
    SignalEdge &operator=(const SignalEdge &) = delete;

    // Raises the first failure kept since the edge was opened, if any.
    void raise();

    // Runs fn from inside a Qt signal.
    static void run(const std::function<void()> &fn);

private:
    SignalEdge *m_outer;
    std::exception_ptr m_failure;
};

class EventSource;

// One event of a component and the handler that a form definition bound to it by name.
class SUITE_CORE_EXPORT EventBinding
{
public:
    EventBinding(EventSource *source, const char *name, QList<QByteArray> parameterTypes);
    EventBinding(const EventBinding &) = delete;
    EventBinding &operator=(const EventBinding &) = delete;

    const QByteArray &name() const { return m_name; }
    const QList<QByteArray> &parameterTypes() const { return m_parameterTypes; }
    bool isBound() const { return m_target && m_methodIndex >= 0; }
    QByteArray handlerName() const { return m_handler; }
    QObject *target() const { return m_target; }

    // Resolves handler on target's most derived class; throws Exception when there is no
    // handler of that name or it takes other arguments than the event passes.
    void bind(QObject *target, const QByteArray &handler);
    void unbind();

protected:
    // argv[0] is the (unused) return slot, argv[1..] point at the arguments.
    // Returns false when the handler failed behind the guard.
    bool invoke(void **argv, Origin origin) const;

private:
    QByteArray m_name;
    QList<QByteArray> m_parameterTypes;
    QPointer<QObject> m_target;
    QByteArray m_handler;
    int m_methodIndex = -1;
};

template <typename T> struct EventArg;
template <> struct EventArg<TObject *>
{
    static QByteArray name() { return "TObject*"; }
};
template <> struct EventArg<TCloseAction &>
{
    static QByteArray name() { return "TCloseAction&"; }
};
template <> struct EventArg<Word &>
{
    static QByteArray name() { return "Word&"; }
};
template <> struct EventArg<TShiftState>
{
    static QByteArray name() { return "TShiftState"; }
};
template <> struct EventArg<bool &>
{
    static QByteArray name() { return "bool&"; }
};
template <> struct EventArg<TParams *>
{
    static QByteArray name() { return "TParams*"; }
};

template <typename... Args> class TEvent : public EventBinding
{
public:
    TEvent(EventSource *source, const char *name)
        : EventBinding(source, name, {EventArg<Args>::name()...})
    {
    }

    // Runs the bound handler, if any. Returns false when it failed behind the guard.
    bool fire(Origin origin, Args... args) const
    {
        if (!isBound())
            return true;
        void *argv[] = {nullptr, const_cast<void *>(static_cast<const void *>(&args))...};
        return invoke(argv, origin);
    }
};

// A component whose events a form definition can bind by name: a dynamic property named
// after the event ("OnClick") holds the handler's name ("rbtListaRegiaoClick").
class SUITE_CORE_EXPORT EventSource
{
public:
    virtual ~EventSource();
    const QList<EventBinding *> &events() const { return m_events; }
    EventBinding *event(const QByteArray &name) const;

private:
    friend class EventBinding;
    QList<EventBinding *> m_events;
};

// Binds every event named in the dynamic properties of form and of all its descendants to
// the form's handlers. Throws Exception for an unknown event or handler.
SUITE_CORE_EXPORT void bindEventsByName(QObject *form);

} // namespace vcl

using TNotifyEvent = vcl::TEvent<TObject *>;
using TCloseEvent = vcl::TEvent<TObject *, TCloseAction &>;
using TKeyEvent = vcl::TEvent<TObject *, Word &, TShiftState>;
using TFlagEvent = vcl::TEvent<TObject *, bool &>;
