// The WebSocket bridge while the engine does not read yet, as when its session waits in the
// engine's line: a client over loopback sends more small frames than the pipe holds pieces, so
// that the bridge waits for room with the client's bytes in hand, then leaves (closing, shutting
// its side down, resetting, or with a Close frame) or stays. The engine's end tells whether the
// client left while the bridge still waits, and yields every byte the client sent, in order,
// before the end of the stream. And while the bridge has not run since the hand-over, as on a
// busy machine: the engine's end sees an end that has reached the host all the same.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "host/engine_fixture.hpp"
#include "host/web/bridge.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;
using test::client_frame;

// Opens "/vexo" with `first_bytes` right behind the request, shuts its sending side down before
// the answer when `then_leaves`, and reads the 101 answer.
tcp::socket open_websocket(asio::io_context& ctx, std::uint16_t port, const std::string& first_bytes, bool then_leaves) {
    auto s = test::connect_to(ctx, port);
    asio::write(s, asio::buffer(std::string(
                       "GET /vexo HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
                       "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n") +
                       first_bytes));
    if (then_leaves) s.shutdown(tcp::socket::shutdown_send);
    std::string got;
    std::array<char, 1> byte{};
    while (!got.ends_with("\r\n\r\n") && ::recv(s.native_handle(), byte.data(), 1, 0) == 1) got.push_back(byte[0]);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 101 ")) << got;
    return s;
}

// Everything `transport` yields until the end of the stream (or a failed read).
asio::awaitable<std::string> all_bytes(host::net::ByteTransport& transport) {
    std::string all;
    std::vector<std::uint8_t> buf(65'536);
    for (;;) {
        auto r = co_await transport.read_some(buf);
        if (!r || *r == 0) break;
        all.append(reinterpret_cast<const char*>(buf.data()), *r);
    }
    co_return all;
}

// Everything the engine's end yields until the end of the stream, read on the server's runtime;
// "(no end)" when the stream does not end within 10 s.
std::string read_to_end(test::WebServer& server, host::net::ByteTransport& transport) {
    auto got = asio::co_spawn(asio::make_strand(server.runtime.context()), all_bytes(transport), asio::use_future);
    if (got.wait_for(10s) != std::future_status::ready) return "(no end)";
    return got.get();
}

TEST(BridgeWaitingOnAFullPipe, TheEnginesEndSeesTheClientLeaveAndStillGetsItsBytes) {
    // When the client sends its frames and does what the case says: with its upgrade request,
    // so that its end is there before the bridge begins to wait; just after the answer; once the
    // bridge waits; or it stays.
    enum class Leaves { WithItsRequest, AtOnce, AfterAWhile, No };
    struct Case {
        const char* what;
        std::string after_frames;  // sent in the same write as the data frames
        Leaves when;
        std::function<void(tcp::socket&)> client_does;
        bool left;
    };
    const auto close = [](tcp::socket& s) { s.close(); };
    const auto nothing = [](tcp::socket&) {};
    const Case cases[] = {
        {"shuts its side down right behind its request", "", Leaves::WithItsRequest, nothing, true},
        {"closes at once", "", Leaves::AtOnce, close, true},
        {"closes while the bridge waits", "", Leaves::AfterAWhile, close, true},
        {"shuts its side down while the bridge waits", "", Leaves::AfterAWhile,
         [](tcp::socket& s) { s.shutdown(tcp::socket::shutdown_send); }, true},
        {"resets while the bridge waits", "", Leaves::AfterAWhile,
         [](tcp::socket& s) {
             s.set_option(asio::socket_base::linger(true, 0));
             s.close();
         },
         true},
        {"ends with a Close frame and stays connected", client_frame(8, ""), Leaves::AtOnce, nothing, true},
        {"stays", "", Leaves::No, nothing, false},
    };
    // Eight frames of 1,000 bytes: each a piece of the pipe, which holds four.
    std::string sent, frames;
    for (int k = 0; k < 8; ++k) {
        std::string payload(1000, '\0');
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((k * 7 + i) % 251);
        sent += payload;
        frames += client_frame(2, payload);
    }
    test::TempFolder folder("web-bridge");
    test::fill_web_root(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WebServer server(folder / "root", {}, test::EngineRole::Hold);
        asio::io_context ctx;
        const bool with_request = c.when == Leaves::WithItsRequest;
        auto client = open_websocket(ctx, server.port(), with_request ? frames : "", with_request);
        if (!with_request) asio::write(client, asio::buffer(frames + c.after_frames));
        auto* engine_end = server.held_transport(0, 10s);
        ASSERT_NE(engine_end, nullptr);
        if (c.when == Leaves::AfterAWhile) std::this_thread::sleep_for(200ms);  // the bridge waits by now
        c.client_does(client);
        if (c.left) {
            EXPECT_TRUE(test::eventually([&] { return engine_end->peer_left(); }, 5s));
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_FALSE(engine_end->peer_left());
            client.shutdown(tcp::socket::shutdown_send);
        }
        const std::string got = read_to_end(server, *engine_end);
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_TRUE(got == sent) << "the client's bytes were lost or reordered";
    }
}

// A client whose bytes fill the pipe, the bridge's hand and both sockets' buffers, then resets:
// the engine's end sees it leave though bytes it sent were never read, and reads, in order, the
// beginning of what it sent.
TEST(BridgeWaitingOnAFullPipe, AClientThatFillsEveryBufferThenResetsIsSeenToLeave) {
    test::TempFolder folder("web-bridge-full");
    test::fill_web_root(folder);
    test::WebServer server(folder / "root", {}, test::EngineRole::Hold);
    asio::io_context ctx;
    auto client = open_websocket(ctx, server.port(), "", false);

    // Frames of 16,000 bytes until the socket has taken nothing for a while.
    client.non_blocking(true);
    std::string sent, wire;
    std::size_t written = 0;
    for (int k = 0, idle = 0; idle < 5;) {
        if (written == wire.size()) {
            std::string payload(16'000, '\0');
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>((k * 7 + i) % 251);
            sent += payload;
            wire += client_frame(2, payload);
            ++k;
        }
        boost::system::error_code ec;
        const auto n = client.write_some(asio::buffer(wire.data() + written, wire.size() - written), ec);
        if (ec == asio::error::would_block) {
            ++idle;
            std::this_thread::sleep_for(50ms);
            continue;
        }
        ASSERT_FALSE(ec) << ec.message();
        idle = 0;
        written += n;
    }
    auto* engine_end = server.held_transport(0, 10s);  // the engine has it since its first bytes
    ASSERT_NE(engine_end, nullptr);
    EXPECT_FALSE(engine_end->peer_left());
    client.set_option(asio::socket_base::linger(true, 0));
    client.close();

    EXPECT_TRUE(test::eventually([&] { return engine_end->peer_left(); }, 5s));
    const std::string got = read_to_end(server, *engine_end);
    EXPECT_FALSE(got.empty());
    EXPECT_TRUE(sent.starts_with(got)) << "the bytes read are not the beginning of those sent";
}

// The engine's look at a WebSocket client just handed over, made before the bridge has run again
// since (its executor is held still here, as two busy cores may hold it while the engine answers
// the hello): what the client did behind its hello has reached the host, so the look sees it. Then
// the bridge runs, and the engine's end reads every byte the client sent, in order.
TEST(BridgeHandOver, TheEnginesEndSeesWhatCameBehindTheHelloBeforeTheBridgeReadsIt) {
    const std::string hello(69, '\x41');
    const std::string more = "more bytes of a real client";
    const std::string close = client_frame(8, std::string("\x03\xE8", 2));
    const std::string more_frame = client_frame(2, more);
    const auto write = [](const std::string& bytes) {
        return [bytes](tcp::socket& s) { asio::write(s, asio::buffer(bytes)); };
    };
    struct Case {
        const char* what;
        std::string first;                       // written before the hand-over
        std::function<void(tcp::socket&)> then;  // done after it
        bool left;
        std::string data;       // the data the engine's end reads, in order
        std::string rest = {};  // what then ends the client's side, where it had not
    };
    const Case cases[] = {
        {"a Close in a write of its own", client_frame(2, hello), write(close), true, hello},
        {"its FIN", client_frame(2, hello), [](tcp::socket& s) { s.shutdown(tcp::socket::shutdown_send); }, true,
         hello},
        {"a reset", client_frame(2, hello),
         [](tcp::socket& s) {
             s.set_option(asio::socket_base::linger(true, 0));
             s.close();
         },
         true, hello},
        {"the Close in the hello's write", client_frame(2, hello) + close, [](tcp::socket&) {}, true, hello},
        {"more data and a Close", client_frame(2, hello), write(more_frame + close), true, hello + more},
        // The bridge has read part of the next frame's header: the look reads on from there.
        {"a frame begun in the hello's write, then its rest and a Close",
         client_frame(2, hello) + more_frame.substr(0, 3), write(more_frame.substr(3) + close), true, hello + more},
        {"more data", client_frame(2, hello), write(more_frame), false, hello + more, close},
        {"a Close not yet whole", client_frame(2, hello), write(close.substr(0, close.size() - 1)), false, hello,
         close.substr(close.size() - 1)},
        {"a ping", client_frame(2, hello), write(client_frame(9, "")), false, hello, close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context bridge_ctx;  // run only when the test says
        asio::io_context client_ctx;
        tcp::acceptor acceptor(bridge_ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        tcp::socket client(client_ctx);
        client.connect(acceptor.local_endpoint());
        auto socket = std::make_shared<tcp::socket>(acceptor.accept());
        auto web = host::net::web_state(true, std::nullopt);
        auto place = host::net::take_web_place(*web, "127.0.0.1", 1, socket);
        ASSERT_TRUE(place);
        auto [inbox_tx, inbox_rx] = mpsc<host::net::IncomingConnection>::unbounded();
        host::net::IncomingConnection session;
        session.label = "127.0.0.1";
        session.carrier_place = place->ticket();
        host::web::start_websocket_bridge(socket, {}, std::move(*place), {}, std::move(session), inbox_tx);
        socket.reset();

        // The hello comes, and the bridge runs until it has handed the session over.
        asio::write(client, asio::buffer(c.first));
        std::optional<host::net::IncomingConnection> handed;
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!handed && std::chrono::steady_clock::now() < until) {
            bridge_ctx.restart();
            bridge_ctx.run_for(1ms);
            if (auto r = inbox_rx.try_recv()) handed.emplace(std::move(r).value());
        }
        ASSERT_TRUE(handed) << "never handed over";
        auto& engine_end = *handed->transport;

        c.then(client);
        if (c.left) {
            EXPECT_TRUE(test::eventually([&] { return engine_end.peer_left(); }, 5s));
        } else {
            std::this_thread::sleep_for(50ms);
            EXPECT_FALSE(engine_end.peer_left());
            asio::write(client, asio::buffer(c.rest));
        }

        auto read = asio::co_spawn(bridge_ctx, all_bytes(engine_end), asio::use_future);
        bridge_ctx.restart();
        std::thread runner([&] { bridge_ctx.run_for(10s); });
        const bool ended = read.wait_for(10s) == std::future_status::ready;
        bridge_ctx.stop();
        runner.join();
        ASSERT_TRUE(ended) << "the engine's end never read the end of the stream";
        EXPECT_TRUE(read.get() == c.data) << "the client's bytes were lost or reordered";
    }
}

}  // namespace
}  // namespace zanur
