#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <functional>
#include <string_view>
#include <vector>

// JSON-RPC error codes of the application server (docs/protocol.md).
namespace RpcError {
constexpr int ParseError = -32700;
constexpr int InvalidRequest = -32600;
constexpr int MethodNotFound = -32601;
constexpr int InvalidParams = -32602;
constexpr int InternalError = -32603;
constexpr int DatabaseFailure = -32000;
constexpr int Busy = -32001;
constexpr int RequestTooLarge = -32002;
constexpr int BadHttpRequest = -32003;
} // namespace RpcError

// A failure that becomes a JSON-RPC error: message goes to the client, detail only to the
// server's log (a driver's text, for one).
class RpcFailure : public std::exception
{
public:
    RpcFailure(int code, QString message, QString detail = QString())
        : m_code(code), m_message(std::move(message)), m_detail(std::move(detail))
    {
    }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QString &detail() const { return m_detail; }
    const char *what() const noexcept override { return "RpcFailure"; }

private:
    int m_code;
    QString m_message;
    QString m_detail;
};

// The texts a method is called with, as the request holds them (UTF-8, checked by the
// parser): a long one, a code list, is read in place and becomes a QString only where a
// method asks for one. Valid while the method runs.
class Arguments
{
public:
    Arguments() = default;
    explicit Arguments(std::vector<std::string_view> texts) : m_texts(std::move(texts)) {}

    qsizetype size() const { return qsizetype(m_texts.size()); }
    std::string_view utf8(qsizetype i) const { return m_texts.at(size_t(i)); }
    QString at(qsizetype i) const
    {
        const std::string_view t = utf8(i);
        return QString::fromUtf8(t.data(), qsizetype(t.size()));
    }
    QStringList mid(qsizetype from, qsizetype n) const
    {
        QStringList texts;
        for (qsizetype i = from; i < std::min(size(), from + n); ++i)
            texts.append(at(i));
        return texts;
    }

private:
    std::vector<std::string_view> m_texts;
};

// A by-reference value a method hands back: a new text, or the argument it was sent as,
// unchanged, which goes back from the request's own text (or as null to a client that
// asked for that) and is never converted.
struct ByReference
{
    ByReference(QString text) : text(std::move(text)) {}
    static ByReference unchanged(qsizetype argument)
    {
        ByReference value{QString()};
        value.argument = argument;
        return value;
    }

    QString text;
    qsizetype argument = -1; // the argument it equals, else -1
};

// What a method hands back: the reply that the client's CheckResultServ unwraps (JSON
// text), and the new values of its by-reference arguments in their order.
struct CallResult
{
    QByteArray reply;
    QList<ByReference> byReference;
};

// A server object published under a name, with methods called by name. Every argument is a
// text; a method runs on a worker thread and may be run by several at once.
class ServerObject
{
public:
    struct Method
    {
        QString name;
        int argumentCount;
        std::function<CallResult(const Arguments &arguments)> run;
    };

    ServerObject(QString name, QList<Method> methods)
        : m_name(std::move(name)), m_methods(std::move(methods))
    {
    }

    const QString &name() const { return m_name; }
    const Method *method(const QString &name) const
    {
        for (const Method &m : m_methods)
            if (m.name == name)
                return &m;
        return nullptr;
    }
    QStringList methodNames() const
    {
        QStringList names;
        for (const Method &m : m_methods)
            names.append(m.name);
        return names;
    }

private:
    QString m_name;
    QList<Method> m_methods;
};
