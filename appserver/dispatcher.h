#pragma once

#include "serverobject.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// Turns one JSON-RPC 2.0 request body into its answer: checks the request, finds the
// server object and the method by name, checks the arguments and runs the method. Safe to
// call from several worker threads at once. The body is read by a strict parser (RFC 8259,
// UTF-8 checked), and the answer is written as JSON text directly.
class Dispatcher
{
public:
    // Deeper requests are refused; a valid request is two levels deep.
    static constexpr int MaxNesting = 32;
    // The handshake a client sends on connecting: is this server object published here?
    static constexpr char Handshake[] = "rpc.handshake";

    void publish(std::unique_ptr<ServerObject> object);

    struct Answer
    {
        QByteArray body; // empty for a notification
        QString method;  // as requested, for the log; empty when unreadable
        QString outcome; // "ok" or "error <code>", for the log
        QString detail;  // for the log only: a driver's text, say
        int code = 0;    // the JSON-RPC error code; 0 when answered
    };
    Answer handle(QByteArrayView body) const;

    // The full names of every published method (object, dot, method), the handshake first.
    QStringList methods() const;

    // A JSON-RPC error response without an id, for failures found before the body is read.
    static QByteArray errorBody(int code, const QString &message);

private:
    // params: every argument as a text; notText: the first that was not one, else -1.
    CallResult handshake(const Arguments &params, qsizetype notText) const;
    CallResult call(const QString &method, const Arguments &params, qsizetype notText) const;

    QList<std::shared_ptr<const ServerObject>> m_objects;
};
