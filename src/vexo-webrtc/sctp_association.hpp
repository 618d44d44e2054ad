// One SCTP association for the data channels, usrsctp run without threads of its own over
// AF_CONN: packets in and out through the DTLS connection, timers advanced by the caller.
// Channels are negotiated out of band, so no channel-open exchange happens on the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <variant>
#include <vector>

struct socket;

namespace zanur::webrtc {

struct SctpUp {};
struct SctpDown {};
struct SctpStreamClosed {
    std::uint16_t stream;
};
struct SctpMessage {
    std::uint16_t stream;
    std::vector<std::uint8_t> data;
};
using SctpEvent = std::variant<SctpUp, SctpDown, SctpStreamClosed, SctpMessage>;

// How often SCTP's retransmission timer expired since the process started, over all
// associations: each expiry stalls a channel for the timer's length and shrinks its window.
std::uint64_t sctp_retransmission_timeouts();

class SctpAssociation {
public:
    SctpAssociation(std::uint16_t local_port, std::uint16_t remote_port);
    ~SctpAssociation();
    SctpAssociation(const SctpAssociation&) = delete;
    SctpAssociation& operator=(const SctpAssociation&) = delete;

    bool valid() const { return socket_ != nullptr; }
    // Sends INIT; the far side does the same and SCTP settles the crossing.
    void connect();
    void handle_packet(std::span<const std::uint8_t> packet);
    // Advances usrsctp's timers to now; call at least every tick().
    void handle_timers(std::chrono::steady_clock::time_point now);
    static constexpr std::chrono::milliseconds tick{10};

    // One binary message on a stream; false when SCTP has no room for it now (or is closed).
    // max_retransmissions 0 with unordered gives the "send once" channel.
    bool send(std::uint16_t stream, std::span<const std::uint8_t> data, bool ordered,
              std::optional<std::uint16_t> max_retransmissions);
    // Resets our outgoing side of a stream (closing a channel).
    void close_stream(std::uint16_t stream);
    // Bytes handed to SCTP and not yet acknowledged by the far side (an estimate).
    std::size_t buffered_amount() const;

    std::optional<std::vector<std::uint8_t>> pop_packet();
    std::optional<SctpEvent> pop_event();

    // Called by usrsctp's output hook, under the library lock.
    void queue_packet(const void* data, std::size_t length);
    // Called by usrsctp's send-space hook, under the library lock.
    void note_free_space(std::uint32_t free_bytes);
    // Called by usrsctp's receive hook, under the library lock.
    void on_receive(const void* data, std::size_t length, std::uint16_t stream, std::uint32_t ppid, int flags);

private:
    void read_notification(const std::uint8_t* data, std::size_t length);

    struct socket* socket_ = nullptr;
    std::uint16_t local_port_;
    std::uint16_t remote_port_;
    std::deque<std::vector<std::uint8_t>> packets_;
    std::deque<SctpEvent> events_;
    std::vector<std::uint8_t> partial_;
    std::size_t send_buffer_ = 1 << 20;
    std::size_t buffered_ = 0;
    bool up_ = false;
    bool down_ = false;
};

}  // namespace zanur::webrtc
