// Programs of tests/peers that the network end-to-end tests run beside the host: a generator whose
// status lines are read as it runs, and the WebSocket relay that carries a controller over "/vexo".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/engine/engine.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur::test {

// A flood or churn generator running; it writes "open N most N closed N answered N" every half
// second. Closing its output ends it.
class StatusGenerator {
public:
    struct Status {
        int open = 0;
        int most = 0;
        int closed = 0;
        int answered = 0;
    };

    explicit StatusGenerator(const std::string& command);
    ~StatusGenerator();
    StatusGenerator(const StatusGenerator&) = delete;
    StatusGenerator& operator=(const StatusGenerator&) = delete;

    // The next status line; none when the generator has ended. Other lines are kept in `output`.
    std::optional<Status> next();
    std::string output;

private:
    FILE* pipe_ = nullptr;
};

// tests/peers/ws_tcp_relay.py: a loopback port whose first connection it carries over the host's
// "/vexo" WebSocket, as a browser page would. It ends with that connection.
class WebSocketRelay {
public:
    explicit WebSocketRelay(std::uint16_t host_port);
    ~WebSocketRelay();
    WebSocketRelay(const WebSocketRelay&) = delete;
    WebSocketRelay& operator=(const WebSocketRelay&) = delete;
    std::uint16_t port() const { return port_; }

private:
    FILE* pipe_ = nullptr;
    std::uint16_t port_ = 0;
};

// A started engine, shut down when the test leaves it.
struct RunningHost {
    host::engine::Started started;
    ~RunningHost();
};

// The host the network's flood and churn tests attack: an engine that accepts every controller,
// listening on loopback with a web root (named after `name`) and its QUIC port.
struct ServedHost {
    explicit ServedHost(const std::string& name);

    TempFolder folder;
    Runtime rt;
    RunningHost host;
    std::string password;  // the first one shown; empty when none was

    std::uint16_t port() const { return *host.started.handle.direct_port; }
    std::optional<std::uint16_t> quic_port() const { return host.started.quic_port; }
};

}  // namespace zanur::test
