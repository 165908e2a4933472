#pragma once

#include "serverobject.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <memory>

// Turns one JSON-RPC 2.0 request body into its answer: checks the request, finds the
// server object and the method by name, checks the arguments and runs the method. Safe to
// call from several worker threads at once.
class Dispatcher
{
public:
    // Deeper requests are refused before parsing; a valid request is two levels deep.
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
    };
    Answer handle(const QByteArray &body) const;

    // A JSON-RPC error response without an id, for failures found before the body is read.
    static QByteArray errorBody(int code, const QString &message);

private:
    CallResult handshake(const QJsonValue &params) const;
    CallResult call(const QString &method, const QJsonValue &params) const;

    QList<std::shared_ptr<const ServerObject>> m_objects;
};
