// The client's reading of answers, from the bytes on: one strict parser for every answer
// (JSONTestSuite's files), and the packet loader refusing what its fields cannot hold.
#include "platform/db/clientdataset.h"
#include "platform/net/rpcwire.h"
#include "platform/net/strictjson.h"
#include "platform/vcl/sysutils.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <functional>

namespace {

// Invalid UTF-8 does not survive a round trip through QString: each bad sequence becomes
// U+FFFD.
bool validUtf8(const QByteArray &bytes)
{
    // A lone byte FF, for example, comes back as the three bytes EF BF BD, so the comparison
    // fails.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// Turns a thrown Exception into its message, with an empty result meaning that nothing was thrown.
// An exception without a message gets a placeholder, otherwise it would pass for success.
// Exceptions of other kinds go through to the test framework.
QString failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message().isEmpty() ? QStringLiteral("(empty message)") : e.Message();
    }
    return QString();
}

// Wraps a packet in a successful answer with id 3, the id the caller must give to loadResponse.
// The packet is pasted in byte for byte, so a cell such as 7.0 reaches the parser exactly as the
// table spells it.
QByteArray response(const QByteArray &packet)
{
    return R"({"jsonrpc":"2.0","id":3,"result":{"reply":{"ok":true,"packet":)" + packet +
           R"(},"byref":[]}})";
}

} // namespace

class tst_WireReading : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void jsonTestSuite_data()
    {
        QTest::addColumn<QString>("file");
        // The macro must expand to a string literal, since QStringLiteral takes nothing else.
        const QDir dir(QStringLiteral(QPA_JSON_TEST_SUITE));
        const QStringList files =
            dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        // A wrong directory would give an empty list and a test without rows; the lower bound
        // makes that a failure.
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

        // An i_ file in valid UTF-8 meets neither condition below, so here it only has to come
        // back with or without an Exception.
        const QString parsed = failureOf([&] { strictjson::parse(bytes); });
        if (name.startsWith(QLatin1String("y_")))
            QVERIFY2(parsed.isEmpty(), qPrintable(parsed));
        else if (name.startsWith(QLatin1String("n_")) || !validUtf8(bytes))
            QVERIFY2(parsed.startsWith(QLatin1String("not valid JSON")), qPrintable(parsed));

        // No file of the suite is a proper answer to a call, so each must be refused here, valid
        // JSON or not.
        const QString read = failureOf([&] { rpcwire::readResponse(bytes, 200, 1); });
        QVERIFY2(read.startsWith(QStringLiteral("a resposta não é uma resposta JSON-RPC válida")),
                 qPrintable(read));
        // Ties both readers together: the parser's words appear in the response error exactly when
        // the parser refused the same bytes.
        QCOMPARE(read.contains(QLatin1String("not valid JSON")), !parsed.isEmpty());

        TClientDataSet cds;
        // The loader must refuse the same bytes too, and leave the data set closed.
        QVERIFY(!failureOf([&] { rpcwire::loadResponse(bytes, 1, cds); }).isEmpty());
        QVERIFY(!cds.Active());
    }

    void escapesOfTextsAreStrict_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("value"); // empty: refused
        // The raw literals keep the backslash, so the parser sees the six characters of the escape
        // and not a character made by the compiler.
        QTest::newRow("lone high surrogate") << QByteArray(R"(["\ud800"])") << QString();
        QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00"])") << QString();
        QTest::newRow("high surrogate before a letter")
            << QByteArray(R"(["\ud800\u0041"])") << QString();
        QTest::newRow("unknown escape") << QByteArray(R"(["Get\xParaSupri"])") << QString();
        // An ordinary literal this time, so that a real tab byte stands inside the text.
        QTest::newRow("raw tab") << QByteArray("[\"a\tb\"]") << QString();
        // The two halves join as 10000 + (D834 - D800) * 400 + (DD1E - DC00) = 1D11E in
        // hexadecimal, the clef expected here.
        QTest::newRow("pair") << QByteArray(R"(["\ud834\udd1e"])") << QStringLiteral("𝄞");
        // The length of 3 is given because the text ends in U+0000, which would otherwise be taken
        // for the terminator.
        QTest::newRow("escaped controls")
            << QByteArray(R"(["\t\n\u0000"])") << QString::fromUtf16(u"\t\n\u0000", 3);
    }

    void escapesOfTextsAreStrict()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, value);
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
        QTest::addColumn<qlonglong>("value");
        QTest::newRow("small") << QByteArray("42") << QString() << 42LL;
        // A double cannot hold this value, the nearest one being 2^63, so the row passes only if
        // whole numbers are not read by way of a double.
        QTest::newRow("largest int64")
            << QByteArray("9223372036854775807") << QString() << 9223372036854775807LL;
        // Written as a subtraction because 9223372036854775808 alone does not fit a long long
        // literal.
        QTest::newRow("smallest int64")
            << QByteArray("-9223372036854775808") << QString() << (-9223372036854775807LL - 1);
        QTest::newRow("whole float") << QByteArray("7.0") << QString() << 7LL;
        QTest::newRow("1e300") << QByteArray("1e300") << "não comporta" << 0LL;
        QTest::newRow("-1e19") << QByteArray("-1e19") << "não comporta" << 0LL;
        // One past the largest int64. It is a whole number, so the complaint is about range and
        // not about type, unlike 1.5 below.
        QTest::newRow("2^63 as a float") << QByteArray("9223372036854775808.0") << "não comporta"
                                         << 0LL;
        QTest::newRow("fraction") << QByteArray("1.5") << "de outro tipo" << 0LL;
        QTest::newRow("text") << QByteArray(R"("12")") << "de outro tipo" << 0LL;
    }

    void integerFieldRefusesNumbersItCannotHold()
    {
        QFETCH(QByteArray, cell);
        QFETCH(QString, failure);
        QFETCH(qlonglong, value);
        // The cell under test is the second of the row; the first is a plain text that fits its
        // field, so a refusal can only come from NRDIASENTR.
        const QByteArray packet =
            R"({"fields":[{"name":"CDFILIAL","type":"string","size":4},{"name":"NRDIASENTR","type":"integer","size":11}],"rows":[["0001",)" +
            cell + "]]}";
        TClientDataSet cds;
        cds.setObjectName(QStringLiteral("cdsParaSupri"));
        const QString got = failureOf([&] { rpcwire::loadResponse(response(packet), 3, cds); });
        if (failure.isEmpty()) {
            QVERIFY2(got.isEmpty(), qPrintable(got));
            QCOMPARE(cds.FieldByName(QStringLiteral("NRDIASENTR"))->AsInteger(),
                     value);
        } else {
            QVERIFY2(got.contains(failure), qPrintable(got));
            QVERIFY2(got.contains(QLatin1String("'NRDIASENTR'")), qPrintable(got));
            // A row refused halfway must not leave the data set open with part of the packet.
            QVERIFY(!cds.Active());
        }
    }
};

QTEST_GUILESS_MAIN(tst_WireReading)
#include "tst_wirereading.moc"
