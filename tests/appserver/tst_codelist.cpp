// The server's reading of a code list against the rule written out plainly (split on "_",
// blank codes dropped, sorted as QStrings, repeats dropped), for lists the one-pass check
// takes as normalized and for every other kind; and its JSON writer's two ways to the wire.
#include "codelist.h"
#include "jsonwriter.h"
#include "serverobject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>

namespace {

// Checks CodeList against a slow but plain reading of the same text, and the two string methods of
// JsonWriter against each other. ruleCodes and ruleNormalized give the expected values, and
// strangers gives codes that a list must deny holding. Each text is parsed both as a QString and
// as UTF-8, and both results must agree with the rule. The tables mix lists already in normalized
// form with lists just short of it, by one swap, one repeat or one blank code. Further tests cover
// the limit on the number of codes and the escaping of JSON text.
QStringList ruleCodes(const QString &text)
{
    if (text == QLatin1String("T"))
        return {};
    QStringList codes;
    for (const QString &part : text.split(QLatin1Char('_'), Qt::SkipEmptyParts))
        if (!part.trimmed().isEmpty())
            codes << part;
    codes.sort();
    codes.removeDuplicates();
    return codes;
}

// The form a list takes once read: "_010__002_002_ _" becomes "_002_010_". "T" stays as it is, and
// a text without codes, such as "___", becomes empty rather than a pair of underscores.
QString ruleNormalized(const QString &text)
{
    if (text == QLatin1String("T"))
        return text;
    const QStringList codes = ruleCodes(text);
    return codes.isEmpty() ? QString()
                           : QLatin1Char('_') + codes.join(QLatin1Char('_')) + QLatin1Char('_');
}

// Keeps the order and the repeats it is given, so that a caller can build lists that are not
// normalized.
QString listOf(const QStringList &codes)
{
    return QLatin1Char('_') + codes.join(QLatin1Char('_')) + QLatin1Char('_');
}

// Codes the list must not hold: each code's neighbours in the order, and near misses.
QStringList strangers(const QStringList &codes)
{
    // Fixed strangers first: the empty code, the separator, and "T", which means all only when it
    // is the whole text.
    QStringList others{QString(), QStringLiteral("_"), QStringLiteral("0"), QStringLiteral("T"),
                       QStringLiteral("~~~~")};
    // For "001" these are "001x", "001 ", "00" and, from the line below, "002". Fifty codes are
    // enough, as each candidate is later searched for in the whole list. No code is empty here,
    // which back() relies on.
    for (const QString &code : codes.mid(0, 50)) {
        others << code + QLatin1Char('x') << code + QLatin1Char(' ') << code.chopped(1);
        others << QString(code).replace(code.size() - 1, 1, QChar(code.back().unicode() + 1));
    }
    // A near miss of one code may be another real code: in "_001_002_010_" the neighbour of "001"
    // is "002", which the list does hold.
    others.removeIf([&codes](const QString &c) { return codes.contains(c); });
    return others;
}

} // namespace

class tst_CodeList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheListAsTheRuleSays_data()
    {
        QTest::addColumn<QString>("text");
        const auto row = [](const char *name, const QString &text) { QTest::newRow(name) << text; };
        row("empty", QString());
        row("all", QStringLiteral("T"));
        row("one code", QStringLiteral("_001_"));
        row("sorted", QStringLiteral("_001_002_010_"));
        row("unsorted, repeats, a blank", QStringLiteral("_010__002_002_ _"));
        row("no leading underscore", QStringLiteral("001_002_"));
        row("no trailing underscore", QStringLiteral("_001_002"));
        row("underscores only", QStringLiteral("___"));
        row("a lone underscore", QStringLiteral("_"));
        row("an empty segment inside", QStringLiteral("_001__002_"));
        row("repeat at the end", QStringLiteral("_001_002_002_"));
        row("descending pair", QStringLiteral("_002_001_"));
        row("a prefix before the longer code", QStringLiteral("_00_001_"));
        row("a longer code before its prefix", QStringLiteral("_001_00_"));
        // The lengths lie on both sides of 16 bytes, so that in the rows below the order of two
        // codes is decided before, at or after that point.
        const QString a15(15, QLatin1Char('A')), a16(16, QLatin1Char('A')),
            a17(17, QLatin1Char('A'));
        row("codes of 15, 16 and 17 bytes", listOf({a15, a16, a17, QStringLiteral("B")}));
        row("codes of 17, 16 and 15 bytes", listOf({a17, a16, a15, QStringLiteral("B")}));
        row("codes that differ after 16 bytes", listOf({a16 + "B", a16 + "C", "B"}));
        row("codes that differ after 16 bytes, descending", listOf({a16 + "C", a16 + "B", "B"}));
        // In order: after sixteen equal letters the first code has an A where the second has a C,
        // although the first is the longer one.
        row("short code after a long one", listOf({a17 + "B", a16 + "C", "B"}));
        // A tab, a no-break space and an em space all count as blank, so only 001 is left.
        row("blank codes of every kind", QString::fromUtf8("_\t_\u00a0_\u2003 _001_"));
        // Blanks are only looked for, not cut off: this code keeps its space, and as a space sorts
        // before "0" the list is already normalized.
        row("a code that begins with a space", QStringLiteral("_ 001_002_"));
        row("a code that ends with a space", QStringLiteral("_001 _002_"));
        row("letters beyond ASCII, sorted", QString::fromUtf8("_S\u00e3o Paulo_Z\u00e9_"));
        row("letters beyond ASCII, unsorted", QString::fromUtf8("_Z\u00e9_S\u00e3o Paulo_"));
        // Out of order, as "f" comes before U+00E9. That letter takes two bytes in UTF-8, the 16th
        // and 17th of its code.
        row("letter beyond ASCII after 15 of ASCII", listOf({a15 + QChar(0xe9), a15 + "f"}));
        // UTF-16 puts U+FF01 after U+1F600 (a surrogate pair); UTF-8 the other way round.
        row("beyond U+FFFF before U+FF01", QString::fromUtf8("_\U0001F600_\uFF01_"));
        // The bytes ascend here, EF before F0, but the UTF-16 units descend, FF01 before D83D, so
        // the codes must change places. A check by bytes alone would take this list as sorted.
        row("U+FF01 before beyond U+FFFF", QString::fromUtf8("_\uFF01_\U0001F600_"));
        row("quote, backslash, semicolon", QStringLiteral("_\"_'; --_\\_"));

        QStringList sorted;
        for (int i = 0; i < 50; ++i)
            sorted << QStringLiteral("%1").arg(i, 3, 10, QLatin1Char('0'));
        row("50 short codes", listOf(sorted));
        QStringList swapped = sorted;
        // A single pair is out of order, 002 before 001, and everything around it ascends.
        swapped.swapItemsAt(1, 2);
        row("50 short codes, two swapped near the start", listOf(swapped));
        swapped = sorted;
        swapped.swapItemsAt(47, 48);
        row("50 short codes, two swapped near the end", listOf(swapped));
        QStringList repeated = sorted;
        // Gives 024, 025, 025, 026: nowhere descending, yet not normalized, since the codes must
        // strictly ascend.
        repeated.insert(25, sorted.at(25));
        row("50 short codes, one repeated", listOf(repeated));

        QStringList many;
        for (int i = 0; i < 200000; ++i)
            many << QStringLiteral("9%1").arg(i, 8, 10, QLatin1Char('0'));
        row("200,000 codes", listOf(many));
        // The order differs from run to run, which is harmless because the expected codes are
        // worked out from the same text. With 201,000 codes it stays below the limit of 1000000
        // that the test passes.
        QStringList shuffled = many + many.mid(0, 1000);
        std::shuffle(shuffled.begin(), shuffled.end(), *QRandomGenerator::global());
        row("200,000 codes, shuffled, with repeats", listOf(shuffled));
    }
    void readsTheListAsTheRuleSays()
    {
        QFETCH(QString, text);
        const QStringList codes = ruleCodes(text);
        // Must outlive the parsing below, as a string_view only points at these bytes.
        const QByteArray utf8 = text.toUtf8();
        for (const CodeList &list :
             {CodeList::parse(text),
              CodeList::parse(std::string_view(utf8.constData(), size_t(utf8.size())),
                              QStringLiteral("The list"), 1000000)}) {
            // "T" and an empty text both have no codes, so size and isEmpty cannot tell them
            // apart; only isAll does.
            QCOMPARE(list.isAll(), text == QLatin1String("T"));
            QCOMPARE(list.size(), codes.size());
            QCOMPARE(list.isEmpty(), codes.isEmpty());
            QCOMPARE(list.codes(), codes);
            QCOMPARE(list.normalized(), ruleNormalized(text));
            // Handed back as it came exactly when it is its own normalized form.
            QCOMPARE(list.isNormalized(), !list.isAll() && text == ruleNormalized(text));
            for (const QString &code : codes)
                QVERIFY2(list.contains(code), qPrintable(code));
            // Without this half, a contains that said yes to everything would pass.
            for (const QString &code : strangers(codes))
                QVERIFY2(!list.contains(code), qPrintable(code));
        }
    }

    // Repeats and blank codes count: the limit bounds the text the server reads.
    void refusesAListOverTheLimit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("held"); // codes the message names, or -1 when served
        QTest::newRow("normalized, at the limit") << "_001_002_003_" << 3 << -1;
        QTest::newRow("normalized, one over") << "_001_002_003_" << 2 << 3;
        // Counts as three, 001 twice and the blank, although only one code would be left after
        // reading.
        QTest::newRow("repeats and a blank, at the limit") << "_001_001_ _" << 3 << -1;
        QTest::newRow("repeats and a blank, one over") << "_001_001_ _" << 2 << 3;
        QTest::newRow("empty segments do not count") << "__001____002__" << 2 << -1;
        // Even a limit of 0 lets it through, as it names no codes.
        QTest::newRow("all is never over") << "T" << 0 << -1;
    }
    void refusesAListOverTheLimit()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(int, held);
        const QByteArray utf8 = text.toUtf8();
        const std::string_view view(utf8.constData(), size_t(utf8.size()));
        try {
            CodeList::parse(view, QStringLiteral("A lista de códigos de regiões"), limit);
            // Reached only when parse did not throw, so it fails for a row that expects a refusal.
            // A refusal where -1 is expected fails in the handler instead, as no message names -1
            // codes.
            QCOMPARE(-1, held);
        } catch (const RpcFailure &f) {
            QCOMPARE(f.code(), RpcError::InvalidParams);
            QVERIFY2(f.message().startsWith(
                         QStringLiteral("A lista de códigos de regiões tem %1 códigos;").arg(held)),
                     qPrintable(f.message()));
        }
    }

    // A text from the request (UTF-8) goes out as the same text from a QString would.
    void writesUtf8AsItWritesTheSameQString_data()
    {
        QTest::addColumn<QString>("text");
        // The characters below go in at 0, 15, 16, 17 and 39 of this run: at its start, around the
        // sixteenth byte and just before its last letter. JSON demands an escape for the quote,
        // the backslash and controls up to 0x1f, but not for 0x7f.
        const QString run(40, QLatin1Char('a'));
        QTest::newRow("empty") << QString();
        QTest::newRow("a long plain run") << run;
        for (const int at : {0, 15, 16, 17, 39})
            for (const char *c : {"\"", "\\", "\x01", "\x1f", "\x7f"})
                QTest::addRow("0x%02x at %d", int(uchar(*c)), at)
                    << QString(run).insert(at, QLatin1String(c));
        QTest::newRow("letters beyond ASCII")
            << QString::fromUtf8("S\u00e3o Paulo \u20ac \U0001F600 ") + run;
        QTest::newRow("a code list") << listOf({"001", "\"'; --", "Z\u00e9"});
    }
    void writesUtf8AsItWritesTheSameQString()
    {
        QFETCH(QString, text);
        QByteArray fromQString, fromUtf8;
        JsonWriter(fromQString).string(text);
        const QByteArray utf8 = text.toUtf8();
        JsonWriter(fromUtf8).utf8(std::string_view(utf8.constData(), size_t(utf8.size())));
        // Compared byte for byte, so the two must also choose the same kind of escape, not just
        // equivalent ones.
        QCOMPARE(fromUtf8, fromQString);
        // Two outputs can agree and both be wrong, so an independent parser reads the text back.
        // The brackets are there because QJsonDocument takes only an array or an object at the
        // top.
        const QJsonDocument back = QJsonDocument::fromJson("[" + fromUtf8 + "]");
        QCOMPARE(back.array().at(0).toString(), text);
    }
};

QTEST_GUILESS_MAIN(tst_CodeList)
#include "tst_codelist.moc"
