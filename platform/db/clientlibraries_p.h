#pragma once

#include <ibase.h>
#include <libpq-fe.h>

// The database servers' client libraries, opened on first need rather than linked: Qt's
// driver plug-in for a server has loaded its library by the time a connection to it hands
// us a handle, and a desktop on SQLite maps neither library nor what they bring along.
// Each member bears the name of the function it calls.
struct PostgresClient
{
    decltype(&::PQgetCancel) PQgetCancel;
    decltype(&::PQcancel) PQcancel;
    decltype(&::PQfreeCancel) PQfreeCancel;
    decltype(&::PQexec) PQexec;
    decltype(&::PQexecParams) PQexecParams;
    decltype(&::PQclear) PQclear;
    decltype(&::PQresultStatus) PQresultStatus;
    decltype(&::PQresultErrorMessage) PQresultErrorMessage;
    decltype(&::PQerrorMessage) PQerrorMessage;
    decltype(&::PQnfields) PQnfields;
    decltype(&::PQntuples) PQntuples;
    decltype(&::PQfname) PQfname;
    decltype(&::PQftype) PQftype;
    decltype(&::PQfsize) PQfsize;
    decltype(&::PQfmod) PQfmod;
    decltype(&::PQgetisnull) PQgetisnull;
    decltype(&::PQgetvalue) PQgetvalue;
    decltype(&::PQgetlength) PQgetlength;
    decltype(&::PQunescapeBytea) PQunescapeBytea;
    decltype(&::PQfreemem) PQfreemem;
};

struct FirebirdClient
{
    decltype(&::fb_cancel_operation) fb_cancel_operation;
};

// The library's functions, or nullptr when it or one of them cannot be had.
const PostgresClient *postgresClient();
const FirebirdClient *firebirdClient();
