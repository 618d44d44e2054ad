// QuicLink: the shared state of one established QUIC connection used as a link. Each link
// channel (byte 0 to 10) is one unidirectional QUIC stream per direction whose first byte is
// the channel byte. The link routes every stream the peer opens into its channel's bounded
// receive queue, or straight to the channel's consumer when one is set; an unknown channel
// byte or a second stream of one channel closes the connection. Routing runs in the turn that
// brought the data (the connection calls the link back), so a chunk reaches its consumer
// without a coroutine hand-off; a full queue holds its stream until the queue's reader takes
// an item.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/mpsc.hpp"
#include "link/async_lock.hpp"
#include "link/link_error.hpp"
#include "link/quic_connection.hpp"

namespace zanur::link {

inline constexpr std::uint8_t link_channel_count = 11;  // channel bytes 0 to 10
inline constexpr std::size_t recv_queue_capacity = 8;
inline constexpr std::size_t max_chunk = 65536;

// One entry of a channel's receive queue: a chunk of stream bytes, or the end of the stream.
struct RecvItem {
    SharedBytes chunk;  // null for the end-of-stream mark
};

// The receiving end of a channel queue, for one reader at a time.
struct RecvSlot {
    explicit RecvSlot(mpsc<RecvItem>::Receiver r) : receiver(std::move(r)) {}
    AsyncLock lock;
    mpsc<RecvItem>::Receiver receiver;
};

struct ChannelRecvQueue {
    mpsc<RecvItem>::Sender sender;  // kept by the table, so the queue never reads as closed
    std::shared_ptr<RecvSlot> slot;
};

// The outgoing stream of one channel, opened by the first write.
struct ChannelSendStream {
    AsyncLock lock;
    std::optional<std::int64_t> stream;  // guarded by `lock`
};

// Takes a channel's items in order; called by whichever thread routes (never two at once).
using ChannelConsumer = std::function<void(RecvItem)>;

class QuicLink {
public:
    explicit QuicLink(std::shared_ptr<QuicConnection> connection) : connection_(std::move(connection)) {}

    QuicConnection& connection() const { return *connection_; }
    const std::shared_ptr<QuicConnection>& connection_ptr() const { return connection_; }

    // The channel's queue (made on first use): a sending end and the shared receiving slot.
    std::pair<mpsc<RecvItem>::Sender, std::shared_ptr<RecvSlot>> channel_queue(std::uint8_t channel);
    // The channel's send-stream record (made on first use).
    std::shared_ptr<ChannelSendStream> send_stream(std::uint8_t channel);
    // Records an accepted incoming stream of the channel; false when one was seen before.
    bool mark_seen(std::uint8_t channel, std::int64_t stream);
    // True once the peer has ended the channel's incoming stream: known as soon as the datagram
    // that brought its FIN was read, before any of the stream's items reach the channel.
    bool peer_finished(std::uint8_t channel) const;
    // From now on the channel's items go to `consumer`, after those already queued; nobody
    // reads the channel's queue any more.
    void set_consumer(std::uint8_t channel, ChannelConsumer consumer);
    // Moves what the connection received into the channels, as far as their queues take it.
    void route();
    // route(), when a stream waits for room in a queue; for the queue's reader after it took one.
    void route_held();

private:
    // An incoming stream being routed.
    struct Incoming {
        std::int64_t id;
        std::optional<std::uint8_t> channel;  // known after its first byte
        std::optional<RecvItem> held;          // waits for room in the channel's queue
    };
    // One pass of route(); false once the connection was closed for a bad stream.
    bool route_pass();
    // Takes the stream's chunks until it is pending, ended or held; `bad` when its channel
    // byte closed the connection.
    enum class Routed { open, ended, bad };
    Routed route_stream(Incoming& stream);
    // Gives the item to the channel's consumer or queue; false when the queue is full (the
    // item stays with the caller).
    bool hand_over(std::uint8_t channel, RecvItem& item);

    std::shared_ptr<QuicConnection> connection_;
    // route() runs in one thread at a time: a call during another's pass asks it for one more.
    std::mutex route_mutex_;
    bool routing_ = false;
    bool route_again_ = false;
    std::map<std::uint8_t, ChannelConsumer> new_consumers_;  // guarded by route_mutex_
    // Only the routing thread touches these.
    std::vector<Incoming> incoming_;
    std::map<std::uint8_t, ChannelConsumer> consumers_;
    std::map<std::uint8_t, mpsc<RecvItem>::Sender> senders_;
    bool broken_ = false;
    std::atomic<bool> holding_{false};  // some stream waits for room in a queue

    std::mutex send_mutex_;
    std::map<std::uint8_t, std::shared_ptr<ChannelSendStream>> send_streams_;
    std::mutex recv_mutex_;
    std::map<std::uint8_t, ChannelRecvQueue> recv_queues_;
    mutable std::mutex seen_mutex_;
    std::map<std::uint8_t, std::int64_t> seen_;  // each channel's incoming stream
};

// Wraps an established connection into a link that routes the streams the peer opens.
std::shared_ptr<QuicLink> open_link(std::shared_ptr<QuicConnection> connection);

// Closes the connection at once with the application code and reason.
void close_connection(QuicConnection& connection, std::uint16_t code, std::span<const std::uint8_t> reason);
// Waits for the end of the connection and says how it ended; at once when it has ended.
boost::asio::awaitable<LinkError> wait_closed(QuicConnection& connection);
// The connection's ending as a LinkError, or `fallback` while it is still open.
LinkError link_error_or(const QuicConnection& connection, LinkError fallback);
LinkStats link_stats(const QuicConnection& connection);
void set_send_window(QuicConnection& connection, std::uint64_t bytes);
std::optional<std::string> close_reason_text(const QuicConnection& connection);

// --- stream operations of the link ---------------------------------------------------------
// Writes a message on the channel's outgoing stream; the first message must begin with the
// channel byte (it opens the stream).
boost::asio::awaitable<Result<void, LinkError>> send_kind(QuicLink& link, std::uint8_t channel, SharedBytes message);
// Finishes the channel's outgoing stream, if it was opened.
boost::asio::awaitable<Result<void, LinkError>> finish_kind(QuicLink& link, std::uint8_t channel);
// The next item of the channel's receive queue, or how the connection ended once it is empty.
boost::asio::awaitable<Result<RecvItem, LinkError>> recv_kind(QuicLink& link, std::uint8_t channel);

}  // namespace zanur::link
