#include "link/quic_link.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

namespace zanur::link {

namespace asio = boost::asio;

namespace {

const Bytes unknown_channel_reason{'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'c', 'h', 'a', 'n', 'n', 'e', 'l'};
const Bytes duplicate_stream_reason{'d', 'u', 'p', 'l', 'i', 'c', 'a', 't', 'e', ' ', 's', 't', 'r', 'e', 'a', 'm'};

}  // namespace

std::pair<mpsc<RecvItem>::Sender, std::shared_ptr<RecvSlot>> QuicLink::channel_queue(std::uint8_t channel) {
    std::lock_guard g(recv_mutex_);
    auto it = recv_queues_.find(channel);
    if (it == recv_queues_.end()) {
        auto [tx, rx] = mpsc<RecvItem>::bounded(recv_queue_capacity);
        auto slot = std::make_shared<RecvSlot>(std::move(rx));
        it = recv_queues_.emplace(channel, ChannelRecvQueue{std::move(tx), std::move(slot)}).first;
    }
    return {it->second.sender, it->second.slot};
}

std::shared_ptr<ChannelSendStream> QuicLink::send_stream(std::uint8_t channel) {
    std::lock_guard g(send_mutex_);
    auto& entry = send_streams_[channel];
    if (!entry) entry = std::make_shared<ChannelSendStream>();
    return entry;
}

bool QuicLink::mark_seen(std::uint8_t channel, std::int64_t stream) {
    std::lock_guard g(seen_mutex_);
    return seen_.emplace(channel, stream).second;
}

bool QuicLink::peer_finished(std::uint8_t channel) const {
    std::optional<std::int64_t> stream;
    {
        std::lock_guard g(seen_mutex_);
        if (const auto it = seen_.find(channel); it != seen_.end()) stream = it->second;
    }
    return stream && connection_->peer_finished(*stream);
}

void QuicLink::set_consumer(std::uint8_t channel, ChannelConsumer consumer) {
    {
        std::lock_guard g(route_mutex_);
        new_consumers_[channel] = std::move(consumer);
    }
    route();
}

void QuicLink::route_held() {
    if (holding_.load(std::memory_order_acquire)) route();
}

void QuicLink::route() {
    {
        std::lock_guard g(route_mutex_);
        if (routing_) {
            route_again_ = true;
            return;
        }
        routing_ = true;
        route_again_ = false;
    }
    for (;;) {
        std::map<std::uint8_t, ChannelConsumer> added;
        {
            std::lock_guard g(route_mutex_);
            added.swap(new_consumers_);
        }
        for (auto& [channel, consumer] : added) {
            // What was queued before the consumer came goes to it first.
            auto slot = channel_queue(channel).second;
            while (auto item = slot->receiver.try_recv()) consumer(std::move(item).value());
            consumers_[channel] = std::move(consumer);
        }
        if (!broken_) broken_ = !route_pass();
        std::lock_guard g(route_mutex_);
        if (!route_again_ && new_consumers_.empty()) {
            routing_ = false;
            return;
        }
        route_again_ = false;
    }
}

bool QuicLink::route_pass() {
    while (auto id = connection_->try_accept_stream()) incoming_.push_back(Incoming{*id, std::nullopt, std::nullopt});
    bool holding = false;
    for (auto it = incoming_.begin(); it != incoming_.end();) {
        const Routed r = route_stream(*it);
        if (r == Routed::bad) return false;
        if (r == Routed::ended) {
            it = incoming_.erase(it);
            continue;
        }
        holding |= it->held.has_value();
        ++it;
    }
    holding_.store(holding, std::memory_order_release);
    return true;
}

QuicLink::Routed QuicLink::route_stream(Incoming& stream) {
    QuicConnection& conn = *connection_;
    for (;;) {
        if (stream.held) {
            const bool end = !stream.held->chunk;
            if (!hand_over(*stream.channel, *stream.held)) return Routed::open;
            stream.held.reset();
            if (end) return Routed::ended;
        }
        StreamChunk chunk = conn.try_read(stream.id, max_chunk);
        if (chunk.status == ReadStatus::pending) return Routed::open;
        if (chunk.status == ReadStatus::failed) return Routed::ended;
        if (!stream.channel) {
            if (chunk.status != ReadStatus::data) return Routed::ended;  // ended before any byte
            const std::uint8_t channel = chunk.bytes[0];
            if (channel >= link_channel_count) {
                conn.close(close_code::unknown_channel, unknown_channel_reason);
                return Routed::bad;
            }
            if (!mark_seen(channel, stream.id)) {
                conn.close(close_code::stream_duplicate, duplicate_stream_reason);
                return Routed::bad;
            }
            stream.channel = channel;
        }
        RecvItem item;  // the end of the stream without a chunk
        if (chunk.status == ReadStatus::data) item.chunk = std::make_shared<const Bytes>(std::move(chunk.bytes));
        stream.held = std::move(item);
    }
}

bool QuicLink::hand_over(std::uint8_t channel, RecvItem& item) {
    if (auto c = consumers_.find(channel); c != consumers_.end()) {
        c->second(std::move(item));
        return true;
    }
    auto sender = senders_.find(channel);
    if (sender == senders_.end()) sender = senders_.emplace(channel, channel_queue(channel).first).first;
    auto sent = sender->second.try_send(std::move(item));
    if (sent || sent.error() == SendError::closed) return true;  // closed: nobody reads it any more
    item = sent.take();
    return false;
}

std::shared_ptr<QuicLink> open_link(std::shared_ptr<QuicConnection> connection) {
    auto link = std::make_shared<QuicLink>(connection);
    std::weak_ptr<QuicLink> weak = link;
    connection->set_reader([weak] {
        if (auto l = weak.lock()) l->route();
    });
    link->route();  // what arrived before the reader was set
    return link;
}

void close_connection(QuicConnection& connection, std::uint16_t code, std::span<const std::uint8_t> reason) {
    connection.close(code, reason);
}

asio::awaitable<LinkError> wait_closed(QuicConnection& connection) {
    co_return link_error_from_quic(co_await connection.wait_closed());
}

LinkError link_error_or(const QuicConnection& connection, LinkError fallback) {
    if (auto end = connection.end()) return link_error_from_quic(*end);
    return fallback;
}

LinkStats link_stats(const QuicConnection& connection) { return connection.stats(); }

void set_send_window(QuicConnection& connection, std::uint64_t bytes) { connection.set_send_window(bytes); }

std::optional<std::string> close_reason_text(const QuicConnection& connection) {
    return close_reason_text(connection.end());
}

asio::awaitable<Result<void, LinkError>> send_kind(QuicLink& link, std::uint8_t channel, SharedBytes message) {
    using R = Result<void, LinkError>;
    auto record = link.send_stream(channel);
    auto guard = co_await record->lock.acquire();
    QuicConnection& conn = link.connection();
    if (!record->stream) {
        if (message->empty() || (*message)[0] != channel) co_return R(err(BadStreamPrefix{}));
        auto opened = conn.open_stream();
        if (!opened) co_return R(err(link_error_or(conn, opened.error())));
        record->stream = *opened;
    }
    if (message->empty()) co_return R();
    auto written = co_await conn.write(*record->stream, std::move(message));
    if (!written) co_return R(err(link_error_or(conn, written.error())));
    co_return R();
}

asio::awaitable<Result<void, LinkError>> finish_kind(QuicLink& link, std::uint8_t channel) {
    using R = Result<void, LinkError>;
    auto record = link.send_stream(channel);
    auto guard = co_await record->lock.acquire();
    if (!record->stream) co_return R();
    auto finished = link.connection().finish(*record->stream);
    if (!finished) co_return R(err(link_error_or(link.connection(), finished.error())));
    co_return R();
}

asio::awaitable<Result<RecvItem, LinkError>> recv_kind(QuicLink& link, std::uint8_t channel) {
    using R = Result<RecvItem, LinkError>;
    auto slot = link.channel_queue(channel).second;
    auto guard = co_await slot->lock.acquire();
    QuicConnection& conn = link.connection();
    // Queued items come first: most calls find one and need no waker. Taking one makes room
    // for a stream the full queue held.
    if (auto item = slot->receiver.try_recv()) {
        link.route_held();
        co_return R(std::move(item).value());
    }
    Waker waker(co_await asio::this_coro::executor);
    slot->receiver.set_waker(waker.handle());
    const auto subscription = conn.subscribe(waker.handle(), change::ended);
    for (;;) {
        // The connection's end counts only once the queue is empty.
        if (auto item = slot->receiver.try_recv()) {
            link.route_held();
            co_return R(std::move(item).value());
        } else if (item.error() == RecvError::closed)
            co_return R(err(Closed{close_code::internal_error, false}));
        if (auto end = conn.end()) {
            if (auto item = slot->receiver.try_recv()) {
                link.route_held();
                co_return R(std::move(item).value());
            }
            co_return R(err(link_error_from_quic(*end)));
        }
        co_await waker.wait();
    }
}

}  // namespace zanur::link
