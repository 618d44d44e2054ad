// The presence WebSocket: opening it (ws:// or wss://, sub-protocol "zanur.presence.v1", one
// 10-second limit over resolution, TCP, TLS and the upgrade), reading presence messages from it
// and sending them as canonical JSON text frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net-client/tls_client.hpp"
#include "presence/codec.hpp"

namespace zanur::rendezvous_client {

struct WireError {
    enum class Kind : std::uint8_t { Failed, Closed, TimedOut, Encode };
    Kind kind = Kind::Failed;
    std::string text;  // for Failed and Encode
    bool operator==(const WireError&) const = default;
};
std::string_view display_text(const WireError& e);

inline constexpr std::string_view presence_subprotocol = "zanur.presence.v1";
inline constexpr std::chrono::seconds connect_limit{10};

// An open client WebSocket over TCP or TLS; dropping it closes the connection. One reader and
// one writer may be pending at a time, on the executor it was opened on.
class PresenceSocket {
public:
    struct Impl;
    explicit PresenceSocket(std::unique_ptr<Impl> impl);
    ~PresenceSocket();
    PresenceSocket(PresenceSocket&&) noexcept;
    PresenceSocket& operator=(PresenceSocket&&) noexcept;

    // The next valid presence message; texts that are no presence message and non-text
    // frames are skipped. Closed on a close frame or the end of the stream.
    boost::asio::awaitable<Result<presence::ParsedMessage, WireError>> recv_message();
    // One text frame with the message's canonical JSON.
    boost::asio::awaitable<Result<void, WireError>> send_message(const presence::Message& message);
    // Closes the TCP connection at once; pending operations end with an error.
    void close();

private:
    std::unique_ptr<Impl> impl_;
};

// `limit` is the 10-second opening limit (shorter in tests).
boost::asio::awaitable<Result<PresenceSocket, WireError>> connect_presence(
    const std::string& url, const net_client::TlsConfig& tls,
    std::chrono::steady_clock::duration limit = connect_limit);

}  // namespace zanur::rendezvous_client
