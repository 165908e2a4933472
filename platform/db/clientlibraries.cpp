#include "platform/db/clientlibraries_p.h"

#include <dlfcn.h>

namespace {

// Kept open for the process's life: its functions are called until it ends.
class Library
{
public:
    explicit Library(const char *soname) : m_handle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    template <class F> void bind(F &function, const char *name)
    {
        void *symbol = m_handle ? ::dlsym(m_handle, name) : nullptr;
        function = reinterpret_cast<F>(symbol);
        m_complete = m_complete && symbol;
    }
    bool complete() const { return m_handle && m_complete; }

private:
    void *m_handle;
    bool m_complete = true;
};

} // namespace

const PostgresClient *postgresClient()
{
    static PostgresClient f;
    static const bool loaded = [] {
        Library pq("libpq.so.5");
        pq.bind(f.PQgetCancel, "PQgetCancel");
        pq.bind(f.PQcancel, "PQcancel");
        pq.bind(f.PQfreeCancel, "PQfreeCancel");
        pq.bind(f.PQexec, "PQexec");
        pq.bind(f.PQexecParams, "PQexecParams");
        pq.bind(f.PQclear, "PQclear");
        pq.bind(f.PQresultStatus, "PQresultStatus");
        pq.bind(f.PQresultErrorMessage, "PQresultErrorMessage");
        pq.bind(f.PQerrorMessage, "PQerrorMessage");
        pq.bind(f.PQnfields, "PQnfields");
        pq.bind(f.PQntuples, "PQntuples");
        pq.bind(f.PQfname, "PQfname");
        pq.bind(f.PQftype, "PQftype");
        pq.bind(f.PQfsize, "PQfsize");
        pq.bind(f.PQfmod, "PQfmod");
        pq.bind(f.PQgetisnull, "PQgetisnull");
        pq.bind(f.PQgetvalue, "PQgetvalue");
        pq.bind(f.PQgetlength, "PQgetlength");
        pq.bind(f.PQunescapeBytea, "PQunescapeBytea");
        pq.bind(f.PQfreemem, "PQfreemem");
        return pq.complete();
    }();
    return loaded ? &f : nullptr;
}

const FirebirdClient *firebirdClient()
{
    static FirebirdClient f;
    static const bool loaded = [] {
        Library fb("libfbclient.so.2");
        fb.bind(f.fb_cancel_operation, "fb_cancel_operation");
        return fb.complete();
    }();
    return loaded ? &f : nullptr;
}
