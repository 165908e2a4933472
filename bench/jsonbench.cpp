// The wire's JSON parser, chosen by measurement: a reply packet of 10,000 rows of the eight
// fields of GetApuracao read by simdjson and by nlohmann/json, each reading every text into a
// QString as the client dataset does, beside QJsonDocument (which only writes on the wire).
// Prints the median of each and its ratio to the fastest.
#include "benchsupport.h"
#include "platform/core/strictjson.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// Writes to a volatile variable may not be left out by the compiler, so the character counts added
// here keep the reading that produced them.
volatile qint64 g_sink = 0;

using bench::medianMs;

// Builds the packet as text, without a JSON library, so none of the readers gets input shaped by
// its own writer. The same row count always gives the same bytes.
QByteArray packetOf(int rows)
{
    QByteArray out = R"({"jsonrpc":"2.0","id":7,"result":{"reply":{"ok":true,"packet":{"fields":[)"
                     R"({"name":"IDMARCADO","type":"string","size":1},)"
                     R"({"name":"NRAPURPREC","type":"string","size":10},)"
                     R"({"name":"NMOPERADOR","type":"string","size":40},)"
                     R"({"name":"DTINIAPUPREC","type":"string","size":10},)"
                     R"({"name":"DTFINAPUPREC","type":"string","size":10},)"
                     R"({"name":"DTAPURPREC","type":"string","size":19},)"
                     R"({"name":"IDSITAPUPREC","type":"string","size":1},)"
                     R"({"name":"NMSITAPUPREC","type":"string","size":2000}],"rows":[)";
    for (int r = 0; r < rows; ++r) {
        if (r > 0)
            out += ',';
        // Row 150 gets the number 0000000150, the buyer suffix 1 (150 % 149) and the situation 7
        // (1 + 150 % 8). The accented letters take two bytes each in UTF-8, so the conversion to
        // QString has more than plain ASCII to decode.
        out +=
            QStringLiteral(R"(["N","%1","Comprador São João %2","01/02/2024","28/02/2024",)"
                           R"("01/03/2024 08:30:00","%3","Concluída com aviso para o fornecedor"])")
                .arg(r, 10, 10, QLatin1Char('0'))
                .arg(r % 149)
                .arg(1 + r % 8)
                .toUtf8();
    }
    out += R"(]}},"byref":["T"]}})";
    return out;
}

// Times one whole read, including the release of the document the reader built, since its local
// objects are gone when f returns.
qint64 timed(const std::function<qint64()> &f)
{
    QElapsedTimer t;
    t.start();
    g_sink = g_sink + f();
    return t.nsecsElapsed();
}

qint64 viaSimdjson(const QByteArray &json)
{
    // Kept between calls so that its buffers are reused instead of allocated each time. The
    // elements below point into the parser and are valid only until its next parse.
    thread_local simdjson::dom::parser parser;
    simdjson::dom::element root;
    // get() returns an error code, and any code but zero counts as true.
    if (parser.parse(json.constData(), size_t(json.size())).get(root))
        qFatal("simdjson refused the packet");
    simdjson::dom::array rows;
    // An error at any step of the path is carried on to the end, so this one check covers all the
    // keys.
    if (root["result"]["reply"]["packet"]["rows"].get_array().get(rows))
        qFatal("no rows");
    qint64 chars = 0;
    for (simdjson::dom::element row : rows) {
        simdjson::dom::array cells;
        if (row.get_array().get(cells))
            qFatal("a row is not an array");
        for (simdjson::dom::element cell : cells) {
            // A view into the parser's memory, not a copy; the QString made from it is the only
            // copy of the text.
            std::string_view s;
            if (cell.get_string().get(s))
                qFatal("a cell is not a text");
            // Counts UTF-16 units, as the other readers do: "São João" adds 8, although it has 10
            // bytes.
            chars += QString::fromUtf8(s.data(), qsizetype(s.size())).size();
        }
    }
    return chars;
}

qint64 viaNlohmann(const QByteArray &json)
{
    const nlohmann::json root =
        nlohmann::json::parse(json.constData(), json.constData() + json.size());
    qint64 chars = 0;
    for (const auto &row : root.at("result").at("reply").at("packet").at("rows"))
        for (const auto &cell : row) {
            // A reference to the string in the tree, which spares a copy before the conversion. It
            // throws if the cell is not a text.
            const std::string &s = cell.get_ref<const std::string &>();
            chars += QString::fromUtf8(s.data(), qsizetype(s.size())).size();
        }
    return chars;
}

qint64 viaQJsonValue(const QByteArray &json)
{
    const QJsonValue root = strictjson::parse(json);
    qint64 chars = 0;
    // A missing key gives an undefined value and then an empty array, not an error. The count
    // would be 0, which the comparison in main catches.
    const QJsonArray rows = root[QLatin1String("result")][QLatin1String("reply")]
                                [QLatin1String("packet")][QLatin1String("rows")]
                                    .toArray();
    for (const QJsonValue &row : rows)
        for (const QJsonValue &cell : row.toArray())
            chars += cell.toString().size();
    return chars;
}

qint64 viaQJsonDocument(const QByteArray &json)
{
    // A refused text leaves an empty document, which also ends in a count of 0 and is caught in
    // main.
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    qint64 chars = 0;
    const QJsonArray rows = doc.object()[QLatin1String("result")][QLatin1String("reply")]
                                        [QLatin1String("packet")][QLatin1String("rows")]
                                            .toArray();
    for (const QJsonValue &row : rows)
        for (const QJsonValue &cell : row.toArray())
            chars += cell.toString().size();
    return chars;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds (31)."), QStringLiteral("n"),
                    QStringLiteral("31")});
    args.addOption({QStringLiteral("config"), QStringLiteral("Not used."), QStringLiteral("file")});
    args.process(app);
    const int rounds = std::max(1, args.value(QStringLiteral("rounds")).toInt());
    const QByteArray json = packetOf(10000);

    struct Way
    {
        const char *name;
        std::function<qint64(const QByteArray &)> read;
    };
    // The order is relied on below: the first way gives the count the others must match, and the
    // first two set the base of the ratios.
    const std::vector<Way> ways = {
        {"simdjson, every text to QString", viaSimdjson},
        {"nlohmann/json, every text to QString", viaNlohmann},
        {"simdjson into QJsonValue (the client's strictjson)", viaQJsonValue},
        {"QJsonDocument (not strict; writing only)", viaQJsonDocument},
    };
    std::vector<double> ms;
    std::vector<bench::Spread> spreads;
    for (const Way &w : ways) {
        // A reader that lost or altered the length of a text would win time unfairly, so a
        // differing count ends the program.
        const qint64 chars = w.read(json); // warm up, and all of them read the same texts
        if (chars != ways.front().read(json))
            qFatal("%s read other texts", w.name);
        // All rounds of one way run together, unlike the alternating rounds of the other
        // benchmarks, so the ratio is taken from the medians and not round by round.
        std::vector<qint64> ns;
        for (int r = 0; r < rounds; ++r)
            ns.push_back(timed([&] { return w.read(json); }));
        ms.push_back(medianMs(ns));
        spreads.push_back(bench::spreadMs(ns));
    }
    // Only simdjson and nlohmann/json are candidates. With medians of 4 ms and 12 ms they show
    // 1.00 and 3.00; a QJson reader quicker than both would show less than 1.
    const double fastest = std::min(ms[0], ms[1]);
    QTextStream out(stdout);
    out << "JSON parser on a reply packet of 10000 rows (" << json.size() / 1024
        << " KiB), median of " << rounds << " rounds (least-most); a ratio is of the medians\n\n";
    // A negative width pads on the right and so aligns to the left. The rows below use the same
    // widths.
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("reader"), -52)
               .arg("ms", 24)
               .arg("ratio", 7);
    for (size_t i = 0; i < ways.size(); ++i)
        out << QStringLiteral("%1 %2 %3\n")
                   .arg(QString::fromLatin1(ways[i].name), -52)
                   .arg(bench::shown(spreads[i]), 24)
                   .arg(ms[i] / fastest, 7, 'f', 2);
    return 0;
}
