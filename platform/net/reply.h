#pragma once

#include "platform/db/clientdataset.h"
#include "platform/net/net_global.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// A method's reply as it came from the application server: {"ok": true, "packet": ...} or
// {"ok": false, "message": ...}, its packet already read into the form a client dataset
// loads (Consiste::CheckResultServ hands it over).
class SUITE_NET_EXPORT TReply
{
public:
    enum class Shape {
        NotUnderstood, // not an object with a boolean "ok"
        Failed,        // "ok": false
        NoPacket,      // "ok": true without a packet of fields and rows
        Packet,
    };

    TReply() = default;

    Shape shape() const { return m_shape; }
    // The server's message of a failed reply, when it sent one as a text.
    bool hasMessage() const { return m_hasMessage; }
    QString message() const { return m_message; }
    const TDataPacket &packet() const { return m_packet; }
    TDataPacket &&takePacket() { return std::move(m_packet); }

    // The packet of a successful reply. Any other reply raises the server's message, or
    // says what is wrong with it, when raise is true, and gives an empty packet otherwise.
    TDataPacket takeCheckedPacket(bool raise);
    static QString notUnderstoodText();
    static QString failedText();
    static QString noPacketText();

    // The reply as JSON, for code that reads it member by member.
    QJsonValue toJson() const;
    operator QJsonValue() const { return toJson(); }

private:
    friend struct TReplyReader;
    Shape m_shape = Shape::NotUnderstood;
    bool m_hasMessage = false;
    QString m_message;
    TDataPacket m_packet;
    QByteArray m_source; // the whole JSON-RPC response
};
