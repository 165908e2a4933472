/*
 * Connects component events to form handlers by name and decides where a handler's failure goes.
 * bindEventsByName reads the dynamic properties and has each binding resolve a method index, which
 * invoke later calls through Qt's meta-object system. A user's event runs under runGuarded, which
 * hands failures to the installed handler, while an event fired by code lets them through to its
 * caller. Where Qt's own code stands in between, SignalEdge::run keeps the failure until raise
 * throws it again.
 */
#include "platform/core/events.h"

#include "platform/core/sysutils.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QMetaObject>
#include <QTimer>

#include <utility>

namespace vcl {

namespace {

// Spellings that moc may record for the same parameter type.
QByteArray canonicalType(const QByteArray &type)
{
    static const QList<QPair<QByteArray, QByteArray>> aliases = {
        {"QObject*", "TObject*"},
        {"quint16&", "Word&"},
        {"ushort&", "Word&"},
        {"unsignedshort&", "Word&"},
        {"QFlags<TShiftStateFlag>", "TShiftState"},
    };
    // Blanks go first, so "unsigned short&" matches its alias and becomes "Word&". A type without
    // an alias is compared as it stands.
    QByteArray t = type;
    t.replace(' ', "");
    for (const auto &[from, to] : aliases)
        if (t == from)
            return to;
    return t;
}

QString describe(const QObject *o)
{
    const QString name = o->objectName();
    return name.isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : name;
}

} // namespace

namespace {
FailureHandler &failureHandler()
{
    // A function-local static is built on first use, so a handler can be installed during the
    // start of another unit.
    static FailureHandler handler;
    return handler;
}
} // namespace

FailureHandler setFailureHandler(FailureHandler handler)
{
    return std::exchange(failureHandler(), std::move(handler));
}

namespace {

DroppedFailureHandler &droppedFailureHandler()
{
    static DroppedFailureHandler handler;
    return handler;
}

} // namespace

DroppedFailureHandler setDroppedFailureHandler(DroppedFailureHandler handler)
{
    return std::exchange(droppedFailureHandler(), std::move(handler));
}

void failureDropped(const std::exception &failure)
{
    if (const DroppedFailureHandler &tell = droppedFailureHandler()) {
        // An Exception gives its own QString message; for other types what() is read as text in
        // the local 8-bit encoding.
        const auto *e = dynamic_cast<const Exception *>(&failure);
        tell(e ? e->Message() : QString::fromLocal8Bit(failure.what()));
    }
}

void showFailureLater(const QString &message)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // A zero timer fires when control is back in the event loop. The message is captured by value
    // because the caller's text may be gone by then, and app as context drops the call if the
    // application object is destroyed first.
    QTimer::singleShot(0, app, [message] {
        if (const FailureHandler &show = failureHandler())
            show(Exception(message));
    });
}

bool runGuarded(const std::function<void()> &fn)
{
    try {
        fn();
        // EAbort is caught ahead of std::exception, so it ends fn without a message but still
        // makes the result false.
        return true;
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        if (const FailureHandler &show = failureHandler())
            show(e);
    } catch (...) {
        if (const FailureHandler &show = failureHandler())
            show(Exception(QStringLiteral("Falha desconhecida.")));
    }
    return false;
}

namespace {
// Innermost open edge of this thread; m_outer links each edge to the one around it, which makes a
// stack. Edges must therefore close in reverse order of opening, as local variables do.
thread_local SignalEdge *t_edge = nullptr;
} // namespace

SignalEdge::SignalEdge() : m_outer(t_edge)
{
    t_edge = this;
}

SignalEdge::~SignalEdge()
{
    t_edge = m_outer;
}

void SignalEdge::raise()
{
    // The stored failure is taken out before it is thrown, so a second raise does not throw it
    // again. The destructor does not raise: a failure that nobody raises is lost with its edge.
    if (m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void SignalEdge::run(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (...) {
        if (t_edge) {
            // The first failure wins; later ones under the same edge are dropped.
            if (!t_edge->m_failure)
                t_edge->m_failure = std::current_exception();
            return;
        }
        // Throwing it again inside runGuarded gives it the same treatment as a user event's
        // failure, silent aborts included.
        runGuarded([failure = std::current_exception()] { std::rethrow_exception(failure); });
    }
}

EventBinding::EventBinding(EventSource *source, const char *name, QList<QByteArray> parameterTypes)
    : m_name(name), m_parameterTypes(std::move(parameterTypes))
{
    // The source keeps this object's address, so the binding must stay where it was built. The
    // source has to be constructed before its bindings.
    source->m_events.append(this);
}

void EventBinding::bind(QObject *target, const QByteArray &handler)
{
    const QMetaObject *mo = target->metaObject();
    // Methods of the most derived class come last, so a handler of the screen hides the
    // base screen's handler of the same name.
    for (int i = mo->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod m = mo->method(i);
        if (m.name() != handler)
            continue;
        const QList<QByteArray> types = m.parameterTypes();
        bool same = types.size() == m_parameterTypes.size();
        for (qsizetype k = 0; same && k < types.size(); ++k)
            same = canonicalType(types[k]) == m_parameterTypes[k];
        // The first method found by name decides. When its arguments differ the bind fails,
        // without trying an overload or a base class's handler further down.
        if (!same)
            throw Exception(QStringLiteral("Handler %1::%2 does not take the arguments of %3 (%4)")
                                .arg(describe(target), QString::fromLatin1(handler),
                                     QString::fromLatin1(m_name),
                                     QString::fromLatin1(m_parameterTypes.join(','))));
        // Written only after the checks, so a failed bind leaves the former binding in force.
        m_target = target;
        m_handler = handler;
        m_methodIndex = i;
        return;
    }
    throw Exception(
        QStringLiteral("Form %1 has no handler %2 for event %3")
            .arg(describe(target), QString::fromLatin1(handler), QString::fromLatin1(m_name)));
}

void EventBinding::unbind()
{
    m_target = nullptr;
    m_handler.clear();
    m_methodIndex = -1;
}

bool EventBinding::invoke(void **argv, Origin origin) const
{
    // A null target, from no binding or a destroyed form, counts as success. Target and index are
    // copied here, so the call does not read the binding again if the handler changes it.
    QObject *target = m_target;
    if (!target)
        return true;
    const int index = m_methodIndex;
    auto call = [target, index, argv] {
        QMetaObject::metacall(target, QMetaObject::InvokeMetaMethod, index, argv);
    };
    if (origin == Origin::Code) {
        call();
        return true;
    }
    return runGuarded(call);
}

EventSource::~EventSource() = default;

EventBinding *EventSource::event(const QByteArray &name) const
{
    for (EventBinding *e : m_events)
        if (e->name() == name)
            return e;
    return nullptr;
}

namespace {

bool looksLikeEvent(const QByteArray &property)
{
    return property.startsWith("On") || property.startsWith("Before") ||
           property.startsWith("After");
}

void bindOne(QObject *object, QObject *form)
{
    auto *source = dynamic_cast<EventSource *>(object);
    for (const QByteArray &property : object->dynamicPropertyNames()) {
        if (!looksLikeEvent(property))
            continue;
        // An event-like property on an object that is no EventSource fails just as an unknown
        // event does, so a misspelt name shows up at binding time.
        EventBinding *binding = source ? source->event(property) : nullptr;
        if (!binding)
            throw Exception(QStringLiteral("Component %1 has no event %2")
                                .arg(describe(object), QString::fromLatin1(property)));
        const QByteArray handler = object->property(property.constData()).toString().toLatin1();
        // An empty handler name removes a binding made earlier.
        if (handler.isEmpty())
            binding->unbind();
        else
            binding->bind(form, handler);
    }
}

} // namespace

void bindEventsByName(QObject *form)
{
    // The form's own events come first, then those of its descendants at any depth; the handlers
    // are looked up on the form in both cases.
    bindOne(form, form);
    const QList<QObject *> all = form->findChildren<QObject *>();
    for (QObject *child : all)
        bindOne(child, form);
}

} // namespace vcl
