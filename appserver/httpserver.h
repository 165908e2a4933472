#pragma once

#include "dispatcher.h"
#include "settings.h"

#include <memory>

// The HTTP side of the server: POST /rpc carries one JSON-RPC request. Connections are read
// by an event loop that a pool of worker threads runs (one database connection each), so a
// client that sends slowly, or not at all, holds no thread: each request's line and headers,
// and then its body, must arrive within a fixed time and size, and only a whole request
// takes a worker, which runs its method and writes the answer.
class HttpServer
{
public:
    HttpServer(const ServerSettings &settings, const Dispatcher &dispatcher);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds the listening socket; returns the port, or 0 when the address cannot be used.
    int bind();
    // Serves connections until shutdown(); false when listening failed.
    bool serve();
    // Stops accepting, ends the open connections at their next step, and lets serve() return
    // once the requests being answered are written.
    void shutdown();

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
