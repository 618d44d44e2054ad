#include "link/quic_link.hpp"

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace zanur::link {

namespace asio = boost::asio;

namespace {

const Bytes unknown_channel_reason{'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'c', 'h', 'a', 'n', 'n', 'e', 'l'};
const Bytes duplicate_stream_reason{'d', 'u', 'p', 'l', 'i', 'c', 'a', 't', 'e', ' ', 's', 't', 'r', 'e', 'a', 'm'};

// Reads one stream of the peer: checks its channel byte and forwards its chunks.
asio::awaitable<void> route_stream(std::shared_ptr<QuicLink> link, std::int64_t stream) {
    QuicConnection& conn = link->connection();
    StreamChunk first = co_await conn.read(stream, max_chunk);
    if (first.status != ReadStatus::data) co_return;  // ended or failed before any byte
    const std::uint8_t channel = first.bytes[0];
    if (channel >= link_channel_count) {
        conn.close(close_code::unknown_channel, unknown_channel_reason);
        co_return;
    }
    if (!link->mark_seen(channel)) {
        conn.close(close_code::stream_duplicate, duplicate_stream_reason);
        co_return;
    }
    auto sender = link->channel_queue(channel).first;
    RecvItem item{std::make_shared<const Bytes>(std::move(first.bytes))};
    if (!(co_await sender.async_send(std::move(item)))) co_return;
    for (;;) {
        StreamChunk chunk = co_await conn.read(stream, max_chunk);
        if (chunk.status == ReadStatus::failed) co_return;
        RecvItem next;
        if (chunk.status == ReadStatus::data) next.chunk = std::make_shared<const Bytes>(std::move(chunk.bytes));
        const bool end = chunk.status == ReadStatus::fin;
        if (!(co_await sender.async_send(std::move(next)))) co_return;
        if (end) co_return;
    }
}

asio::awaitable<void> accept_streams(std::shared_ptr<QuicLink> link) {
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto stream = co_await link->connection().accept_stream();
        if (!stream) co_return;  // the connection ended
        asio::co_spawn(executor, route_stream(link, *stream), asio::detached);
    }
}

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

bool QuicLink::mark_seen(std::uint8_t channel) {
    std::lock_guard g(seen_mutex_);
    return seen_.insert(channel).second;
}

std::shared_ptr<QuicLink> spawn_link_task(const asio::any_io_executor& executor,
                                          std::shared_ptr<QuicConnection> connection) {
    auto link = std::make_shared<QuicLink>(std::move(connection));
    asio::co_spawn(executor, accept_streams(link), asio::detached);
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
    // Queued items come first: most calls find one and need no waker.
    if (auto item = slot->receiver.try_recv()) co_return R(std::move(item).value());
    Waker waker(co_await asio::this_coro::executor);
    slot->receiver.set_waker(waker.handle());
    const auto subscription = conn.subscribe(waker.handle(), change::ended);
    for (;;) {
        // The connection's end counts only once the queue is empty.
        if (auto item = slot->receiver.try_recv()) co_return R(std::move(item).value());
        else if (item.error() == RecvError::closed)
            co_return R(err(Closed{close_code::internal_error, false}));
        if (auto end = conn.end()) {
            if (auto item = slot->receiver.try_recv()) co_return R(std::move(item).value());
            co_return R(err(link_error_from_quic(*end)));
        }
        co_await waker.wait();
    }
}

}  // namespace zanur::link
