// The background tasks of a LinkConnection: per channel a send task and a receive task, one
// close watcher, and the task that fits the send window to the congestion window.
#include <algorithm>
#include <chrono>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "link/link_connection.hpp"

namespace zanur::link {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto close_grace = 1s;
// A graceful close waits for the peer to acknowledge what was sent, but gives a peer that
// takes nothing for this long (or for a few probe timeouts, when longer) up as gone, and
// never waits longer than the cap in all.
constexpr auto delivery_stall_limit = 3s;
constexpr int delivery_stall_probe_timeouts = 3;
constexpr auto delivery_cap = 30s;
constexpr auto send_window_period = 20ms;
constexpr std::uint64_t min_send_window = 131'072;

// Before the connection is closed: waits until the peer has acknowledged every byte and
// stream end written, then gives it the grace to read them and close first; or until the
// connection has ended. Closing earlier would discard the data still in flight, or data the
// peer has received but not read yet. The stall limit and the cap keep a dead or stuck peer
// from holding the close.
asio::awaitable<void> wait_delivered(QuicConnection& conn) {
    using clock = Waker::clock;
    Waker waker(co_await asio::this_coro::executor);
    const auto subscription = conn.subscribe(waker.handle(), change::acknowledged);
    const auto start = clock::now();
    const auto cap_end = start + delivery_cap;
    auto last_progress = start;
    std::optional<clock::time_point> grace_end;
    std::uint64_t acknowledged = conn.delivery().acknowledged;
    for (;;) {
        if (conn.end()) co_return;
        const Delivery d = conn.delivery();
        const auto now = clock::now();
        if (d.acknowledged != acknowledged) {
            acknowledged = d.acknowledged;
            last_progress = now;
        }
        if (d.complete && !grace_end) grace_end = now + close_grace;
        const auto stall = std::max<clock::duration>(delivery_stall_limit,
                                                     delivery_stall_probe_timeouts * d.probe_timeout);
        const auto give_up = std::min(grace_end ? *grace_end : last_progress + stall, cap_end);
        if (now >= give_up) co_return;
        co_await waker.wait_until(give_up);
    }
}

}  // namespace

std::uint64_t send_window_target(std::uint64_t cwnd, std::uint64_t max) {
    std::uint64_t target = cwnd + cwnd / 4 + 65'536;
    if (target < std::min(max, min_send_window)) target = min_send_window;
    if (target >= max) target = max;
    return target;
}

std::vector<std::uint8_t> closed_event(const LinkError& ending) {
    if (const auto* closed = std::get_if<Closed>(&ending))
        return {event_kind::closed, static_cast<std::uint8_t>(closed->code >> 8),
                static_cast<std::uint8_t>(closed->code & 0xff), static_cast<std::uint8_t>(closed->by_peer ? 1 : 0)};
    std::vector<std::uint8_t> event{event_kind::closed, 0, 0, 1};
    const std::string text = display_text(ending);
    event.insert(event.end(), text.begin(), text.end());
    return event;
}

asio::awaitable<void> send_task(std::shared_ptr<LinkConnectionShared> shared, std::uint8_t channel,
                                mpsc<ChannelCommand>::Receiver commands) {
    QuicLink& link = *shared->link;
    const std::uint8_t kind = link_channel_of(channel);
    bool header_sent = false;
    bool failed = false;
    for (;;) {
        std::optional<ChannelCommand> command = co_await commands.recv();
        if (!command) co_return;  // every handle is gone: the stream stays as it is
        if (command->data) {
            const std::uint64_t length = command->data->size();
            if (!failed && !header_sent) {
                header_sent = true;
                auto header = std::make_shared<const Bytes>(Bytes{kind});
                if (!(co_await send_kind(link, kind, std::move(header)))) {
                    failed = true;
                    close_channel(*shared, channel);
                }
            }
            if (!failed && !(co_await send_kind(link, kind, std::move(command->data)))) {
                failed = true;
                close_channel(*shared, channel);
            }
            // The message stays counted until QUIC has taken all of it.
            command_done(*shared, channel, failed ? std::nullopt : link.send_stream(kind)->stream);
            release_credit(*shared, channel, length);
            continue;
        }
        const std::uint16_t code = command->close.value_or(0);
        const bool streamed = header_sent && !failed;
        if (streamed) (void)co_await finish_kind(link, kind);
        close_channel(*shared, channel);
        if (channel == 0) {
            QuicConnection& conn = link.connection();
            if (streamed) co_await wait_delivered(conn);
            close_connection(conn, code, {});
        }
        co_return;
    }
}

ChannelConsumer channel_consumer(std::weak_ptr<LinkConnectionShared> weak, std::uint8_t channel) {
    return [weak = std::move(weak), channel, first_chunk = true](RecvItem item) mutable {
        const auto shared = weak.lock();
        if (!shared) return;
        if (!item.chunk) {
            shared->deliver({event_kind::finished, channel});
            return;
        }
        std::size_t skip = 0;
        if (first_chunk) {
            first_chunk = false;
            skip = 1;  // the link channel byte
        }
        // The image channel only carries images to the peer; what the peer sends on it is not
        // part of the authenticated session, so it is read (to keep flow control moving) and
        // dropped.
        if (channel == 1) return;
        const Bytes& bytes = *item.chunk;
        if (bytes.size() <= skip) return;
        std::vector<std::uint8_t> event;
        event.reserve(2 + bytes.size() - skip);
        event.push_back(event_kind::data);
        event.push_back(channel);
        event.insert(event.end(), bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
        shared->deliver(std::move(event));
    };
}

asio::awaitable<void> watch_close(std::shared_ptr<LinkConnectionShared> shared) {
    const LinkError ending = co_await wait_closed(shared->link->connection());
    close_channel(*shared, 0);
    close_channel(*shared, 1);
    shared->deliver(closed_event(ending));
}

asio::awaitable<void> tune_send_window(std::shared_ptr<LinkConnectionShared> shared, std::uint64_t max_send_window) {
    QuicConnection& conn = shared->link->connection();
    const auto executor = co_await asio::this_coro::executor;
    // The congestion window moves as the peer acknowledges what was sent: the send window is
    // fitted again after acknowledgements of stream data, at most once a period, and a connection
    // that sends nothing wakes nobody. Its end wakes the task too.
    Waker acknowledged(executor);
    const auto subscription = conn.subscribe(acknowledged.handle(), change::acknowledged);
    Waker pause(executor);  // never notified: it only waits out the period
    std::uint64_t applied = 0;
    for (;;) {
        if (conn.end()) co_return;
        const auto next_fit = Waker::clock::now() + send_window_period;
        const std::uint64_t target = send_window_target(link_stats(conn).congestion_window, max_send_window);
        const std::uint64_t change = target > applied ? target - applied : applied - target;
        if (8 * change > applied) {
            applied = target;
            set_send_window(conn, target);
        }
        // Acknowledgements during the pause are kept by the waker: its wait then returns at once.
        co_await pause.wait_until(next_fit);
        if (conn.end()) co_return;
        co_await acknowledged.wait();
    }
}

}  // namespace zanur::link
