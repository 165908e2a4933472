#include "platform/db/sqlitecodelists_p.h"

#include <QString>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace sqlitecodelists {
namespace {

// A list's distinct codes as UTF-8, in the list's order, found by their bytes (SQLite's
// BINARY collation is memcmp) through a hash table.
struct Codes
{
    QByteArray storage;
    std::vector<std::string_view> codes;
    // Open addressing: 1 + the code's index, 0 for a free bucket, beside a part of the
    // code's hash and where its text lies in storage, so that a lookup compares only the
    // code it is likely to be, reading the bucket and the text alone; a power of two in size.
    // Every list comes from a bounded input (a request body, a criteria file, a pick), far
    // under the 4 GiB that the offsets reach.
    struct Bucket
    {
        quint32 code;
        quint32 tag;
        quint32 offset;
        quint32 size;
    };
    std::vector<Bucket> buckets;
    bool all = false;
    // Filled inside a transaction: SQLite calls no hook at the commit of one that wrote
    // nothing, so a query outside any transaction must not see these codes.
    bool inTransaction = false;
};
using Snapshot = std::shared_ptr<const Codes>;

size_t hashOf(std::string_view code)
{
    return std::hash<std::string_view>()(code);
}

quint32 tagOf(size_t hash)
{
    return quint32(quint64(hash) >> 32);
}

// Leaves each code once, in the order of its first appearance, and indexes them. The
// buckets of the codes a few places ahead are fetched from memory while one is placed.
void index(Codes &c)
{
    constexpr size_t Ahead = 8;
    size_t size = 16;
    while (size < c.codes.size() * 2)
        size <<= 1;
    c.buckets.assign(size, Codes::Bucket{0, 0, 0, 0});
    const size_t mask = size - 1;
    std::vector<size_t> hashes(c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i)
        hashes[i] = hashOf(c.codes[i]);
    size_t kept = 0;
    for (size_t i = 0; i < c.codes.size(); ++i) {
        if (i + Ahead < c.codes.size())
            __builtin_prefetch(&c.buckets[hashes[i + Ahead] & mask], 1);
        const std::string_view code = c.codes[i];
        const quint32 tag = tagOf(hashes[i]);
        size_t slot = hashes[i] & mask;
        bool repeat = false;
        for (; c.buckets[slot].code != 0; slot = (slot + 1) & mask)
            if (c.buckets[slot].tag == tag && c.codes[c.buckets[slot].code - 1] == code) {
                repeat = true;
                break;
            }
        if (repeat)
            continue;
        c.codes[kept] = code;
        c.buckets[slot] =
            Codes::Bucket{quint32(++kept), tag, quint32(code.data() - c.storage.constData()),
                          quint32(code.size())};
    }
    c.codes.resize(kept);
}

// The index of code, or -1.
qsizetype find(const Codes &c, std::string_view code)
{
    if (c.buckets.empty())
        return -1;
    const size_t mask = c.buckets.size() - 1;
    const size_t hash = hashOf(code);
    const quint32 tag = tagOf(hash);
    for (size_t slot = hash & mask; c.buckets[slot].code != 0; slot = (slot + 1) & mask) {
        const Codes::Bucket &b = c.buckets[slot];
        if (b.tag == tag && b.size == code.size() &&
            std::memcmp(c.storage.constData() + b.offset, code.data(), code.size()) == 0)
            return qsizetype(b.code - 1);
    }
    return -1;
}

Snapshot noRows()
{
    static const Snapshot empty = std::make_shared<const Codes>();
    return empty;
}

struct Connection;

// What one table's module reads. A cursor keeps the snapshot it began with, so a fill or
// the end of the transaction while it reads frees nothing under it. Atomic, so that a
// lookup takes no lock that the connections of other threads take too.
struct Table
{
    Connection *connection = nullptr;
    QByteArray name;
    std::atomic<Snapshot> codes{noRows()};
};

struct Connection
{
    std::map<QByteArray, Table *> tables;
};

// Connections belong to one thread each; the map of them is shared (and taken only to fill
// and at the end of a transaction or a connection).
std::mutex registryLock;
std::map<sqlite3 *, Connection *> registry;

// The hooks name the connection by its handle: its tables may be gone already.
void clearAll(void *db)
{
    const std::lock_guard lock(registryLock);
    const auto it = registry.find(static_cast<sqlite3 *>(db));
    if (it == registry.end())
        return;
    for (auto &entry : it->second->tables)
        entry.second->codes.store(noRows());
}

int onCommit(void *db)
{
    clearAll(db);
    return 0;
}

void onRollback(void *db)
{
    clearAll(db);
}

// The module's destructor: runs when the connection closes.
void destroyTable(void *p)
{
    auto *table = static_cast<Table *>(p);
    const std::lock_guard lock(registryLock);
    Connection *connection = table->connection;
    connection->tables.erase(table->name);
    if (connection->tables.empty()) {
        for (auto it = registry.begin(); it != registry.end(); ++it)
            if (it->second == connection) {
                registry.erase(it);
                break;
            }
        delete connection;
    }
    delete table;
}

struct VTab : sqlite3_vtab
{
    Table *table;
    sqlite3 *db;
};

struct Cursor : sqlite3_vtab_cursor
{
    Snapshot codes;
    // Rows [pos, end): row 0 is the NULL row when the list is all, the codes follow.
    size_t pos = 0;
    size_t end = 0;

    size_t nullRows() const { return codes->all ? 1 : 0; }
};

enum Plan { FullScan = 0, Equal = 1, IsNull = 2 };

int xConnect(sqlite3 *db, void *aux, int, const char *const *, sqlite3_vtab **out, char **)
{
    const int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(CODIGO VARCHAR(100))");
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    auto *vtab = new VTab{};
    vtab->table = static_cast<Table *>(aux);
    vtab->db = db;
    *out = vtab;
    return SQLITE_OK;
}

int xDisconnect(sqlite3_vtab *vtab)
{
    delete static_cast<VTab *>(vtab);
    return SQLITE_OK;
}

int xBestIndex(sqlite3_vtab *vtab, sqlite3_index_info *info)
{
    const double rows = 1 + double(static_cast<VTab *>(vtab)->table->codes.load()->codes.size());
    int equal = -1, isNull = -1;
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto &c = info->aConstraint[i];
        if (!c.usable || c.iColumn != 0)
            continue;
        if (c.op == SQLITE_INDEX_CONSTRAINT_EQ && equal < 0) {
            // Another collation could match more than the same bytes: SQLite then filters.
            const char *collation = sqlite3_vtab_collation(info, i);
            if (!collation || sqlite3_stricmp(collation, "BINARY") == 0)
                equal = i;
        } else if (c.op == SQLITE_INDEX_CONSTRAINT_ISNULL && isNull < 0) {
            isNull = i;
        }
    }
    if (equal >= 0) {
        // Not omitted: for a number SQLite's own comparison decides among all the rows.
        info->aConstraintUsage[equal].argvIndex = 1;
        info->idxNum = Equal;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
    } else if (isNull >= 0) {
        info->aConstraintUsage[isNull].omit = 1;
        info->idxNum = IsNull;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
    } else {
        info->idxNum = FullScan;
        info->estimatedCost = rows;
        info->estimatedRows = sqlite3_int64(rows);
    }
    return SQLITE_OK;
}

int xOpen(sqlite3_vtab *, sqlite3_vtab_cursor **out)
{
    auto *cursor = new Cursor{};
    cursor->codes = noRows();
    *out = cursor;
    return SQLITE_OK;
}

int xClose(sqlite3_vtab_cursor *cursor)
{
    delete static_cast<Cursor *>(cursor);
    return SQLITE_OK;
}

int xFilter(sqlite3_vtab_cursor *base, int plan, const char *, int argc, sqlite3_value **argv)
{
    auto *cursor = static_cast<Cursor *>(base);
    const auto *vtab = static_cast<VTab *>(base->pVtab);
    cursor->codes = vtab->table->codes.load();
    if (cursor->codes->inTransaction && sqlite3_get_autocommit(vtab->db))
        cursor->codes = noRows();
    const Codes &codes = *cursor->codes;
    const size_t first = cursor->nullRows(), count = codes.codes.size();
    cursor->pos = 0;
    cursor->end = first + count;
    if (plan == IsNull) {
        cursor->end = first;
    } else if (plan == Equal && argc == 1) {
        switch (sqlite3_value_type(argv[0])) {
        case SQLITE_TEXT: {
            const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
            const std::string_view wanted(text ? text : "", size_t(sqlite3_value_bytes(argv[0])));
            const qsizetype at = find(codes, wanted);
            cursor->pos = at < 0 ? cursor->end : first + size_t(at);
            cursor->end = at < 0 ? cursor->end : cursor->pos + 1;
            break;
        }
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            // Compared as numbers ('07' = 7) or as text ('7' = 7) by the affinity of the
            // other side, which SQLite knows and applies to every code.
            cursor->pos = first;
            break;
        default: // NULL equals nothing; a BLOB never equals a text
            cursor->pos = cursor->end;
            break;
        }
    }
    return SQLITE_OK;
}

int xNext(sqlite3_vtab_cursor *cursor)
{
    ++static_cast<Cursor *>(cursor)->pos;
    return SQLITE_OK;
}

int xEof(sqlite3_vtab_cursor *base)
{
    const auto *cursor = static_cast<Cursor *>(base);
    return cursor->pos >= cursor->end;
}

int xColumn(sqlite3_vtab_cursor *base, sqlite3_context *context, int)
{
    const auto *cursor = static_cast<Cursor *>(base);
    if (cursor->pos < cursor->nullRows()) {
        sqlite3_result_null(context);
    } else {
        const std::string_view code = cursor->codes->codes[cursor->pos - cursor->nullRows()];
        sqlite3_result_text(context, code.data(), int(code.size()), SQLITE_TRANSIENT);
    }
    return SQLITE_OK;
}

int xRowid(sqlite3_vtab_cursor *base, sqlite3_int64 *rowid)
{
    *rowid = sqlite3_int64(static_cast<Cursor *>(base)->pos);
    return SQLITE_OK;
}

// Eponymous only (no xCreate): the module's name is the table's, on every connection it is
// registered on, and nothing is written.
const sqlite3_module module = {
    /* iVersion */ 0,
    /* xCreate */ nullptr,
    xConnect,
    xBestIndex,
    xDisconnect,
    /* xDestroy */ xDisconnect,
    xOpen,
    xClose,
    xFilter,
    xNext,
    xEof,
    xColumn,
    xRowid,
    /* xUpdate */ nullptr,
    /* xBegin */ nullptr,
    /* xSync */ nullptr,
    /* xCommit */ nullptr,
    /* xRollback */ nullptr,
    /* xFindFunction */ nullptr,
    /* xRename */ nullptr,
    /* xSavepoint */ nullptr,
    /* xRelease */ nullptr,
    /* xRollbackTo */ nullptr,
    /* xShadowName */ nullptr,
};

// Whether a segment of a list is a code: at most maxLength UTF-16 units, as QString counts
// them, and not only white space, as QString::trimmed sees it.
bool isCode(std::string_view segment, int maxLength)
{
    qsizetype units = 0;
    bool ascii = true, blank = true;
    for (const char byte : segment) {
        const auto c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            ++units;
            if (c != ' ' && (c < '\t' || c > '\r'))
                blank = false;
        } else {
            ascii = false;
            if ((c & 0xC0) != 0x80)
                units += c >= 0xF0 ? 2 : 1;
        }
    }
    if (units > maxLength)
        return false;
    if (blank && !ascii)
        blank = QString::fromUtf8(segment.data(), qsizetype(segment.size())).trimmed().isEmpty();
    return !blank;
}

int install(sqlite3 *db, const QString &tableName, std::shared_ptr<Codes> rows);

std::shared_ptr<Codes> snapshot(const QStringList &given, bool all)
{
    auto codes = std::make_shared<Codes>();
    codes->all = all;
    qsizetype bytes = 0;
    for (const QString &code : given)
        bytes += code.size() * 3;
    codes->storage.reserve(bytes);
    std::vector<std::pair<qsizetype, qsizetype>> spans;
    spans.reserve(size_t(given.size()));
    for (const QString &code : given) {
        const qsizetype start = codes->storage.size();
        codes->storage += code.toUtf8();
        spans.emplace_back(start, codes->storage.size() - start);
    }
    codes->codes.reserve(spans.size());
    for (const auto &[start, size] : spans)
        codes->codes.emplace_back(codes->storage.constData() + start, size_t(size));
    index(*codes);
    return codes;
}

std::shared_ptr<Codes> snapshot(const QString &list, int maxLength)
{
    auto codes = std::make_shared<Codes>();
    if (list == QLatin1String("T")) {
        codes->all = true;
        return codes;
    }
    codes->storage = list.toUtf8();
    const std::string_view text(codes->storage.constData(), size_t(codes->storage.size()));
    codes->codes.reserve(text.size() / 8);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('_', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view segment = text.substr(start, end - start);
        if (!segment.empty() && isCode(segment, maxLength))
            codes->codes.push_back(segment);
        start = end + 1;
    }
    index(*codes);
    return codes;
}

int install(sqlite3 *db, const QString &tableName, std::shared_ptr<Codes> rows)
{
    rows->inTransaction = !sqlite3_get_autocommit(db);
    const QByteArray name = tableName.toUpper().toLatin1();
    Table *table = nullptr;
    bool hooks = false;
    {
        const std::lock_guard lock(registryLock);
        Connection *&connection = registry[db];
        if (!connection) {
            connection = new Connection;
            hooks = true;
        }
        Table *&known = connection->tables[name];
        if (known) {
            known->codes.store(std::move(rows));
            return SQLITE_OK;
        }
        known = table = new Table;
        table->connection = connection;
        table->name = name;
        table->codes.store(std::move(rows));
    }
    if (hooks) {
        sqlite3_commit_hook(db, onCommit, db);
        sqlite3_rollback_hook(db, onRollback, db);
    }
    // On a failure SQLite calls destroyTable, which takes the table out again.
    return sqlite3_create_module_v2(db, name.constData(), &module, table, destroyTable);
}

} // namespace

int fill(sqlite3 *db, const QString &table, const QStringList &codes, bool all)
{
    return install(db, table, snapshot(codes, all));
}

int fillFromList(sqlite3 *db, const QString &table, const QString &list, int maxLength)
{
    return install(db, table, snapshot(list, maxLength));
}

} // namespace sqlitecodelists
