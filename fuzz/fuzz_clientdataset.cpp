// Any body of a server's answer, as the screen takes it: the JSON-RPC response is read, its
// reply unwrapped by CheckResultServ and the packet loaded into each client dataset of the
// screen (three declaring their fields, one taking the packet's own). A dataset either opens
// on rows whose every field can be read, or refuses the packet with an Exception and stays
// as it was; nothing else may happen.
#include "fuzzcheck.h"

#include "data/servercomponents.h"
#include "platform/db/clientdataset.h"
#include "platform/lib/consiste.h"
#include "platform/vcl/sysutils.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <cstdint>

namespace {

QObject *g_screen = nullptr;

void readEveryCell(TClientDataSet *dataSet, const QByteArray &input)
{
    const int rows = dataSet->RecordCount();
    dataSet->First();
    for (int r = 0; r < rows; ++r) {
        FUZZ_REQUIRE(dataSet->RecNo() == r + 1, input);
        for (TField *field : dataSet->Fields()) {
            (void)field->AsString();
            (void)field->IsNull();
            (void)field->DisplayLabel();
            (void)field->DisplayWidth();
        }
        dataSet->Next();
    }
    FUZZ_REQUIRE(dataSet->Eof(), input);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    static QObject screen;
    CreateServerComponents(&screen);
    g_screen = &screen;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QJsonValue reply = answer.value(QLatin1String("result")).toObject().value(QLatin1String("reply"));
    QJsonObject packet;
    try {
        packet = Consiste::CheckResultServ(reply, true, 0);
    } catch (const Exception &) {
        return 0;
    }
    for (TClientDataSet *dataSet : g_screen->findChildren<TClientDataSet *>()) {
        const bool wasActive = dataSet->Active();
        const int rowsBefore = dataSet->RecordCount();
        const int fieldsBefore = dataSet->FieldCount();
        try {
            dataSet->SetData(packet);
        } catch (const Exception &) {
            FUZZ_REQUIRE(dataSet->Active() == wasActive, body);
            FUZZ_REQUIRE(dataSet->RecordCount() == rowsBefore, body);
            FUZZ_REQUIRE(dataSet->FieldCount() == fieldsBefore, body);
            continue;
        }
        FUZZ_REQUIRE(dataSet->Active(), body);
        readEveryCell(dataSet, body);
    }
    return 0;
}
