// The direct-connect listeners: a TCP listener (port 21118, or one the system picks) whose
// connections are routed by their first byte: 0x00 carries the session protocol to the engine's
// inbox, anything else belongs to the local web server. The QUIC endpoint on the same port
// number joins here once the QUIC link exists.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/result.hpp"
#include "host/engine/task_handle.hpp"
#include "common/guarded.hpp"
#include "host/net/incoming_connection.hpp"
#include "host/web/options.hpp"

namespace zanur::host::net {

inline constexpr std::uint16_t default_port = 21118;
inline constexpr std::uint64_t max_web_connections = 64;
// How many of those places one address may hold while its connections wait for their first
// byte; a newer connection from it takes the place of its oldest.
inline constexpr std::uint64_t max_waiting_per_address = 8;
// How many places one address may hold in all (waiting, served or bridged), so that one peer
// can never hold them all.
inline constexpr std::uint64_t max_places_per_address = 16;

struct ListenSettings {
    std::optional<std::filesystem::path> web_root;
    std::uint16_t port = default_port;
    bool loopback_only = false;      // 127.0.0.1 instead of 0.0.0.0
    bool any_port_fallback = true;   // when the port is taken, let the system pick one
    bool quic = true;
    bool web = true;
    // How long an accepted connection may stay silent before its first byte while it holds
    // one of the 64 connection places.
    std::chrono::milliseconds first_byte_timeout{10'000};
    // Pause after a failed accept, so that a lasting failure does not spin.
    std::chrono::milliseconds accept_retry{100};
    web::Limits web_limits;
    web::BlockingRunner blocking;  // where the web server looks files up
};

using PlacesByAddress = guarded<std::map<std::string, std::uint64_t, std::less<>>>;

// The local web server's shared state: its root and the count of connections it holds, in
// all and per address.
struct WebState {
    std::optional<std::filesystem::path> web_root;
    std::shared_ptr<std::atomic<std::uint64_t>> active_connections = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<PlacesByAddress> by_address = std::make_shared<PlacesByAddress>();
    bool web = false;
};

// None only when the web server is off and there is no web root.
std::shared_ptr<WebState> web_state(bool web, const std::optional<std::filesystem::path>& web_root);

// One of the 64 places and of its address's share; given back when destroyed.
class ConnectionSlot {
public:
    ConnectionSlot(std::shared_ptr<std::atomic<std::uint64_t>> counter, std::shared_ptr<PlacesByAddress> by_address,
                   std::string address)
        : counter_(std::move(counter)), by_address_(std::move(by_address)), address_(std::move(address)) {}
    ConnectionSlot(ConnectionSlot&&) noexcept = default;
    ConnectionSlot& operator=(ConnectionSlot&& o) noexcept {
        if (this != &o) {
            release();
            counter_ = std::move(o.counter_);
            by_address_ = std::move(o.by_address_);
            address_ = std::move(o.address_);
        }
        return *this;
    }
    ~ConnectionSlot() { release(); }
    void release();

private:
    std::shared_ptr<std::atomic<std::uint64_t>> counter_;
    std::shared_ptr<PlacesByAddress> by_address_;
    std::string address_;
};

// A place while fewer than 64 are held in all and fewer than 16 by the address, else none.
std::optional<ConnectionSlot> take_connection_slot(const WebState& web, const std::string& address);
// How many places the address holds now.
std::uint64_t places_held_by(const WebState& web, const std::string& address);

struct ListenStatus {
    boost::asio::ip::tcp::endpoint local_addr;
    std::optional<std::uint16_t> quic_port;
    bool web_served = false;
    engine::TaskHandle task;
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
