// LinkConnection: two ordered byte channels over one QUIC link for the session layer.
// Channel 0 travels on link channel byte 6 (the session's byte stream), channel 1 on byte 4
// (images). Outgoing messages are queued without limit; each channel counts the bytes queued
// and not yet taken by QUIC, and a writer that finds the count too high arms a one-shot
// writable event. Everything the connection learns reaches one event sink as a byte message:
//   1, channel, payload...        data from the peer
//   2, channel                    the peer finished its stream
//   5, channel                    the queued count went back to 0 while armed
//   6, code (2 bytes BE), flag, text   the connection ended
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/mpsc.hpp"
#include "common/result.hpp"
#include "link/quic_endpoint.hpp"
#include "link/quic_link.hpp"

namespace zanur::link {

// The TLS exporter label of the session's channel binding.
inline constexpr std::string_view binding_exporter_label = "EXPORTER-vexo-quic-binding";

namespace event_kind {
inline constexpr std::uint8_t data = 1;
inline constexpr std::uint8_t finished = 2;
inline constexpr std::uint8_t writable = 5;
inline constexpr std::uint8_t closed = 6;
}  // namespace event_kind

// Receives the connection's events; called from the runtime's threads and from callers of
// send_on_channel, so implementations must be thread-safe.
class LinkEventSink {
public:
    virtual ~LinkEventSink() = default;
    virtual void on_event(std::vector<std::uint8_t> message) = 0;
};

// The link channel byte that carries a handle channel (6 for 0, 4 for 1).
constexpr std::uint8_t link_channel_of(std::uint8_t channel) { return channel == 0 ? 6 : 4; }

struct ChannelCommand {
    SharedBytes data;                  // a message, or
    std::optional<std::uint16_t> close;  // the graceful close with this code
};

struct ChannelSlot {
    explicit ChannelSlot(std::uint8_t c) : channel(c) {}
    std::mutex mutex;
    std::uint64_t queued = 0;
    bool writable_armed = false;
    bool closed = false;
    // Commands given to the send task and not done yet (a close is never done). While there
    // are none and the stream is open, a message goes to QUIC in the sender's own call.
    std::size_t pending = 0;
    std::optional<std::int64_t> stream;  // the channel's outgoing stream, open and healthy
    const std::uint8_t channel;
};

// State shared by the handle and its tasks.
struct LinkConnectionShared {
    explicit LinkConnectionShared(std::shared_ptr<QuicLink> l) : link(std::move(l)) {}

    // Hands the event to the sink, when one is registered.
    void deliver(std::vector<std::uint8_t> event) const;

    std::shared_ptr<QuicLink> link;
    std::array<ChannelSlot, 2> slots{ChannelSlot(0), ChannelSlot(1)};
    std::shared_ptr<LinkEventSink> sink;  // written once, before `sink_set`
    std::atomic<bool> sink_set{false};
    std::mutex sink_mutex;               // serialises the one write
};

// Lowers the channel's queued count by `bytes` (never below 0); fires the armed writable
// event when the count reaches 0.
void release_credit(LinkConnectionShared& shared, std::uint8_t channel, std::uint64_t bytes);
// The send task finished a message: one command less, and the stream it left (none once failed).
void command_done(LinkConnectionShared& shared, std::uint8_t channel, std::optional<std::int64_t> stream);
// Marks the channel closed and releases everything queued on it.
void close_channel(LinkConnectionShared& shared, std::uint8_t channel);

class LinkConnection {
public:
    // Starts the two send tasks (and the send-window task when a maximum is given) on `executor`.
    static std::shared_ptr<LinkConnection> from_quic(const boost::asio::any_io_executor& executor,
                                                     std::shared_ptr<QuicLink> link,
                                                     std::optional<QuicEndpoint> endpoint,
                                                     std::optional<std::uint64_t> max_send_window);

    // Registers the sink once and starts the receive side; false when one was registered before.
    bool notify(std::shared_ptr<LinkEventSink> sink);
    // Queues a message; true exactly when the channel number is valid.
    bool send_on_channel(std::uint8_t channel, SharedBytes message);
    std::uint64_t queued_bytes(std::uint8_t channel);
    // The queued count; arms the writable event in the same step when it is not 0.
    std::uint64_t backlog_flag(std::uint8_t channel);
    // Starts the graceful close: queued messages go out, streams finish, then the close.
    void close(std::uint16_t code);
    UdpEndpoint remote_addr() const;
    // The session authenticated the peer: the connection takes what its full limits allow.
    void peer_authenticated();
    // The 32 bytes of the channel binding, or the export's error text.
    Result<std::array<std::uint8_t, 32>, std::string> export_binding() const;
    LinkStats quic_stats() const;
    std::optional<std::string> close_reason_text() const;

    const std::shared_ptr<LinkConnectionShared>& shared() const { return shared_; }

private:
    LinkConnection(boost::asio::any_io_executor executor, std::shared_ptr<LinkConnectionShared> shared,
                   std::array<mpsc<ChannelCommand>::Sender, 2> commands, std::optional<QuicEndpoint> endpoint)
        : executor_(std::move(executor)), shared_(std::move(shared)), commands_(std::move(commands)),
          endpoint_(std::move(endpoint)) {}

    boost::asio::any_io_executor executor_;
    std::shared_ptr<LinkConnectionShared> shared_;
    std::array<mpsc<ChannelCommand>::Sender, 2> commands_;
    std::optional<QuicEndpoint> endpoint_;
};

// A host listening endpoint with the options it was made with.
struct QuicListener {
    std::optional<std::uint64_t> send_window;
    bool congestion_switch = false;
    QuicEndpoint endpoint;
};

Result<QuicListener, std::string> bind_endpoint(const boost::asio::any_io_executor& executor,
                                                const UdpEndpoint& address, std::optional<std::uint64_t> send_window,
                                                bool congestion_switch);
// The listener's port, or 0 when its address cannot be read.
std::uint16_t endpoint_port(const QuicListener& listener);
// Closes the listener's endpoint with code 0; its connections end.
void close_endpoint(const QuicListener& listener);

// --- tasks (link_tasks.cpp) ---------------------------------------------------------------
boost::asio::awaitable<void> send_task(std::shared_ptr<LinkConnectionShared> shared, std::uint8_t channel,
                                       mpsc<ChannelCommand>::Receiver commands);
// Takes the items of the channel's incoming stream to the sink as events.
ChannelConsumer channel_consumer(std::weak_ptr<LinkConnectionShared> shared, std::uint8_t channel);
boost::asio::awaitable<void> watch_close(std::shared_ptr<LinkConnectionShared> shared);
boost::asio::awaitable<void> tune_send_window(std::shared_ptr<LinkConnectionShared> shared,
                                              std::uint64_t max_send_window);
// The send window for a congestion window `cwnd` under the maximum `max`.
std::uint64_t send_window_target(std::uint64_t cwnd, std::uint64_t max);
// The kind-6 event for a connection's ending.
std::vector<std::uint8_t> closed_event(const LinkError& ending);

}  // namespace zanur::link
