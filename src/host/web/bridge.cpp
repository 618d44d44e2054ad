#include "host/web/bridge.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/mpsc.hpp"
#include "host/net/tcp_transport.hpp"
#include "host/web/client_frames.hpp"
#include "host/web/connection_io.hpp"
#include "host/web/pipe.hpp"
#include "host/web/websocket.hpp"

namespace zanur::host::web {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// What goes to the client's writer: a frame, or the end of the bridge.
struct Outgoing {
    std::vector<std::uint8_t> frame;
    bool end = false;
};

// One bridge, shared by its three pumps on the connection's executor: the client reader (TCP
// to pipe), the engine reader (pipe to frames) and the one writer of the TCP connection. None of
// them holds a buffer while it waits, so that a WebSocket whose client is silent holds little more
// than its socket.
struct Bridge {
    Bridge(std::shared_ptr<tcp::socket> s, std::unique_ptr<PipeEnd> p, std::shared_ptr<ClientFrames> f,
           net::AdmissionGuard pl, Limits l, net::IncomingConnection engine_side, net::InboxSender engine_inbox)
        : socket(std::move(s)), write_limit(*socket), pipe(std::move(p)), frames(std::move(f)), place(std::move(pl)),
          limits(l), session(std::move(engine_side)), inbox(std::move(engine_inbox)),
          first_bytes_limit(socket->get_executor()) {}
    // The socket closes with the bridge at the latest: the engine's look stops touching it first.
    ~Bridge() { frames->closing(); }

    std::shared_ptr<tcp::socket> socket;
    SocketLimit write_limit;
    std::unique_ptr<PipeEnd> pipe;
    // The client's frames, read here and looked at from the engine's end of the pipe.
    std::shared_ptr<ClientFrames> frames;
    net::AdmissionGuard place;
    Limits limits;
    bool closing = false;  // the client's side has ended: engine data is dropped
    bool ended = false;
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
        frames->closing();
        socket->close(ignored);
        pipe->close();
        give_up_session();
        // Once the engine took the session, the session is priced by the engine's places (which
        // gave this place back) and the carrier is blameless. Before, it is a web connection whose
        // request was served: blameless unless it failed.
        place.release(!failed);
    }
};

// The client's first bytes came: the engine takes the session now. Its end of the pipe looks at
// the socket itself, so the engine's looks before it starts the session and before it answers the
// hello see an end that has reached the host by then (a Close, a FIN, a reset), whether or not
// this bridge has read it yet. From here the web place is the session's, never taken over, until
// the engine gives it back.
asio::awaitable<void> hand_over(const std::shared_ptr<Bridge>& b) {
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

// Handles one read's items; false on a protocol error (the bridge has then ended).
asio::awaitable<bool> take_client_bytes(const std::shared_ptr<Bridge>& b, mpsc<Outgoing>::Sender& out, FeedResult fed) {
    // A Close among them ends the client's side: the client's frames noted it as they were parsed,
    // so the engine's end knows it now, while the data before it may still wait for room.
    if (b->session) {
        if (fed.protocol_error) b->failed = true;  // before its session was the engine's
        else if (std::ranges::any_of(fed.items, carries_data)) co_await hand_over(b);
    }
    for (auto& item : fed.items) {
        if (auto* data = std::get_if<FrameData>(&item)) {
            // Where the pipe is full (the engine is not reading yet, as when the session waits in
            // the engine's line for a place), this waits for room; the engine's end sees meanwhile
            // whether the client left by looking at the socket.
            (void)co_await b->pipe->write_all(data->bytes);  // a closed pipe drops them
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

// Reads what the client sends as it comes, and waits for it without a buffer.
asio::awaitable<void> read_client(std::shared_ptr<Bridge> b, mpsc<Outgoing>::Sender out,
                                  std::vector<std::uint8_t> buffered) {
    FeedResult first = b->frames->feed(buffered);
    std::vector<std::uint8_t>().swap(buffered);
    if (!co_await take_client_bytes(b, out, std::move(first))) co_return;
    while (!b->closing && !b->ended) {
        ClientFrames::Read r = b->frames->read();
        if (r.nothing) {
            auto [ec] = co_await b->socket->async_wait(tcp::socket::wait_read, net::use_tuple);
            if (b->ended) co_return;
            if (ec) {
                b->begin_closing();
                co_return;
            }
            continue;
        }
        if (r.ended) {
            b->begin_closing();
            co_return;
        }
        if (!co_await take_client_bytes(b, out, std::move(r.fed))) co_return;
    }
}

asio::awaitable<void> read_engine(std::shared_ptr<Bridge> b, mpsc<Outgoing>::Sender out) {
    for (;;) {
        auto piece = co_await b->pipe->read_piece();
        if (!piece || piece->empty()) break;
        if (b->closing || b->ended) continue;  // the client is gone: its data has nowhere to go
        Outgoing frame{encode_frame(op_binary, *piece)};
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
                            net::AdmissionGuard place, Limits limits, net::IncomingConnection session,
                            net::InboxSender inbox) {
    const auto ex = socket->get_executor();
    auto frames = std::make_shared<ClientFrames>(socket->native_handle());
    auto [bridge_end, engine_end] = make_pipe();
    engine_end->look_at_peer([frames] { return frames->client_left(); });
    session.transport = std::move(engine_end);
    auto b = std::make_shared<Bridge>(std::move(socket), std::move(bridge_end), std::move(frames), std::move(place),
                                      limits, std::move(session), std::move(inbox));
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
