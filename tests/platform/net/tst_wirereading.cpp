// The client's reading of answers, from the bytes on: one strict parser for every answer
// (JSONTestSuite's files), and the packet loader refusing what its fields cannot hold.
#include "platform/core/strictjson.h"
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/lib/consiste.h"
#include "platform/net/rpcwire.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>

namespace {

// Invalid UTF-8 does not survive a round trip through QString: each bad sequence becomes
// U+FFFD.
bool validUtf8(const QByteArray &bytes)
{
    // A file that really contains U+FFFD still passes, since that character encodes back to the
    // same three bytes.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Runs f and turns its outcome into text the tests can compare: an empty string means f returned
// normally, anything else is the message of the Exception it threw. Exceptions of other types are
// not caught here.
QString failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        // An exception without a message must not look like success, so it gets a placeholder
        // text.
        return e.Message().isEmpty() ? QStringLiteral("(empty message)") : e.Message();
    }
    return QString();
}

// Puts the packet's bytes unescaped into the reply of a complete answer, so they must already be
// JSON text, or deliberately bad JSON. The id is fixed at 3, and the tests that use this pass 3 to
// the reader as well.
QByteArray response(const QByteArray &packet)
{
    return R"({"jsonrpc":"2.0","id":3,"result":{"reply":{"ok":true,"packet":)" + packet +
           R"(},"byref":[]}})";
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. A failed QVERIFY or QCOMPARE returns from the slot at once, so later checks may rely
// on earlier ones.
class tst_WireReading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonTestSuite_data()
    {
        QTest::addColumn<QString>("file");
        const QDir dir(QStringLiteral(QPA_JSON_TEST_SUITE));
        const QStringList files =
            dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        // entryList gives an empty list for a directory that does not exist. Without this floor a
        // wrong path would leave the test with nothing to read instead of failing here.
        QVERIFY(files.size() > 300);
        for (const QString &f : files)
            QTest::newRow(qPrintable(f)) << dir.filePath(f);
    }

    // y_ files are JSON and read as such; n_ files are refused; i_ files either way, without
    // a crash, but never with invalid UTF-8. Through the response reader: valid JSON is only
    // a wrong answer, anything else not JSON at all.
    void jsonTestSuite()
    {
        QFETCH(QString, file);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        const QString name = QFileInfo(file).fileName();

        const QString parsed = failureOf([&] { strictjson::parse(bytes); });
        // An i_ file in valid UTF-8 matches neither branch, so both outcomes pass. One with bad
        // bytes falls into the second branch and must be refused like an n_ file.
        if (name.startsWith(QLatin1String("y_")))
            QVERIFY2(parsed.isEmpty(), qPrintable(parsed));
        else if (name.startsWith(QLatin1String("n_")) || !validUtf8(bytes))
            QVERIFY2(parsed.startsWith(QLatin1String("not valid JSON")), qPrintable(parsed));

        // Even the y_ files must fail here, because being JSON does not make them an answer to a
        // call.
        const QString read = failureOf([&] { rpcwire::readResponse(bytes, 200, 1); });
        QVERIFY2(read.startsWith(QStringLiteral("a resposta não é uma resposta JSON-RPC válida")),
                 qPrintable(read));
        // Ties the two readers together: the response reader may blame the JSON exactly when the
        // parser refused the same bytes. This also pins the i_ files, whose outcome is otherwise
        // open.
        QCOMPARE(read.contains(QLatin1String("not valid JSON")), !parsed.isEmpty());

        TClientDataSet cds;
        // A refused answer must also leave the dataset closed, not half loaded.
        QVERIFY(!failureOf([&] { rpcwire::loadResponse(bytes, 1, cds); }).isEmpty());
        QVERIFY(!cds.Active());
    }

    void escapesOfTextsAreStrict_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("value"); // empty: refused
        QTest::newRow("lone high surrogate") << QByteArray(R"(["\ud800"])") << QString();
        QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00"])") << QString();
        // The second escape is a plain "A", so the high surrogate before it stays without its
        // partner.
        QTest::newRow("high surrogate before a letter")
            << QByteArray(R"(["\ud800\u0041"])") << QString();
        QTest::newRow("unknown escape") << QByteArray(R"(["Get\xParaSupri"])") << QString();
        // An ordinary literal, unlike its neighbours: the compiler turns \t into a real tab byte,
        // which JSON forbids inside a text.
        QTest::newRow("raw tab") << QByteArray("[\"a\tb\"]") << QString();
        // The two halves combine to one character: 0x10000 + (0x34 << 10) + 0x11E = U+1D11E.
        QTest::newRow("pair") << QByteArray(R"(["\ud834\udd1e"])") << QStringLiteral("𝄞");
        // The length is given because the text ends in U+0000; without it, fromUtf16 would stop
        // there and lose the last character.
        QTest::newRow("escaped controls")
            << QByteArray(R"(["\t\n\u0000"])") << QString::fromUtf16(u"\t\n\u0000", 3);
    }

    void escapesOfTextsAreStrict()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, value);
        // Declared outside the lambda so that the parsed value outlives the call and can be
        // compared below.
        QJsonValue parsed;
        const QString failure = failureOf([&] { parsed = strictjson::parse(json); });
        if (value.isEmpty()) {
            QVERIFY2(failure.startsWith(QLatin1String("not valid JSON")), qPrintable(failure));
        } else {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(parsed.toArray().at(0).toString(), value);
        }
    }

    void integerFieldRefusesNumbersItCannotHold_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<QString>("failure"); // empty: loaded
        // Not looked at when a failure is expected; those rows carry 0 as filler.
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("small") << QByteArray("42") << QString() << 42LL;
        QTest::newRow("largest int64")
            << QByteArray("9223372036854775807") << QString() << 9223372036854775807LL;
        // Written as a subtraction because C++ has no negative literals, and 9223372036854775808
        // alone does not fit a long long.
        QTest::newRow("smallest int64")
            << QByteArray("-9223372036854775808") << QString() << (-9223372036854775807LL - 1);
        // What counts is the value, not the notation: 7.0 has no fraction and loads as 7.
        QTest::newRow("whole float") << QByteArray("7.0") << QString() << 7LL;
        QTest::newRow("1e300") << QByteArray("1e300") << "não comporta" << 0LL;
        QTest::newRow("-1e19") << QByteArray("-1e19") << "não comporta" << 0LL;
        // One above the largest int64, yet exact as a double. The largest int64 itself rounds to
        // this value as a double, so a "greater than" check made in doubles would let it through.
        QTest::newRow("2^63 as a float")
            << QByteArray("9223372036854775808.0") << "não comporta" << 0LL;
        // A fraction or a text is refused as the wrong type, with a different message from a
        // number out of range.
        QTest::newRow("fraction") << QByteArray("1.5") << "de outro tipo" << 0LL;
        QTest::newRow("text") << QByteArray(R"("12")") << "de outro tipo" << 0LL;
    }

    void integerFieldRefusesNumbersItCannotHold()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QString, failure);
        QFETCH(qlonglong, value);
        // The cell goes in raw as the second value of the only row, so "42" gives ["0001",42].
        const QByteArray packet =
            R"({"fields":[{"name":"CDFILIAL","type":"string","size":4},{"name":"NRDIASENTR","type":"integer","size":11}],"rows":[["0001",)" +
            cell + "]]}";
        TClientDataSet cds;
        cds.setObjectName(QStringLiteral("cdsParaSupri"));
        const QString got = failureOf([&] { rpcwire::loadResponse(response(packet), 3, cds); });
        if (failure.isEmpty()) {
            QVERIFY2(got.isEmpty(), qPrintable(got));
            QCOMPARE(cds.FieldByName(QStringLiteral("NRDIASENTR"))->AsInteger(), value);
        } else {
            QVERIFY2(got.contains(failure), qPrintable(got));
            // The message must name the field at fault, not just the dataset.
            QVERIFY2(got.contains(QLatin1String("'NRDIASENTR'")), qPrintable(got));
            QVERIFY(!cds.Active());
        }
    }

    // A packet read straight from the wire and the same packet built as JSON values load
    // alike: the same cells, or the same refusal.
    void wireAndJsonValuesLoadAlike_data()
    {
        QTest::addColumn<QByteArray>("packet");
        const auto add = [](const char *name, const char *packet) {
            QTest::newRow(name) << QByteArray(packet);
        };
        // The third row holds the awkward values: an empty text as opposed to null,
        // 9007199254740993 (2^53 + 1, which a double cannot hold), a whole number in a float
        // field, and a date and time separated by a space.
        add("every type",
            R"({"fields":[{"name":"S","size":3},{"name":"I","type":"integer"},)"
            R"({"name":"F","type":"float"},{"name":"B","type":"boolean"},)"
            R"({"name":"D","type":"date"},{"name":"T","type":"datetime"}],)"
            R"("rows":[["ação",-7,2.5,true,"2024-02-29","2024-02-29T23:59:58"],)"
            R"([null,null,null,null,null,null],["",9007199254740993,1,false,"0001-01-01",)"
            R"("2024-03-10 02:30:00"]]})");
        add("no rows member", R"({"fields":[{"name":"A"}]})");
        add("no fields", R"({"rows":[]})");
        add("field without a name", R"({"fields":[{"type":"string"}],"rows":[]})");
        add("field name not a text", R"({"fields":[{"name":5}],"rows":[]})");
        add("field not an object", R"({"fields":["A"],"rows":[]})");
        // The two names differ only in case.
        add("field twice", R"({"fields":[{"name":"A"},{"name":"a"}],"rows":[]})");
        add("unknown type", R"({"fields":[{"name":"A","type":"blob"}],"rows":[]})");
        add("type not a text", R"({"fields":[{"name":"A","type":1}],"rows":[["x"]]})");
        add("size not whole", R"({"fields":[{"name":"A","size":2.5}],"rows":[["x"]]})");
        // A QJsonObject holds one value per name, so both routes have to agree on what a repeated
        // name means.
        add("repeated member", R"({"fields":[{"name":"A","name":"B"}],"rows":[["x"]]})");
        add("short row", R"({"fields":[{"name":"A"},{"name":"B"}],"rows":[["x"]]})");
        add("row not a list", R"({"fields":[{"name":"A"}],"rows":[{"A":"x"}]})");
        add("text in a number field",
            R"({"fields":[{"name":"N","type":"float"}],"rows":[[1],["2"]]})");
        add("bad date", R"({"fields":[{"name":"D","type":"date"}],"rows":[["2023-02-29"]]})");
        add("number in a text field", R"({"fields":[{"name":"A"}],"rows":[[1]]})");
        // This is 2^64 - 1, about twice what an int64 can hold.
        add("integer past the range",
            R"({"fields":[{"name":"I","type":"integer"}],"rows":[[18446744073709551615]]})");
        add("fraction in an integer field",
            R"({"fields":[{"name":"I","type":"integer"}],"rows":[[0.5]]})");
    }

    void wireAndJsonValuesLoadAlike()
    {
        QFETCH(QByteArray, packet);
        TClientDataSet fromWire, fromValues;
        // Both datasets get the same name because refusals carry it in their text, and the
        // messages are compared whole.
        fromWire.setObjectName(QStringLiteral("cdsLido"));
        fromValues.setObjectName(QStringLiteral("cdsLido"));
        const QString wireFailure =
            failureOf([&] { fromWire.SetData(TDataPacket::fromJson(packet)); });
        const QString valuesFailure =
            failureOf([&] { fromValues.SetData(strictjson::parse(packet).toObject()); });
        QCOMPARE(wireFailure, valuesFailure);
        QCOMPARE(fromWire.Active(), fromValues.Active());
        // Both refused with the same message, so there are no cells to compare.
        if (!fromWire.Active())
            return;
        // Must come before the walk: the loop below checks only fromWire for its end, and relies
        // on fromValues having as many rows.
        QCOMPARE(fromWire.RecordCount(), fromValues.RecordCount());
        QCOMPARE(fromWire.FieldCount(), fromValues.FieldCount());
        fromWire.First();
        fromValues.First();
        while (!fromWire.Eof()) {
            for (int f = 0; f < fromWire.FieldCount(); ++f) {
                TField *a = fromWire.Fields().at(f);
                TField *b = fromValues.Fields().at(f);
                QCOMPARE(a->FieldName(), b->FieldName());
                QCOMPARE(a->DataType(), b->DataType());
                QCOMPARE(a->Size(), b->Size());
                // Checked apart from the text, because a null cell and an empty one could read
                // alike as strings.
                QCOMPARE(a->IsNull(), b->IsNull());
                QCOMPARE(a->AsString(), b->AsString());
            }
            fromWire.Next();
            fromValues.Next();
        }
    }

    // Fifty thousand fields and as many empty rows: refused for the first row, without
    // reserving room for their product (eighty gigabytes of cells).
    void manyFieldsAndEmptyRowsAreRefusedAtTheFirstRow()
    {
        // Fields times rows gives 2.5 billion cells, which at 32 bytes each makes the eighty
        // gigabytes.
        constexpr int Count = 50000;
        QByteArray packet = R"({"fields":[)";
        for (int i = 0; i < Count; ++i)
            packet += (i ? ",{\"name\":\"F" : "{\"name\":\"F") + QByteArray::number(i) + "\"}";
        packet += R"(],"rows":[)";
        for (int i = 0; i < Count; ++i)
            packet += i ? ",[]" : "[]";
        packet += "]}";
        TClientDataSet cds;
        cds.setObjectName(QStringLiteral("cdsLido"));
        const QString got = failureOf([&] { rpcwire::loadResponse(response(packet), 3, cds); });
        // Rows are counted from one in the message, so this is the very first row, which has no
        // values at all.
        QCOMPARE(got,
                 QStringLiteral("cdsLido: a linha 1 do pacote de dados não tem 50000 valores"));
        // The same packet by the other route, into the same dataset, which the first refusal must
        // have left usable.
        const QString fromValues =
            failureOf([&] { cds.SetData(strictjson::parse(packet).toObject()); });
        QCOMPARE(fromValues, got);
        QVERIFY(!cds.Active());
    }

    // A reply keeps its JSON form for code that reads it member by member.
    void replyAndPacketReadAsJsonValues()
    {
        const QByteArray packet =
            R"({"fields":[{"name":"A","type":"string","size":2}],"rows":[["x1"],["x2"]]})";
        rpcwire::CallResult call = rpcwire::readCall(response(packet), 200, 3);
        QVERIFY(call.hasReply);
        QVERIFY(call.byRefIsList);
        QCOMPARE(call.reply.shape(), TReply::Shape::Packet);
        // Taken before the reply is moved away below; call.reply must not be read after that.
        const QJsonValue reply = call.reply;
        QCOMPARE(reply.toObject().value(QLatin1String("ok")), QJsonValue(true));
        const TDataPacket read = Consiste::CheckResultServ(std::move(call.reply), true, 0);
        QCOMPARE(read.rowCount(), 2);
        // Turning the packet back into JSON must give what the parser makes of the original text.
        // The order of members does not matter to this comparison.
        const QJsonObject asJson = read;
        QCOMPARE(asJson, strictjson::parse(packet).toObject());
    }
};

// Runs without a GUI application, so no display is needed. The moc include has to follow because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(tst_WireReading)
#include "tst_wirereading.moc"
