/*
 * Turns a JSON report definition into a checked ReportDefinition, then matches it against the
 * fields a query returns. Loading reads a bounded amount of text, builds the JSON tree while
 * noting where its keys stand, and walks that tree through small helpers that refuse a bad value
 * by throwing. Their shared thread-local table of places lives just for that walk, so the checks
 * made later against the query's fields report a key without line and column. Order matters in the
 * walk: groups are read before the charts that refer to them, and page columns before the totals
 * and export columns that are matched with them.
 */
#include "platform/report/reportdefinition.h"

#include "platform/core/jsonreader.h"
#include "platform/core/sysutils.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace {

// Where each key of the file being loaded stands, by its path ("layout.columns[0].width"):
// the refusals of the loading thread point at it.
thread_local const QHash<QString, QPair<int, int>> *t_places = nullptr;

// Ends in a throw on both ways out, so callers need no return after it. The key must be the full
// path from the root, spelled as readPlaced spells it; a path that matches nothing there, even
// after shortening, gives the message without line and column.
[[noreturn]] void fail(const QString &file, const QString &key, const QString &what)
{
    if (t_places) {
        // the key itself, else the nearest key above it ("layout.columns[1]" for its field)
        QString at = key;
        // Shortens the path one step at a time: "layout.columns[1].width" becomes
        // "layout.columns[1]", then "layout.columns", then "layout". So a missing key is reported
        // at the object that should hold it, and a bad line of a query, "query[2]", at "query".
        // The message still names the full key.
        for (;;) {
            const auto it = t_places->constFind(at);
            if (it != t_places->constEnd())
                throw Exception(QStringLiteral("A definição de relatório %1 (linha %2, coluna %3): "
                                               "%4 %5")
                                    .arg(file)
                                    .arg(it->first)
                                    .arg(it->second)
                                    .arg(key, what));
            // The later of the two separators is the end of the parent's path. Both searches give
            // -1 when nothing is left to cut, which ends the loop below before the path could
            // become empty.
            const qsizetype cut =
                std::max(at.lastIndexOf(QLatin1Char('.')), at.lastIndexOf(QLatin1Char('[')));
            if (cut <= 0)
                break;
            at.truncate(cut);
        }
    }
    throw Exception(QStringLiteral("A definição de relatório %1: %2 %3").arg(file, key, what));
}

// The keys each object of a definition may have (reports/README.md lists them all).
using KeyList = std::initializer_list<const char *>;
// These lists serve both onlyKeys and ReportDefinition::keys. A key added to one must also be read
// by the matching loader, or it would be accepted and have no effect. An initializer_list only
// refers to its array, but at namespace scope that array lives as long as the list, so passing a
// KeyList by value is enough.
const KeyList definitionKeys = {"title", "query", "params", "layout", "description"};
const KeyList layoutKeys = {"orientation", "fontSize",    "columns", "groups",
                            "totals",      "totalsLabel", "charts",  "outline"};
const KeyList columnKeys = {"field",  "caption",  "width", "align",
                            "format", "decimals", "map",   "overflow"};
const KeyList groupKeys = {"field",     "header",       "footer", "totals",
                           "pageBreak", "keepTogether", "export"};
const KeyList totalKeys = {"function", "field"};
const KeyList chartKeys = {
    "type",   "title", "function", "field",           "by",           "group", "label",
    "series", "limit", "position", "categoryCaption", "valueCaption", "height"};

// Any other key is refused, naming those.
void onlyKeys(const QString &file, const QJsonObject &o, const QString &path, KeyList known,
              const QString &what)
{
    // QJsonObject iterates in key order, not in file order, so with two unknown keys the
    // alphabetically first one is reported.
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (std::any_of(known.begin(), known.end(),
                        [&](const char *k) { return it.key() == QLatin1String(k); }))
            continue;
        QStringList names;
        for (const char *k : known)
            names << QStringLiteral("\"%1\"").arg(QLatin1String(k));
        // The root object has an empty path and its keys stand bare; elsewhere a dot joins them,
        // as in "layout.columns[0].colour". Here the path comes without its trailing dot, unlike
        // in textOf and choiceOf.
        fail(file, path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key(),
             QStringLiteral("é uma chave desconhecida; as chaves de %1 são %2")
                 .arg(what, names.join(QStringLiteral(", "))));
    }
}

// The path is a prefix that already ends in its dot, or is empty for the root. An absent key and
// an explicit null both give the fallback, but an empty text is returned as it stands, so callers
// that need a value test isEmpty themselves.
QString textOf(const QString &file, const QJsonObject &o, const QString &key, const QString &path,
               const QString &fallback = QString())
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        fail(file, path + key, QStringLiteral("deve ser um texto"));
    return v.toString();
}

// Maps a text to its value by exact, case-sensitive comparison; absent and null give the fallback.
// Enum may be any type, and load and chartsOf use it with bool. The function can end without a
// return because fail is declared noreturn.
template <typename Enum>
Enum choiceOf(const QString &file, const QJsonObject &o, const QString &key, const QString &path,
              const QList<QPair<QString, Enum>> &choices, Enum fallback)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    QStringList names;
    // The names are gathered during the search, so when nothing matches the list is complete for
    // either message. A value of another type matches nothing and runs through to the end as well.
    for (const auto &c : choices) {
        if (v.isString() && v.toString() == c.first)
            return c.second;
        names << QStringLiteral("\"%1\"").arg(c.first);
    }
    if (!v.isString())
        fail(file, path + key,
             QStringLiteral("deve ser um texto, um de %1").arg(names.join(QStringLiteral(", "))));
    fail(file, path + key,
         QStringLiteral("é \"%1\", e não um de %2").arg(v.toString(), names.join(", ")));
}

// Reads a group's totals or the grand totals; path is that of the list itself, without a trailing
// dot. Whether each field is a column of the page is left to load, which knows the columns.
QList<ReportTotal> totalsOf(const QString &file, const QJsonValue &value, const QString &path)
{
    QList<ReportTotal> totals;
    if (value.isUndefined() || value.isNull())
        return totals;
    if (!value.isArray())
        fail(file, path, QStringLiteral("deve ser uma lista"));
    const QJsonArray items = value.toArray();
    for (int i = 0; i < items.size(); ++i) {
        // Kept with its dot as the prefix for the item's keys, "layout.totals[0]."; chopped(1)
        // takes the dot off where the item itself is meant.
        const QString at = QStringLiteral("%1[%2].").arg(path).arg(i);
        if (!items[i].isObject())
            fail(file, at.chopped(1), QStringLiteral("deve ser um objeto"));
        const QJsonObject o = items[i].toObject();
        onlyKeys(file, o, at.chopped(1), totalKeys, QStringLiteral("um total"));
        ReportTotal t;
        t.function = choiceOf<ReportFunction>(file, o, QStringLiteral("function"), at,
                                              {{QStringLiteral("sum"), ReportFunction::Sum},
                                               {QStringLiteral("count"), ReportFunction::Count}},
                                              ReportFunction::Sum);
        t.field = textOf(file, o, QStringLiteral("field"), at);
        // A sum has nothing to add up without a field, while a count can do without one. Later
        // checks rely on this: an empty field there can only belong to a count.
        if (t.function == ReportFunction::Sum && t.field.isEmpty())
            fail(file, at + QStringLiteral("field"),
                 QStringLiteral("falta: uma soma precisa de uma coluna"));
        totals.append(t);
    }
    return totals;
}

// Columns of the page (path "layout.columns") or of a group's export; an export may name a
// column by its field alone.
QList<ReportColumn> columnsOf(const QString &file, const QJsonValue &value, const QString &path,
                              bool fieldAlone = false)
{
    QList<ReportColumn> columns;
    if (value.isUndefined() || value.isNull())
        return columns;
    if (!value.isArray())
        fail(file, path, QStringLiteral("deve ser uma lista"));
    const QJsonArray items = value.toArray();
    for (int i = 0; i < items.size(); ++i) {
        const QString at = QStringLiteral("%1[%2].").arg(path).arg(i);
        // A bare text is only a stand-by entry here, with the field as its caption: load replaces
        // it by the page column of that field, finding it by index. So this loop must append
        // exactly one column per item, in order.
        if (fieldAlone && items[i].isString()) {
            ReportColumn c;
            c.field = c.caption = items[i].toString();
            if (c.field.isEmpty())
                fail(file, at.chopped(1), QStringLiteral("está vazio"));
            columns.append(c);
            continue;
        }
        if (!items[i].isObject())
            fail(file, at.chopped(1),
                 fieldAlone ? QStringLiteral("deve ser um campo ou um objeto")
                            : QStringLiteral("deve ser um objeto"));
        const QJsonObject o = items[i].toObject();
        onlyKeys(file, o, at.chopped(1), columnKeys, QStringLiteral("uma coluna"));
        ReportColumn c;
        c.field = textOf(file, o, QStringLiteral("field"), at);
        if (c.field.isEmpty())
            fail(file, at + QStringLiteral("field"), QStringLiteral("falta"));
        c.caption = textOf(file, o, QStringLiteral("caption"), at, c.field);
        // A null width is refused, unlike a null text, because only an undefined value counts as
        // absent here. Without the key the column keeps its default share of 1.
        const QJsonValue width = o.value(QLatin1String("width"));
        if (!width.isUndefined()) {
            if (!width.isDouble() || width.toDouble() <= 0)
                fail(file, at + QStringLiteral("width"),
                     QStringLiteral("deve ser um número maior que zero"));
            c.width = width.toDouble();
        }
        c.format = choiceOf<ReportFormat>(file, o, QStringLiteral("format"), at,
                                          {{QStringLiteral("text"), ReportFormat::Text},
                                           {QStringLiteral("number"), ReportFormat::Number},
                                           {QStringLiteral("integer"), ReportFormat::Integer},
                                           {QStringLiteral("date"), ReportFormat::Date},
                                           {QStringLiteral("datetime"), ReportFormat::DateTime},
                                           {QStringLiteral("map"), ReportFormat::Map}},
                                          ReportFormat::Text);
        // The format has to be read before the alignment, whose default depends on it: "integer"
        // without "align" goes right, "date" goes left. An explicit "align" wins in both cases.
        const bool numeric = c.format == ReportFormat::Number || c.format == ReportFormat::Integer;
        c.align = choiceOf<ReportAlign>(file, o, QStringLiteral("align"), at,
                                        {{QStringLiteral("left"), ReportAlign::Left},
                                         {QStringLiteral("center"), ReportAlign::Center},
                                         {QStringLiteral("right"), ReportAlign::Right}},
                                        numeric ? ReportAlign::Right : ReportAlign::Left);
        c.overflow = choiceOf<ReportOverflow>(file, o, QStringLiteral("overflow"), at,
                                              {{QStringLiteral("elide"), ReportOverflow::Elide},
                                               {QStringLiteral("wrap"), ReportOverflow::Wrap},
                                               {QStringLiteral("shrink"), ReportOverflow::Shrink}},
                                              ReportOverflow::Elide);
        const QJsonValue decimals = o.value(QLatin1String("decimals"));
        if (!decimals.isUndefined()) {
            // toInt(-1) gives -1 for a number that is not whole, so 2.5 is refused by the same
            // test as a negative one, and 7 by the upper bound.
            if (!decimals.isDouble() || decimals.toInt(-1) < 0 || decimals.toInt() > 6)
                fail(file, at + QStringLiteral("decimals"),
                     QStringLiteral("deve ser um número inteiro de 0 a 6"));
            c.decimals = decimals.toInt();
        }
        // Comes after the check, so an integer column with "decimals": 3 passes and still gets 0,
        // as does one that would otherwise keep the default of 2.
        if (c.format == ReportFormat::Integer)
            c.decimals = 0;
        const QJsonValue map = o.value(QLatin1String("map"));
        // A map is compulsory for the "map" format: an absent one is undefined, hence no object,
        // and is refused. Other formats may leave it out, but if they give one it must be an
        // object too.
        if ((c.format == ReportFormat::Map || !map.isUndefined()) && !map.isObject())
            fail(file, at + QStringLiteral("map"),
                 QStringLiteral("deve ser um objeto de código para texto"));
        // An undefined value converts to an empty object, so the loop does nothing for a column
        // without a map.
        const QJsonObject m = map.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (!it.value().isString())
                fail(file, at + QStringLiteral("map.") + it.key(),
                     QStringLiteral("deve ser um texto"));
            c.map.insert(it.key(), it.value().toString());
        }
        columns.append(c);
    }
    return columns;
}

// Appends one group per item and keeps their order, which is the nesting, outermost first. load
// relies on both when it goes back to the raw JSON by index.
QList<ReportGroup> groupsOf(const QString &file, const QJsonValue &value)
{
    QList<ReportGroup> groups;
    if (value.isUndefined() || value.isNull())
        return groups;
    if (!value.isArray())
        fail(file, QStringLiteral("layout.groups"), QStringLiteral("deve ser uma lista"));
    const QJsonArray items = value.toArray();
    for (int i = 0; i < items.size(); ++i) {
        const QString at = QStringLiteral("layout.groups[%1].").arg(i);
        if (!items[i].isObject())
            fail(file, at.chopped(1), QStringLiteral("deve ser um objeto"));
        const QJsonObject o = items[i].toObject();
        onlyKeys(file, o, at.chopped(1), groupKeys, QStringLiteral("um grupo"));
        ReportGroup g;
        g.field = textOf(file, o, QStringLiteral("field"), at);
        if (g.field.isEmpty())
            fail(file, at + QStringLiteral("field"), QStringLiteral("falta"));
        // The default heading is the group's own value: field "CITY" gives "{CITY}". It applies to
        // an absent or null key only; "header": "" stays empty, and then no default export columns
        // come from it either.
        g.header =
            textOf(file, o, QStringLiteral("header"), at, QStringLiteral("{%1}").arg(g.field));
        g.footer = textOf(file, o, QStringLiteral("footer"), at, QStringLiteral("Subtotal"));
        g.totals = totalsOf(file, o.value(QLatin1String("totals")), at + QStringLiteral("totals"));
        const QJsonValue pageBreak = o.value(QLatin1String("pageBreak"));
        if (!pageBreak.isUndefined() && !pageBreak.isBool())
            fail(file, at + QStringLiteral("pageBreak"), QStringLiteral("deve ser true ou false"));
        // After the check above, the value is either a bool or absent, so the default here speaks
        // just for the absent key.
        g.pageBreak = pageBreak.toBool(false);
        const QJsonValue keep = o.value(QLatin1String("keepTogether"));
        if (!keep.isUndefined() && !keep.isBool())
            fail(file, at + QStringLiteral("keepTogether"),
                 QStringLiteral("deve ser true ou false"));
        g.keepTogether = keep.toBool(false);
        // Here a column may be a bare field name. The list stays empty when the key is absent, and
        // load then fills it from the heading.
        g.exportColumns =
            columnsOf(file, o.value(QLatin1String("export")), at + QStringLiteral("export"), true);
        groups.append(g);
    }
    return groups;
}

// Takes the groups already read, since a chart by group must name the field of one of them. Fields
// of the query cannot be checked yet; checkFields does that.
QList<ReportChart> chartsOf(const QString &file, const QJsonValue &value,
                            const QList<ReportGroup> &groups)
{
    QList<ReportChart> charts;
    if (value.isUndefined() || value.isNull())
        return charts;
    if (!value.isArray())
        fail(file, QStringLiteral("layout.charts"), QStringLiteral("deve ser uma lista"));
    const QJsonArray items = value.toArray();
    for (int i = 0; i < items.size(); ++i) {
        const QString at = QStringLiteral("layout.charts[%1].").arg(i);
        if (!items[i].isObject())
            fail(file, at.chopped(1), QStringLiteral("deve ser um objeto"));
        const QJsonObject o = items[i].toObject();
        onlyKeys(file, o, at.chopped(1), chartKeys, QStringLiteral("um gráfico"));
        ReportChart c;
        c.type =
            choiceOf<ReportChartType>(file, o, QStringLiteral("type"), at,
                                      {{QStringLiteral("bar"), ReportChartType::Bar},
                                       {QStringLiteral("stackedBar"), ReportChartType::StackedBar},
                                       {QStringLiteral("pie"), ReportChartType::Pie},
                                       {QStringLiteral("line"), ReportChartType::Line}},
                                      ReportChartType::Bar);
        c.title = textOf(file, o, QStringLiteral("title"), at);
        c.function = choiceOf<ReportFunction>(file, o, QStringLiteral("function"), at,
                                              {{QStringLiteral("sum"), ReportFunction::Sum},
                                               {QStringLiteral("count"), ReportFunction::Count}},
                                              ReportFunction::Sum);
        c.field = textOf(file, o, QStringLiteral("field"), at);
        if (c.function == ReportFunction::Sum && c.field.isEmpty())
            fail(file, at + QStringLiteral("field"),
                 QStringLiteral("falta: uma soma precisa de um campo"));
        c.by = textOf(file, o, QStringLiteral("by"), at);
        c.group = textOf(file, o, QStringLiteral("group"), at);
        // Equal emptiness covers both mistakes in one test: neither key given (true and true) and
        // both given (false and false). Just one of them set makes the sides differ and passes.
        if (c.by.isEmpty() == c.group.isEmpty())
            fail(file, at + QStringLiteral("by"),
                 QStringLiteral("ou \"group\": um gráfico é por um campo ou por um grupo, um dos "
                                "dois"));
        if (!c.group.isEmpty() &&
            std::none_of(groups.begin(), groups.end(),
                         [&](const ReportGroup &g) { return g.field == c.group; }))
            fail(file, at + QStringLiteral("group"),
                 QStringLiteral("indica \"%1\", que não é campo de um grupo do layout")
                     .arg(c.group));
        c.label = textOf(file, o, QStringLiteral("label"), at);
        c.series = textOf(file, o, QStringLiteral("series"), at);
        if (c.type == ReportChartType::Pie && !c.series.isEmpty())
            fail(file, at + QStringLiteral("series"),
                 QStringLiteral("não cabe num gráfico de pizza"));
        const QJsonValue limit = o.value(QLatin1String("limit"));
        if (!limit.isUndefined()) {
            // toInt gives 0 for a number that is not whole or does not fit an int, so 2.5 fails
            // the comparison with 0.0. A written 0 passes that comparison but fails the lower
            // bound, which leaves 0 to mean that no limit was given.
            if (!limit.isDouble() || limit.toDouble() != double(limit.toInt()) ||
                limit.toInt() < 1 || limit.toInt() > 1000)
                fail(file, at + QStringLiteral("limit"),
                     QStringLiteral("deve ser um número inteiro de 1 a 1000"));
            c.limit = limit.toInt();
        }
        // choiceOf works here with bool as its type: "before" gives true, "after" false, and an
        // absent position puts the chart before the table.
        c.beforeTable = choiceOf<bool>(
            file, o, QStringLiteral("position"), at,
            {{QStringLiteral("before"), true}, {QStringLiteral("after"), false}}, true);
        c.categoryCaption = textOf(file, o, QStringLiteral("categoryCaption"), at);
        c.valueCaption = textOf(file, o, QStringLiteral("valueCaption"), at);
        const QJsonValue height = o.value(QLatin1String("height"));
        if (!height.isUndefined()) {
            // Both bounds are allowed and fractions pass, so 80 and 120.5 are accepted. An absent
            // height leaves the default of 200.
            if (!height.isDouble() || height.toDouble() < 80 || height.toDouble() > 500)
                fail(file, at + QStringLiteral("height"),
                     QStringLiteral("deve ser um número de 80 a 500 (pontos)"));
            c.height = height.toDouble();
        }
        charts.append(c);
    }
    return charts;
}

// Compiled once, at the first call, and shared by load and checkFields, so both agree on what a
// placeholder is. Capture 1 is the name without braces: "{CITY}" gives "CITY". Only ASCII letters,
// digits and the underscore match; "{A B}" is not taken for a placeholder.
const QRegularExpression &placeholder()
{
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    return re;
}

} // namespace

namespace {

using Places = QHash<QString, QPair<int, int>>;

// The value that starts with the token first, with the place of every key and item under
// path.
QJsonValue readPlaced(JsonReader &reader, JsonReader::Token first, const QString &path,
                      Places &places)
{
    // The caller has already read the token first, and each call uses up its value through to the
    // closing token. That is what lets the recursion go on with the next key or item.
    if (first == JsonReader::BeginObject) {
        QJsonObject object;
        while (reader.next() == JsonReader::Name) {
            const QString name = reader.text();
            const QString at = path.isEmpty() ? name : path + QLatin1Char('.') + name;
            // Noted before the value's first token is read, so the place is that of the key itself
            // and not of its value.
            places.insert(at, {reader.line(), reader.column()});
            object.insert(name, readPlaced(reader, reader.next(), at, places));
        }
        return object;
    }
    if (first == JsonReader::BeginArray) {
        QJsonArray array;
        JsonReader::Token t;
        // The index counts plain values too, although they get no place of their own: in a list of
        // a text and an object, the object is "[1]". It must agree with the indexes the helpers
        // put in their paths, or fail would point at the wrong item.
        for (int i = 0; (t = reader.next()) != JsonReader::EndArray; ++i) {
            // the objects of a list are pointed at; a text of one (a query's line) is told by
            // its list's place
            if (t != JsonReader::BeginObject && t != JsonReader::BeginArray) {
                array.append(reader.readValue());
                continue;
            }
            const QString at = QStringLiteral("%1[%2]").arg(path).arg(i);
            places.insert(at, {reader.line(), reader.column()});
            array.append(readPlaced(reader, t, at, places));
        }
        return array;
    }
    // A plain value, also when it is the whole document; load then refuses that as not being an
    // object.
    return reader.readValue();
}

constexpr qint64 MaxDefinitionBytes = 16 * 1024 * 1024;
// The deepest shape accepted below has seven nested containers: root, layout, groups, a group, its
// export list, a column and that column's map. A new key that nests deeper has to fit this limit
// as well.
constexpr int MaxDefinitionDepth = 8;

// Clears the pointer on a throw as well as on a return; otherwise a later columnsFor or
// checkFields on the same thread would look into a table that is gone. It resets to null, not to
// the value before, so two loads must not be nested on one thread.
struct PlacesOfThisLoad
{
    explicit PlacesOfThisLoad(const Places *places) { t_places = places; }
    ~PlacesOfThisLoad() { t_places = nullptr; }
};

} // namespace

// Fills a local definition and returns it only after its checks have passed, so a refused file
// leaves the caller nothing half read. What depends on the query's result is not known here: the
// caller still has to use columnsFor and checkFields once it has the fields.
ReportDefinition ReportDefinition::load(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Não foi possível ler a definição de relatório %1: %2")
                            .arg(file, f.errorString()));
    // no further than the limit; a file tells its size, so that no more is set aside
    const qint64 known = f.isSequential() ? 0 : f.size();
    // Asks for one byte more than allowed, so that a text over the limit can be told from one
    // exactly at it. A file of 1000 bytes asks for 1001, one of 20 MiB for 16 MiB and one byte. A
    // size of 0 may just mean an unknown one, so it reads up to the limit.
    const QByteArray text =
        f.read(known > 0 ? std::min(known + 1, MaxDefinitionBytes + 1) : MaxDefinitionBytes + 1);
    if (text.size() > MaxDefinitionBytes)
        throw Exception(QStringLiteral("A definição de relatório %1 tem mais de %2 MiB")
                            .arg(file)
                            .arg(MaxDefinitionBytes / (1024 * 1024)));
    Places places;
    QJsonValue root;
    try {
        JsonReader reader(text, MaxDefinitionDepth);
        root = readPlaced(reader, reader.next(), QString(), places);
        // Reads once more after the root value, inside the try, so that an error the reader raises
        // there is reported like those within the document.
        reader.next();
    } catch (const EJsonText &e) {
        // The place comes from the exception, because the table of places is not in use until the
        // whole text has been read.
        const QString where =
            QStringLiteral("%1 (linha %2, coluna %3)").arg(file).arg(e.Line()).arg(e.Column());
        if (e.Kind() == EJsonText::Syntax)
            throw Exception(QStringLiteral("A definição de relatório %1 não é um JSON válido: %2")
                                .arg(where, e.Message()));
        throw Exception(
            QStringLiteral("A definição de relatório %1: %2 %3").arg(where, e.Path(), e.Message()));
    }
    if (!root.isObject())
        throw Exception(
            QStringLiteral("A definição de relatório %1 não é um objeto JSON").arg(file));
    // From here on fail can add line and column. It must be declared after places: locals are
    // destroyed in reverse order, so the pointer is cleared before its table goes.
    const PlacesOfThisLoad pointAt(&places);
    const QJsonObject o = root.toObject();
    onlyKeys(file, o, QString(), definitionKeys, QStringLiteral("uma definição"));
    ReportDefinition d;
    d.file = file;
    d.title = textOf(file, o, QStringLiteral("title"), QString());
    // Called for its type check alone; the text is not kept.
    textOf(file, o, QStringLiteral("description"), QString());
    const QJsonValue query = o.value(QLatin1String("query"));
    if (query.isArray()) {
        // A query may be written as an array of lines, for readability.
        QStringList lines;
        const QJsonArray items = query.toArray();
        for (int i = 0; i < items.size(); ++i) {
            if (!items[i].isString())
                fail(file, QStringLiteral("query[%1]").arg(i),
                     QStringLiteral("deve ser um texto, uma linha da consulta"));
            lines.append(items[i].toString());
        }
        // Joined with line breaks and not spaces, so an SQL "--" comment ends with its own line:
        // "SELECT A -- x" and "FROM T" stay two lines.
        d.query = lines.join(QLatin1Char('\n'));
    } else if (!query.isUndefined() && !query.isString()) {
        // A null query is refused here, since it is neither undefined nor a text. An absent one
        // goes on as an empty text and is caught by the check for a missing query below.
        fail(file, QStringLiteral("query"),
             QStringLiteral("deve ser um texto, ou uma lista de textos (as linhas da consulta)"));
    } else {
        d.query = query.toString();
    }
    const QJsonValue params = o.value(QLatin1String("params"));
    if (!params.isUndefined() && !params.isObject())
        fail(file, QStringLiteral("params"),
             QStringLiteral("deve ser um objeto de nome de parâmetro para valor"));
    d.params = params.toObject();
    // The names are free, so onlyKeys is not used; only the values are restricted to single ones,
    // null included. The first list or object found is refused.
    for (auto it = d.params.begin(); it != d.params.end(); ++it)
        if (it.value().isArray() || it.value().isObject())
            fail(file, QStringLiteral("params.") + it.key(),
                 QStringLiteral("deve ser um texto, um número, true, false ou null"));
    if (d.title.isEmpty())
        throw Exception(QStringLiteral("A definição de relatório %1 não tem \"title\"").arg(file));
    // Trimmed for the test only; the stored query keeps its spacing. A list of empty lines joins
    // to bare line breaks and so counts as missing.
    if (d.query.trimmed().isEmpty())
        throw Exception(QStringLiteral("A definição de relatório %1 não tem \"query\"").arg(file));

    const QJsonValue layout = o.value(QLatin1String("layout"));
    if (!layout.isUndefined() && !layout.isObject())
        fail(file, QStringLiteral("layout"), QStringLiteral("deve ser um objeto"));
    // An absent layout becomes an empty object, and the readings below then yield their defaults.
    // The raw object is kept in the definition because the export columns further down need it
    // again.
    d.layout = layout.toObject();
    onlyKeys(file, d.layout, QStringLiteral("layout"), layoutKeys, QStringLiteral("layout"));
    const QString at = QStringLiteral("layout.");
    d.landscape = choiceOf<bool>(
        file, d.layout, QStringLiteral("orientation"), at,
        {{QStringLiteral("portrait"), false}, {QStringLiteral("landscape"), true}}, false);
    const QJsonValue fontSize = d.layout.value(QLatin1String("fontSize"));
    if (!fontSize.isUndefined()) {
        if (!fontSize.isDouble() || fontSize.toDouble() < 5 || fontSize.toDouble() > 14)
            fail(file, at + QStringLiteral("fontSize"),
                 QStringLiteral("deve ser um número de 5 a 14"));
        d.fontSize = fontSize.toDouble();
    }
    d.columns =
        columnsOf(file, d.layout.value(QLatin1String("columns")), QStringLiteral("layout.columns"));
    d.groups = groupsOf(file, d.layout.value(QLatin1String("groups")));
    d.totals =
        totalsOf(file, d.layout.value(QLatin1String("totals")), at + QStringLiteral("totals"));
    // The fallback is the member's own initial value, so the default label is written in one
    // place, the header.
    d.totalsLabel = textOf(file, d.layout, QStringLiteral("totalsLabel"), at, d.totalsLabel);
    d.charts = chartsOf(file, d.layout.value(QLatin1String("charts")), d.groups);
    const QJsonValue outline = d.layout.value(QLatin1String("outline"));
    if (!outline.isUndefined() && !outline.isBool())
        fail(file, at + QStringLiteral("outline"), QStringLiteral("deve ser true ou false"));
    d.outline = outline.toBool(true);

    // A total stands under its column, so it must name one.
    auto checkTotals = [&](const QList<ReportTotal> &totals, const QString &path) {
        for (int i = 0; i < totals.size(); ++i) {
            if (totals[i].field.isEmpty())
                continue;
            const bool found =
                std::any_of(d.columns.begin(), d.columns.end(),
                            [&](const ReportColumn &c) { return c.field == totals[i].field; });
            // Without layout columns the page shows whatever fields the query returns, which are
            // unknown here, so the name is let through and left to checkFields.
            if (!found && !d.columns.isEmpty())
                fail(file, QStringLiteral("%1[%2].field").arg(path).arg(i),
                     QStringLiteral("indica \"%1\", que não é coluna do layout")
                         .arg(totals[i].field));
        }
    };
    for (int g = 0; g < d.groups.size(); ++g)
        checkTotals(d.groups[g].totals, QStringLiteral("layout.groups[%1].totals").arg(g));
    checkTotals(d.totals, QStringLiteral("layout.totals"));

    // A group's export columns: those it names, a bare field taking its page column's caption
    // and format; by default the fields its heading shows.
    const QJsonArray groups = d.layout.value(QLatin1String("groups")).toArray();
    // Returns a copy of the first page column with that field, so the export shares its caption,
    // format and decimals. A field that is not on the page gets a plain text column captioned with
    // its own name.
    auto pageColumn = [&](const QString &field) {
        for (const ReportColumn &c : std::as_const(d.columns))
            if (c.field == field)
                return c;
        ReportColumn c;
        c.field = c.caption = field;
        return c;
    };
    for (int g = 0; g < d.groups.size(); ++g) {
        ReportGroup &group = d.groups[g];
        // The raw item is needed because the parsed columns no longer tell a bare field from an
        // object. The same index fits both lists, as groupsOf appends one group per item.
        const QJsonValue given = groups.at(g).toObject().value(QLatin1String("export"));
        // A list counts as given even when empty: "export": [] means no leading columns, and the
        // default below is skipped. An absent or null key gets the default.
        if (given.isArray()) {
            const QJsonArray items = given.toArray();
            // Only the bare fields are replaced; a column written as an object keeps exactly what
            // it states, even if the page shows the same field differently.
            for (int i = 0; i < items.size(); ++i)
                if (items[i].isString())
                    group.exportColumns[i] = pageColumn(items[i].toString());
            continue;
        }
        QStringList shown;
        auto it = placeholder().globalMatch(group.header);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            // {count} is left out because checkFields accepts it without a field of that name, and
            // a repeated field is taken once. The heading "{CITY} {NAME} ({count}) {CITY}" gives
            // CITY and NAME, in that order.
            if (name != QLatin1String("count") && !shown.contains(name))
                shown << name;
        }
        for (const QString &name : std::as_const(shown))
            group.exportColumns.append(pageColumn(name));
    }
    return d;
}

// Builds the paths from the same lists that onlyKeys checks, with "[]" for any item of a list.
// Where each list applies is repeated here by hand, so a new nested object needs a line here
// besides its onlyKeys call.
QStringList ReportDefinition::keys()
{
    QStringList all;
    const auto add = [&all](const QString &path, KeyList known) {
        for (const char *k : known)
            all << path + QLatin1String(k);
    };
    add(QString(), definitionKeys);
    add(QStringLiteral("layout."), layoutKeys);
    add(QStringLiteral("layout.columns[]."), columnKeys);
    add(QStringLiteral("layout.groups[]."), groupKeys);
    add(QStringLiteral("layout.groups[].export[]."), columnKeys);
    add(QStringLiteral("layout.groups[].totals[]."), totalKeys);
    add(QStringLiteral("layout.totals[]."), totalKeys);
    add(QStringLiteral("layout.charts[]."), chartKeys);
    return all;
}

// Lenient where load is strict: it neither throws nor checks other keys. Text that does not parse
// gives an empty document and so an empty title, and the file name takes over: "sales.v2.json"
// gives "sales.v2".
QString ReportDefinition::titleOf(const QString &file)
{
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) {
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        const QString title = doc.object().value(QLatin1String("title")).toString();
        if (!title.isEmpty())
            return title;
    }
    return QFileInfo(file).completeBaseName();
}

QList<ReportColumn> ReportDefinition::columnsFor(const QStringList &fields) const
{
    if (columns.isEmpty()) {
        QList<ReportColumn> all;
        for (const QString &f : fields) {
            ReportColumn c;
            c.field = f;
            c.caption = f;
            all.append(c);
        }
        return all;
    }
    // The columns are returned as the layout has them, in its order and not the query's. Names are
    // compared with case, so "city" does not match a returned "CITY".
    for (int i = 0; i < columns.size(); ++i)
        if (!fields.contains(columns[i].field))
            fail(file, QStringLiteral("layout.columns[%1].field").arg(i),
                 QStringLiteral("indica \"%1\", que a consulta não retorna (ela retorna %2)")
                     .arg(columns[i].field, fields.join(", ")));
    return columns;
}

// With groups leading CITY and then CITY, NAME, and page columns NAME and QTY, the result is CITY,
// NAME, QTY. When several groups name a field, the outermost one's caption and format stand.
QList<ReportColumn> ReportDefinition::exportColumnsFor(const QStringList &fields) const
{
    QList<ReportColumn> out;
    QStringList leading;
    for (const ReportGroup &g : groups)
        for (const ReportColumn &c : g.exportColumns)
            if (!leading.contains(c.field)) {
                leading << c.field;
                out.append(c);
            }
    // The list of leading fields is not extended here, so a field that the page itself shows twice
    // is also exported twice. columnsFor throws first if the layout names a field the query lacks.
    for (const ReportColumn &c : columnsFor(fields))
        if (!leading.contains(c.field))
            out.append(c);
    return out;
}

// Covers groups, grand totals and charts, but not the page's columns, which columnsFor checks; a
// caller needs both for a full check. It stops at the first mismatch.
void ReportDefinition::checkFields(const QStringList &fields) const
{
    auto checkText = [&](const QString &text, const QString &key) {
        auto it = placeholder().globalMatch(text);
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            // A field wins if the query has one named count; otherwise {count} is accepted as a
            // placeholder of its own.
            if (!fields.contains(name) && name != QLatin1String("count"))
                fail(file, key,
                     QStringLiteral("indica {%1}, que a consulta não retorna").arg(name));
        }
    };
    for (int g = 0; g < groups.size(); ++g) {
        const QString at = QStringLiteral("layout.groups[%1].").arg(g);
        if (!fields.contains(groups[g].field))
            fail(file, at + QStringLiteral("field"),
                 QStringLiteral("indica \"%1\", que a consulta não retorna").arg(groups[g].field));
        checkText(groups[g].header, at + QStringLiteral("header"));
        checkText(groups[g].footer, at + QStringLiteral("footer"));
        // The key ends at the item, "layout.groups[0].export[1]", since an item may be a bare text
        // without a "field" key. Columns that load took from the heading had their names checked
        // with the heading just above.
        for (int e = 0; e < groups[g].exportColumns.size(); ++e)
            if (!fields.contains(groups[g].exportColumns[e].field))
                fail(file, QStringLiteral("%1export[%2]").arg(at).arg(e),
                     QStringLiteral("indica \"%1\", que a consulta não retorna")
                         .arg(groups[g].exportColumns[e].field));
        for (int t = 0; t < groups[g].totals.size(); ++t)
            if (!groups[g].totals[t].field.isEmpty() && !fields.contains(groups[g].totals[t].field))
                fail(file, QStringLiteral("%1totals[%2].field").arg(at).arg(t),
                     QStringLiteral("indica \"%1\", que a consulta não retorna")
                         .arg(groups[g].totals[t].field));
    }
    for (int t = 0; t < totals.size(); ++t)
        if (!totals[t].field.isEmpty() && !fields.contains(totals[t].field))
            fail(file, QStringLiteral("layout.totals[%1].field").arg(t),
                 QStringLiteral("indica \"%1\", que a consulta não retorna").arg(totals[t].field));
    for (int c = 0; c < charts.size(); ++c) {
        const QString at = QStringLiteral("layout.charts[%1].").arg(c);
        const ReportChart &chart = charts[c];
        // Empty names are those the chart does not use. chart.group needs no test here: load made
        // sure that it is the field of one of the groups, and those were checked above.
        for (const auto &[key, name] : {std::pair{QStringLiteral("field"), chart.field},
                                        {QStringLiteral("by"), chart.by},
                                        {QStringLiteral("series"), chart.series}})
            if (!name.isEmpty() && !fields.contains(name))
                fail(file, at + key,
                     QStringLiteral("indica \"%1\", que a consulta não retorna").arg(name));
        checkText(chart.label, at + QStringLiteral("label"));
    }
}
