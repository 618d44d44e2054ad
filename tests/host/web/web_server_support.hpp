// A direct listener with the web server on loopback, over a test web root, and an "engine"
// that answers every connection from the inbox: it echoes what it reads, answers "BIG!" with
// 65,537 bytes in one write and "BYE!" by ending its side; or it holds each one unread, as the
// engine holds a session that waits in its line.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "common/runtime.hpp"
#include "fixtures/temp_dir.hpp"
#include "host/net/listen.hpp"
#include "host/web/server.hpp"

namespace zanur::test {

enum class EngineRole { Echo, Hold };

struct WebServer {
    explicit WebServer(std::filesystem::path root, host::web::Limits limits = {}, EngineRole role = EngineRole::Echo);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    std::uint16_t port() const { return status.local_addr.port(); }
    // Places held: connections waiting for their first byte and the web server's own.
    std::uint64_t slots_held() const {
        return status.web->waiting.load() + host::net::places_held(*status.web->places, host::net::AdmissionTable::Web);
    }

    Runtime runtime;
    host::net::ListenStatus status;
    std::atomic<int> engine_connections{0};
    std::atomic<int> engine_saw_end{0};  // connections whose client side ended
    // EngineRole::Hold: the connections' transports in their order of arrival, never read by
    // the fixture.
    std::mutex held_mutex;
    std::vector<std::unique_ptr<host::net::ByteTransport>> held;
    // The `index`th transport held, once it has come within `within`; null otherwise. It stays
    // the fixture's.
    host::net::ByteTransport* held_transport(std::size_t index, std::chrono::milliseconds within);
};

// The shared temporary folder of the tests, named after the test.
struct TempFolder : ::zanur::test::TempDir {
    explicit TempFolder(const std::string& name) : TempDir("zanur-" + name) {}
};

// The test web root: index.html with a bootstrap script tag, a script, a style sheet, a
// hidden file, a folder, and a link that leads out of the root.
void fill_web_root(const TempFolder& folder);

// Everything the server sends until it closes the connection, or until the socket's receive
// time limit passes (a plain recv, which honours that limit).
std::string read_until_closed(boost::asio::ip::tcp::socket& socket);

// A masked client frame (payloads under 65,536 bytes), built as RFC 6455 lays it out.
std::string client_frame(std::uint8_t opcode, const std::string& payload);

// Debian's interpreter (with python3-websockets), never a user's own.
inline constexpr const char* system_python = "/usr/bin/python3";

std::string peers_dir();

}  // namespace zanur::test
