/*
 * Runs a small thread that polls the caller's flag and, once it is true, keeps asking the database
 * engine to stop until the watch is destroyed. The constructor picks the engine from the driver's
 * name, copies the native handle out and starts the thread only when all it needs is there;
 * otherwise d stays null and the object does nothing. The mutex guards done, while the caller's
 * flag and asked are atomics read across threads. The caller's flag must outlive the watch.
 */
#include "platform/db/querycancel.h"

#include "platform/db/clientlibraries_p.h"

#include <QSqlDriver>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sqlite3.h>

struct QueryCancelWatch::Private
{
    enum Engine { Sqlite, Postgres, Firebird };
    Engine engine = Sqlite;
    sqlite3 *sqlite = nullptr;
    PGcancel *postgres = nullptr;
    isc_db_handle firebird = 0;

    const std::atomic_bool *flag = nullptr;
    std::atomic_bool asked{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;

    void stopStatement()
    {
        switch (engine) {
        case Sqlite: sqlite3_interrupt(sqlite); break;
        case Postgres: {
            char error[256];
            postgresClient()->PQcancel(postgres, error, int(sizeof error));
            break;
        }
        case Firebird: {
            ISC_STATUS_ARRAY status;
            firebirdClient()->fb_cancel_operation(status, &firebird, fb_cancel_raise);
            break;
        }
        }
        // Set whatever the engine answered: it records that a stop was asked for, not that a
        // statement was stopped.
        asked.store(true);
    }

    void watch()
    {
        using namespace std::chrono_literals;
        std::unique_lock lock(mutex);
        while (!done) {
            if (flag->load()) {
                // The lock is dropped during the engine call so that the destructor can set done
                // meanwhile. If it does, the wait below returns at once and the loop ends.
                lock.unlock();
                stopStatement();
                lock.lock();
                // Again now and then: a stop asked between two statements stops neither.
                wake.wait_for(lock, 100ms, [this] { return done; });
            } else {
                // The flag has no way to wake this thread, so it is polled: a stop can be noticed
                // some 20 ms late.
                wake.wait_for(lock, 20ms, [this] { return done; });
            }
        }
    }
};

namespace {

// The driver's handle of the given type name, copied out of the variant; false when the
// connection holds another.
template <class T> bool handleOf(const QSqlDatabase &db, const char *typeName, T *out)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The size must match before the raw copy. With a null typeName, as for Firebird, the size is
    // the only check on the type.
    if (!handle.isValid() || handle.metaType().sizeOf() != sizeof(T) ||
        (typeName && qstrcmp(handle.typeName(), typeName) != 0))
        return false;
    std::memcpy(out, handle.constData(), sizeof(T));
    return true;
}

} // namespace

QueryCancelWatch::QueryCancelWatch(const QSqlDatabase &db, const std::atomic_bool *cancel)
{
    if (!cancel)
        return;
    auto p = std::make_unique<Private>();
    const QString driver = db.driverName();
    bool usable = false;
    if (driver == QLatin1String("QSQLITE")) {
        p->engine = Private::Sqlite;
        usable = handleOf(db, "sqlite3*", &p->sqlite) && p->sqlite;
    } else if (driver == QLatin1String("QPSQL")) {
        p->engine = Private::Postgres;
        PGconn *connection = nullptr;
        // the cancel object is made here, on the connection's thread; PQcancel is safe from any
        // Qt names the handle after libpq's struct
        usable = (handleOf(db, "pg_conn*", &connection) || handleOf(db, "PGconn*", &connection)) &&
                 connection && postgresClient() &&
                 (p->postgres = postgresClient()->PQgetCancel(connection)) != nullptr;
    } else if (driver == QLatin1String("QIBASE")) {
        p->engine = Private::Firebird;
        usable = handleOf(db, nullptr, &p->firebird) && p->firebird && firebirdClient();
    }
    if (!usable)
        return;
    p->flag = cancel;
    // The thread's function reads d, so d must be filled before the thread starts.
    d = std::move(p);
    d->thread = std::thread([this] { d->watch(); });
}

QueryCancelWatch::~QueryCancelWatch()
{
    if (!d)
        return;
    {
        std::lock_guard lock(d->mutex);
        d->done = true;
    }
    d->wake.notify_all();
    // The thread must have ended before the cancel object it uses is freed and before d goes.
    d->thread.join();
    if (d->postgres)
        postgresClient()->PQfreeCancel(d->postgres);
}

bool QueryCancelWatch::cancelled() const
{
    return d && d->asked.load();
}
