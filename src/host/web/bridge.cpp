#include "host/web/bridge.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/mpsc.hpp"
#include "common/overloaded.hpp"
#include "host/net/hangup_watch.hpp"
#include "host/net/tcp_transport.hpp"
#include "host/web/connection_io.hpp"
#include "host/web/websocket.hpp"

namespace zanur::host::web {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::size_t read_size = 65'536;

// What goes to the client's writer: a frame, or the end of the bridge.
struct Outgoing {
    std::vector<std::uint8_t> frame;
    bool end = false;
};

// One bridge, shared by its three pumps on the connection's executor: the client reader (TCP
// to pipe), the engine reader (pipe to frames) and the one writer of the TCP connection.
struct Bridge {
    Bridge(std::shared_ptr<tcp::socket> s, std::unique_ptr<PipeEnd> p, net::AdmissionGuard pl, Limits l,
           net::IncomingConnection engine_side, net::InboxSender engine_inbox)
        : socket(std::move(s)), write_limit(*socket), pipe(std::move(p)), place(std::move(pl)), limits(l),
          session(std::move(engine_side)), inbox(std::move(engine_inbox)), first_bytes_limit(socket->get_executor()) {}

    std::shared_ptr<tcp::socket> socket;
    SocketLimit write_limit;
    std::unique_ptr<PipeEnd> pipe;
    net::AdmissionGuard place;
    Limits limits;
    WebSocketFrameParser parser;
    bool closing = false;  // the client's side has ended: engine data is dropped
    bool ended = false;
    // Reports the client's end without a read, once the pipe has been full (watch_client_end).
    std::optional<asio::posix::stream_descriptor> end_watch;
    // The session (the pipe's other end with its record) until the engine is handed it, once the
    // client's first bytes came (hand_over), and the inbox it goes to.
    std::optional<net::IncomingConnection> session;
    std::optional<net::InboxSender> inbox;
    asio::steady_timer first_bytes_limit;
    // Its client never sent its first bytes in time, or broke the protocol first: its place is
    // charged.
    bool failed = false;

    // The client's side is over: the engine reads the end of the stream.
    void begin_closing() {
        closing = true;
        pipe->shutdown_send();
        give_up_session();
    }

    // No session for the engine: dropping its end of the pipe ends the engine reader, which
    // then ends the bridge.
    void give_up_session() {
        session.reset();
        inbox.reset();
        first_bytes_limit.cancel();
    }

    void end() {
        if (ended) return;
        ended = true;
        boost::system::error_code ignored;
        if (end_watch) end_watch->close(ignored);
        socket->close(ignored);
        pipe->close();
        give_up_session();
        // Once the engine took the session, the session is priced by the engine's places (which
        // gave this place back) and the carrier is blameless. Before, it is a web connection whose
        // request was served: blameless unless it failed.
        place.release(!failed);
    }
};

// Waits on the watch, then looks: the set also wakes for some other changes of the socket's
// state, after which it waits again. The client's end tells the pipe, and the watch is over.
void await_client_end(const std::shared_ptr<Bridge>& b) {
    b->end_watch->async_wait(asio::posix::stream_descriptor::wait_read, [b](boost::system::error_code ec) {
        if (ec || b->ended) return;
        if (net::hung_up(b->socket->native_handle())) b->pipe->client_left();
        else await_client_end(b);
    });
}

// From the first time the pipe is found full on, the reads wait while it is full, so the client's
// TCP hang-up (a FIN, a reset) is watched beside them: a readiness set that holds only the
// socket's hang-up (a wait on the socket itself would wake for every byte left unread), ready at
// once for a hang-up already there. A WebSocket Close the client sent behind unread data is seen
// only once it is read, and without a set (none could be made) so is the hang-up.
void watch_client_end(const std::shared_ptr<Bridge>& b) {
    if (b->end_watch) return;
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return;  // no watch: the end is seen when the socket is read again
    if (!net::watch_hangup(set, b->socket->native_handle(), 0)) {
        ::close(set);
        return;
    }
    b->end_watch.emplace(b->socket->get_executor(), set);
    await_client_end(b);
}

// The client's first bytes came: the engine takes the session now. It looks whether the client
// has left before it starts anything, and by then knows of an end that had come by the time of
// the hand-over: a Close read with those bytes (the caller told the pipe), or the socket's FIN or
// reset. From here the web place is the session's, never taken over, until the engine gives it
// back.
asio::awaitable<void> hand_over(const std::shared_ptr<Bridge>& b) {
    if (net::hung_up(b->socket->native_handle())) b->pipe->client_left();
    if (!b->place.advance(net::AdmissionStage::Proving)) {
        b->give_up_session();  // a newcomer took its place: the socket is being closed
        co_return;
    }
    b->first_bytes_limit.cancel();
    net::IncomingConnection session = std::move(*b->session);
    net::InboxSender inbox = std::move(*b->inbox);
    b->session.reset();
    b->inbox.reset();
    // A closed inbox hands the record back; dropping it closes the pipe, and the bridge ends.
    (void)co_await inbox.async_send(std::move(session));
}

bool carries_data(const FrameItem& item) {
    const auto* data = std::get_if<FrameData>(&item);
    return data && !data->bytes.empty();
}

// What the client has sent by now beyond what was read (one read's worth at most), without
// waiting.
std::vector<std::uint8_t> read_ready(tcp::socket& socket) {
    boost::system::error_code ec;
    const std::size_t ready = socket.available(ec);
    if (ec || ready == 0) return {};
    std::vector<std::uint8_t> more(std::min(ready, read_size));
    more.resize(socket.read_some(asio::buffer(more), ec));
    return more;
}

// Handles one feed's items; false on a protocol error (the bridge has then ended).
asio::awaitable<bool> take_client_bytes(const std::shared_ptr<Bridge>& b, mpsc<Outgoing>::Sender& out,
                                        std::span<const std::uint8_t> bytes) {
    auto fed = b->parser.feed(bytes);
    // The client's first bytes: what else it has sent by now goes with them, so that the engine's
    // look sees a Close written right behind them.
    if (b->session && !fed.protocol_error && std::ranges::any_of(fed.items, carries_data)) {
        auto more = b->parser.feed(read_ready(*b->socket));
        std::ranges::move(more.items, std::back_inserter(fed.items));
        fed.protocol_error = more.protocol_error;
    }
    // A Close among them ends the client's side: the engine's end knows it now, while the data
    // before it may still wait for room.
    if (std::ranges::any_of(fed.items, [](const FrameItem& i) { return std::holds_alternative<FrameClose>(i); }))
        b->pipe->client_left();
    if (b->session) {
        if (fed.protocol_error) b->failed = true;  // before its session was the engine's
        else if (std::ranges::any_of(fed.items, carries_data)) co_await hand_over(b);
    }
    // Where the pipe is full (the engine is not reading yet, as when the session waits in the
    // engine's line for a place), the client's end is watched while a write waits: the engine's
    // end learns of it at once, and what the client sent before is still written, in order. Named
    // here rather than made in the awaited call: g++ 12 released the capture of such a temporary
    // twice.
    const std::function<void()> watch_end = [b] { watch_client_end(b); };
    for (auto& item : fed.items) {
        if (auto* data = std::get_if<FrameData>(&item)) {
            (void)co_await b->pipe->write_all(data->bytes, watch_end);  // a closed pipe drops them
        } else if (auto* ping = std::get_if<FramePing>(&item)) {
            Outgoing pong{encode_frame(op_pong, ping->payload)};
            (void)co_await out.async_send(std::move(pong));
        } else {
            Outgoing close{encode_frame(op_close, {})};
            (void)co_await out.async_send(std::move(close));
            b->closing = true;
        }
        if (b->ended) co_return false;
    }
    if (fed.protocol_error) {
        // No Close frame: the client broke the protocol.
        b->end();
        co_return false;
    }
    if (b->closing) b->begin_closing();
    co_return true;
}

asio::awaitable<void> read_client(std::shared_ptr<Bridge> b, mpsc<Outgoing>::Sender out,
                                  std::vector<std::uint8_t> buffered) {
    if (!co_await take_client_bytes(b, out, buffered)) co_return;
    std::vector<std::uint8_t> buf(read_size);
    while (!b->closing && !b->ended) {
        auto [ec, n] = co_await b->socket->async_read_some(asio::buffer(buf), net::use_tuple);
        if (b->ended) co_return;
        if (ec || n == 0) {
            b->begin_closing();
            co_return;
        }
        if (!co_await take_client_bytes(b, out, std::span(buf.data(), n))) co_return;
    }
}

asio::awaitable<void> read_engine(std::shared_ptr<Bridge> b, mpsc<Outgoing>::Sender out) {
    std::vector<std::uint8_t> buf(read_size);
    for (;;) {
        auto r = co_await b->pipe->read_some(buf);
        if (!r || *r == 0) break;
        if (b->closing || b->ended) continue;  // the client is gone: its data has nowhere to go
        Outgoing frame{encode_frame(op_binary, std::span(buf.data(), *r))};
        (void)co_await out.async_send(std::move(frame));
    }
    if (!b->closing && !b->ended) {
        const std::uint8_t normal[] = {0x03, 0xE8};
        Outgoing close{encode_frame(op_close, normal)};
        (void)co_await out.async_send(std::move(close));
    }
    Outgoing last{{}, true};
    (void)co_await out.async_send(std::move(last));
}

asio::awaitable<void> write_client(std::shared_ptr<Bridge> b, mpsc<Outgoing>::Receiver frames) {
    bool failed = false;
    while (auto next = co_await frames.recv()) {
        if (next->end) break;
        if (failed || b->ended) continue;
        if (!co_await write_within(*b->socket, b->write_limit, b->limits.write_timeout, next->frame)) {
            // Like a client Close: the engine reads the end of the stream and ends its side.
            failed = true;
            b->begin_closing();
        }
    }
    if (!b->ended) {
        boost::system::error_code ignored;
        b->socket->shutdown(tcp::socket::shutdown_send, ignored);
    }
    b->end();
}

}  // namespace

void start_websocket_bridge(std::shared_ptr<tcp::socket> socket, std::vector<std::uint8_t> buffered,
                            std::unique_ptr<PipeEnd> pipe, net::AdmissionGuard place, Limits limits,
                            net::IncomingConnection session, net::InboxSender inbox) {
    const auto ex = socket->get_executor();
    auto b = std::make_shared<Bridge>(std::move(socket), std::move(pipe), std::move(place), limits, std::move(session),
                                      std::move(inbox));
    // Silent since its upgrade: the engine never hears of it, and the bridge closes the WebSocket
    // as when the engine ends a session (its end of the pipe is dropped), its place charged.
    b->first_bytes_limit.expires_after(limits.first_bytes_timeout);
    b->first_bytes_limit.async_wait([b](boost::system::error_code ec) {
        if (ec || !b->session) return;
        b->failed = true;
        b->give_up_session();
    });
    auto [out_tx, out_rx] = mpsc<Outgoing>::bounded(4);
    asio::co_spawn(ex, write_client(b, std::move(out_rx)), asio::detached);
    asio::co_spawn(ex, read_engine(b, out_tx), asio::detached);
    asio::co_spawn(ex, read_client(b, std::move(out_tx), std::move(buffered)), asio::detached);
}

}  // namespace zanur::host::web
