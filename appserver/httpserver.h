#pragma once

#include "dispatcher.h"
#include "settings.h"

#include <httplib.h>

#include <atomic>

// The HTTP side of the server: POST /rpc carries one JSON-RPC request. Every connection is
// served by one worker of a fixed pool; the connection itself is read here, not by the
// library, so that the request line and headers, and then the body, must each arrive
// within a fixed time and size however slowly a client sends them.
class HttpServer : public httplib::Server
{
public:
    HttpServer(const ServerSettings &settings, const Dispatcher &dispatcher);

    // Binds the listening socket; returns the port, or 0 when the address cannot be used.
    int bind();
    // Accepts and serves connections until shutdown(); false when listening failed.
    bool serve();
    // Stops accepting, ends the open connections at their next step, and lets serve() return.
    void shutdown();

private:
    bool process_and_close_socket(socket_t sock) override;
    void serveConnection(socket_t sock);
    void routes();

    ServerSettings m_settings;
    const Dispatcher &m_dispatcher;
    std::atomic<bool> m_stopping{false};
    socket_t m_listenSocket = INVALID_SOCKET;
};
