// JSON written by a person, read strictly: what is JSON reads as such, what is not is refused
// with the line, the column and the member where the fault stands, and no text, however deep
// or long, takes the reader down.
#include "platform/core/jsonreader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Checks a token-by-token JSON reader, both through the whole values it builds and through its
// single tokens. readAll builds a value and then asks for one more token, so that trailing text is
// refused too; refusalOf turns the exception into a plain record of place, path and message for
// the tests to compare. The conformance files and the very deep text run with a depth limit of 64,
// the table of faults with 2. The token test drives the reader directly, where text, path and
// position belong to the token last returned by next().
QJsonValue readAll(const QByteArray &text, int maxDepth = 64)
{
    JsonReader reader(text, maxDepth);
    // readValue starts from the current token, so the first one has to be fetched before it.
    reader.next();
    const QJsonValue value = reader.readValue();
    reader.next(); // End, or the text after the value refused
    return value;
}

// The default state means "not refused". Real lines and columns start at 1, so the zeros cannot be
// mistaken for a place.
struct Refusal
{
    bool refused = false;
    int line = 0;
    int column = 0;
    QString path;
    QString message;
};

Refusal refusalOf(const QByteArray &text, int maxDepth = 64)
{
    // Only EJsonText counts as a refusal; an exception of another type escapes and fails the test.
    try {
        readAll(text, maxDepth);
    } catch (const EJsonText &e) {
        // Filled by position, so the order must follow the fields of Refusal.
        return {true, e.Line(), e.Column(), e.Path(), e.Message()};
    }
    return {};
}

} // namespace

class tst_JsonReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // y_ files read as JSON, to the same value Qt's own reader gives; n_ files are refused.
    void readsWhatIsJsonAndRefusesTheRest()
    {
        const QDir dir(QStringLiteral(QPA_JSON_TEST_SUITE));
        const QFileInfoList files = dir.entryInfoList({"*.json"}, QDir::Files);
        // Without this a missing directory would let the loop pass with nothing checked.
        QVERIFY(files.size() > 200);
        for (const QFileInfo &f : files) {
            QFile file(f.absoluteFilePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            const Refusal r = refusalOf(bytes);
            // Must come before the y_ branch, which would demand that a file matching both names
            // be read.
            if (f.fileName().contains("duplicated_key")) {
                // JSON allows it; a person who writes a name twice has made a mistake
                QCOMPARE(r.message, QString("informada duas vezes"));
            } else if (f.fileName().startsWith("y_")) {
                QVERIFY2(!r.refused, qPrintable(f.fileName() + ": " + r.message));
                // The brackets make a lone value such as 42 into [42], since Qt's document holds
                // only an array or an object at the top.
                const QJsonDocument qt = QJsonDocument::fromJson("[" + bytes + "]");
                // Where Qt itself cannot read the text there is nothing to compare with, and being
                // accepted is enough.
                if (!qt.isNull())
                    QVERIFY2(QJsonArray{readAll(bytes)} == qt.array(), qPrintable(f.fileName()));
            } else if (f.fileName().startsWith("n_")) {
                QVERIFY2(r.refused, qPrintable(f.fileName()));
                QVERIFY(r.line >= 1 && r.column >= 1);
            }
        }
    }

    void aRefusalSaysWhatAndWhere_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("trailing comma") << QByteArray("{\n  \"a\": 1,\n}\n") << 3 << 1 << "a"
                                        << "uma vírgula antes de '}'";
        // Column 16 of the second line is the opening quote of the second "c"; the path names the
        // inner member in full.
        QTest::newRow("name twice")
            << QByteArray("{\"a\": 1,\n \"b\": {\"c\": 2, \"c\": 3}}") << 2 << 16 << "b.c"
            << "informada duas vezes";
        // Both "x" members must pass for the reader to get as far as the stray x in column 32, so
        // names are compared only within one object.
        QTest::newRow("the same name in two objects is no repeat")
            << QByteArray("{\"a\": {\"x\": 1}, \"b\": {\"x\": 1}} x") << 1 << 32 << ""
            << "há mais texto depois do fim do JSON: 'x'";
        QTest::newRow("a second object") << QByteArray("{} {}") << 1 << 4 << ""
                                         << "há mais texto depois do fim do JSON: '{'";
        // The explicit length of 3 keeps the NUL, which would otherwise end the literal.
        QTest::newRow("a NUL after the object") << QByteArray("{}\0", 3) << 1 << 3 << ""
                                                << "há mais texto depois do fim do JSON: U+0000";
        // The first mark is skipped without counting as a column, so the second stands in column
        // 1.
        QTest::newRow("a second byte-order mark")
            << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF{}") << 1 << 1 << ""
            << "esperava-se um valor, e não U+FEFF (uma marca de ordem de bytes fora do início do "
               "arquivo)";
        QTest::newRow("number beyond a double")
            << QByteArray("{\"coincide\": 1e400}") << 1 << 14 << "coincide"
            << "o número 1e400 está fora do intervalo que se pode ler";
        // Not zero as written, but below the smallest positive double, about 4.9e-324. It is
        // refused rather than rounded to 0.
        QTest::newRow("number too small to tell from zero")
            << QByteArray("[1, -2e-400]") << 1 << 5 << "[1]"
            << "o número -2e-400 está fora do intervalo que se pode ler";
        QTest::newRow("leading zero") << QByteArray("[01]") << 1 << 2 << "[0]"
                                      << "um número mal formado: 01";
        // With a limit of 2 the object and the outer list are allowed; the inner list, opened in
        // column 14, is the third level.
        QTest::newRow("deeper than allowed")
            << QByteArray("{\"regions\": [[\"001\"]]}") << 1 << 14 << "regions[0]"
            << "mais de 2 níveis de objetos e listas um dentro do outro";
        // The quote is the 27th character but the 30th byte, because ç, ã and á take two bytes
        // each in UTF-8.
        QTest::newRow("columns count characters, not bytes")
            << QByteArray("{\"situação\": \"Em análise\" \"x\"}") << 1 << 27 << "situação"
            << "esperava-se ',' ou '}', e não '\"'";
        QTest::newRow("control character in a text")
            << QByteArray("[\"a\tb\"]") << 1 << 4 << "[0]"
            << "o caractere de controle U+0009 dentro de um texto";
        QTest::newRow("lone surrogate") << QByteArray("[\"\\uDC00\"]") << 1 << 3 << "[0]"
                                        << "a metade de um par de \\u sem a sua primeira";
        // C3 announces a two-byte character, but 28 is no continuation byte; column 8 is where the
        // bad sequence begins.
        QTest::newRow("invalid UTF-8") << QByteArray("{\"a\": \"\xC3\x28\"}") << 1 << 8 << "a"
                                       << "bytes que não são UTF-8 válido dentro de um texto";
        // The place is the opening quote in column 7, not the end of the input where the closing
        // one was missed.
        QTest::newRow("unterminated text") << QByteArray("{\"a\": \"abc") << 1 << 7 << "a"
                                           << "um texto sem as aspas do fim";
        // Here the place is one past the last character, and the path names the element read last.
        QTest::newRow("cut short") << QByteArray("{\"a\": [1, 2") << 1 << 12 << "a[1]"
                                   << "o texto termina antes do fim do JSON";
        QTest::newRow("empty") << QByteArray("") << 1 << 1 << ""
                               << "o texto termina antes do fim do JSON";
    }
    void aRefusalSaysWhatAndWhere()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, line);
        QFETCH(int, column);
        QFETCH(QString, path);
        QFETCH(QString, message);
        // The limit of 2 holds for every row, so a new row that nests deeper fails with the depth
        // message instead of its own.
        const Refusal r = refusalOf(text, 2);
        QVERIFY(r.refused);
        QCOMPARE(r.message, message);
        QCOMPARE(r.line, line);
        QCOMPARE(r.column, column);
        QCOMPARE(r.path, path);
    }

    void tokensKnowWhereTheyStand()
    {
        const QByteArray text =
            "\xEF\xBB\xBF{\n  \"regions\": [\"001\",\n    \"002\"],\n  \"x\": true}";
        // Two levels are exactly what this text needs: the object and the list inside it.
        JsonReader reader(text, 2);
        QCOMPARE(reader.next(), JsonReader::BeginObject);
        QCOMPARE(reader.next(), JsonReader::Name);
        QCOMPARE(reader.text(), QString("regions"));
        QCOMPARE(reader.line(), 2);
        QCOMPARE(reader.column(), 3);
        QCOMPARE(reader.next(), JsonReader::BeginArray);
        QCOMPARE(reader.next(), JsonReader::String);
        QCOMPARE(reader.next(), JsonReader::String);
        QCOMPARE(reader.text(), QString("002"));
        // List positions count from 0, so the second text is regions[1].
        QCOMPARE(reader.path(), QString("regions[1]"));
        QCOMPARE(reader.line(), 3);
        QCOMPARE(reader.column(), 5);
        QCOMPARE(reader.next(), JsonReader::EndArray);
        QCOMPARE(reader.next(), JsonReader::Name);
        QCOMPARE(reader.next(), JsonReader::Bool);
        QVERIFY(reader.boolean());
        QCOMPARE(reader.next(), JsonReader::EndObject);
        QCOMPARE(reader.next(), JsonReader::End);
    }

    // Nesting far past the limit is refused where it passes it, without a deep stack.
    void aDeepTextIsRefusedAtItsLimit()
    {
        const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
        const Refusal r = refusalOf(deep, 64);
        QVERIFY(r.refused);
        // The first 64 brackets are accepted and the 65th is refused on the spot, long before the
        // closing ones.
        QCOMPARE(r.column, 65);
        QCOMPARE(r.message, QString("mais de 64 níveis de objetos e listas um dentro do outro"));
    }
};

QTEST_APPLESS_MAIN(tst_JsonReader)
#include "tst_jsonreader.moc"
