#pragma once

#include "platform/db/dataset.h"
#include "platform/db/db_global.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

// A data packet (an application server's reply) read and checked, ready for a client
// dataset: its cells are read straight from the JSON text, with no JSON values built on the
// way.
//
// Packet: {"fields": [{"name": "CDFILIAL", "type": "string", "size": 4}, ...],
//          "rows": [["0001", ...], ...]}
// Types: string (the default), integer, float, boolean, date ("yyyy-MM-dd"), datetime (ISO
// text); a cell is a JSON value of its field's type or null.
class SUITE_DB_EXPORT TDataPacket
{
public:
    // No packet at all: loading it fails for want of the field list.
    TDataPacket();
    // The packet of a JSON text; a text that is not a well-formed packet gives one whose
    // loading fails saying what is wrong.
    static TDataPacket fromJson(QByteArrayView json);
    // The packet as JSON, for code that reads it member by member.
    QJsonObject toJsonObject() const;
    operator QJsonObject() const { return toJsonObject(); }

    bool isValid() const { return m_fieldFailure.isEmpty() && m_rowFailure.isEmpty(); }
    int rowCount() const;

private:
    friend class TClientDataSet;
    friend struct TDataPacketReader;
    TDataRows m_rows;
    // What is wrong, without the name of the dataset: with the fields, or with a row (told
    // only once the declared fields are found in the packet).
    QString m_fieldFailure;
    QString m_rowFailure;
    // The JSON text it was read from: the packet itself, or a response holding it.
    QByteArray m_source;
    bool m_inResponse = false;
    QJsonObject m_object; // the packet itself, when it was built as JSON values
};

// A dataset loaded from a data packet. Declared persistent fields must all come in the
// packet; a client dataset without declared fields takes the packet's fields.
class SUITE_DB_EXPORT TClientDataSet : public TDataSet
{
    Q_OBJECT

public:
    explicit TClientDataSet(QObject *owner = nullptr);

    // Opens on the packet's rows, first row current, replacing what the dataset held. A
    // malformed packet, or one lacking a declared field or giving it another type, is
    // refused with an Exception naming the fault; the dataset then keeps what it held.
    void SetData(const TDataPacket &packet);
    void SetData(TDataPacket &&packet);
    void SetData(const QJsonObject &packet);
    // Opens empty, with the declared fields; throws Exception when none is declared.
    void CreateDataSet();

protected:
    // A client dataset has no provider: it opens through SetData or CreateDataSet only.
    TDataRows OpenCursor() override;

private:
    // Throws what keeps the packet from loading here.
    void checkPacket(const TDataPacket &packet) const;
};
