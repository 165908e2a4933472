#pragma once

#include "platform/db/dataset.h"
#include "platform/platform_global.h"

#include <QJsonObject>

// A dataset loaded from a data packet (an application server's reply). Declared persistent
// fields must all come in the packet; a client dataset without declared fields takes the
// packet's fields.
//
// Packet: {"fields": [{"name": "CDFILIAL", "type": "string", "size": 4}, ...],
//          "rows": [["0001", ...], ...]}
// Types: string (the default), integer, float, boolean, date ("yyyy-MM-dd"), datetime (ISO
// text); a cell is a JSON value of its field's type or null.
class SUITE_PLATFORM_EXPORT TClientDataSet : public TDataSet
{
    Q_OBJECT

public:
    explicit TClientDataSet(QObject *owner = nullptr);

    // Opens on the packet's rows, first row current, replacing what the dataset held. A
    // malformed packet, or one lacking a declared field or giving it another type, is
    // refused with an Exception naming the fault; the dataset then keeps what it held.
    void SetData(const QJsonObject &packet);
    // Opens empty, with the declared fields; throws Exception when none is declared.
    void CreateDataSet();

protected:
    // A client dataset has no provider: it opens through SetData or CreateDataSet only.
    TDataRows OpenCursor() override;
};
