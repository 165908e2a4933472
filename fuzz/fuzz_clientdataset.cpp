// Any body of a server's answer, as the screen takes it (rpcwire::loadResponse): the
// JSON-RPC response is read, its reply unwrapped by CheckResultServ and the packet loaded
// into each client dataset of the screen (three declaring their fields, one taking the
// packet's own). A dataset either opens on rows whose every field can be read, or the load
// is refused with an Exception and the dataset stays as it was; nothing else may happen.
#include "fuzzcheck.h"

#include "data/servercomponents.h"
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/net/rpcwire.h"

#include <QCoreApplication>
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
    for (TClientDataSet *dataSet : g_screen->findChildren<TClientDataSet *>()) {
        const bool wasActive = dataSet->Active();
        const int rowsBefore = dataSet->RecordCount();
        const int fieldsBefore = dataSet->FieldCount();
        try {
            // The seeds answer the request with id 7.
            rpcwire::loadResponse(body, 7, *dataSet);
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
