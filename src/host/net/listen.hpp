// The direct-connect listeners: a TCP listener (port 21118, or one the system picks) whose
// connections are routed by their first byte: 0x00 carries the session protocol to the engine's
// inbox, anything else to the web handler the listeners are given (the local web server). The QUIC
// endpoint on the same port number joins here once the QUIC link exists.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "host/core/task_handle.hpp"
#include "host/net/admission.hpp"
#include "host/net/incoming_connection.hpp"

namespace zanur::host::net {

inline constexpr std::uint16_t default_port = 21118;

// The local web server's shared state: its root, the places (its own table among the host's),
// and how many connections wait for their first byte.
struct WebState {
    std::optional<std::filesystem::path> web_root;
    std::shared_ptr<AdmissionCounters> places;
    std::atomic<std::uint64_t> waiting{0};
    bool web = false;
};

// A connection whose first byte is not the session protocol's, with the web place it holds.
struct WebConnection {
    std::shared_ptr<boost::asio::ip::tcp::socket> socket;  // on a strand of its own
    std::string peer;
    AdmissionGuard place;
    std::shared_ptr<WebState> web;
    InboxSender inbox;  // where a WebSocket bridge hands its session
};

// Serves a web connection; it starts its own task and returns at once.
using WebHandler = std::function<void(WebConnection)>;

struct ListenSettings {
    std::optional<std::filesystem::path> web_root;
    std::uint16_t port = default_port;
    bool loopback_only = false;      // 127.0.0.1 instead of 0.0.0.0
    bool any_port_fallback = true;   // when the port is taken, let the system pick one
    bool quic = true;
    bool web = true;
    // How long an accepted connection may stay silent before its first byte while it holds
    // one of the places that wait for it.
    std::chrono::milliseconds first_byte_timeout{10'000};
    // How long a direct QUIC connection waits for its session's first bytes before the engine
    // takes it all the same (serve_direct).
    std::chrono::milliseconds quic_first_bytes_wait{1'000};
    // Pause after a failed accept, so that a lasting failure does not spin.
    std::chrono::milliseconds accept_retry{100};
    // Serves the connections whose first byte is not 0x00; none: they are closed unanswered.
    WebHandler web_handler;
    // The places and budgets shared with the engine's sessions; none: the listeners' own.
    std::shared_ptr<AdmissionCounters> admissions;
};

// None only when the web server is off and there is no web root. `places`: the host's
// admission tables (new ones when none).
std::shared_ptr<WebState> web_state(bool web, const std::optional<std::filesystem::path>& web_root,
                                    std::shared_ptr<AdmissionCounters> places = {});

// One of the web server's places for a connection past its first byte, or none when the places'
// rule refuses it. A connection whose place is taken over is closed on the socket's own executor.
std::optional<AdmissionGuard> take_web_place(const WebState& web, const std::string& address, std::uint64_t id,
                                             const std::shared_ptr<boost::asio::ip::tcp::socket>& socket);

struct ListenStatus {
    boost::asio::ip::tcp::endpoint local_addr;
    std::optional<std::uint16_t> quic_port;
    bool web_served = false;
    core::TaskHandle task;
    std::shared_ptr<WebState> web;  // shared with the listeners task
};

struct ListenError {
    std::string text;
};
inline std::string_view display_text(const ListenError& e) { return e.text; }

// The system error's text, e.g. "Address already in use (os error 98)".
std::string system_error_text(const boost::system::error_code& ec);

// Binds the TCP listener and starts the listeners task on `executor`, which gets the inbox
// sender. Fails only when no TCP port could be bound (or its address read).
Result<ListenStatus, ListenError> start(const boost::asio::any_io_executor& executor, ListenSettings settings,
                                        InboxSender inbox);

}  // namespace zanur::host::net
