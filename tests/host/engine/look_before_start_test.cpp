// The engine's look before it starts a session, behind the real direct listeners: a client that
// sends its hello and leaves at once, over the "/vexo" WebSocket (a Close frame, or its TCP FIN,
// with the hello) or over QUIC (the session stream's end in the datagram of the hello, or in a
// datagram of its own that the link has not routed to the session's stream yet), starts nothing
// and costs its address nothing, so that its next connection gets in at once. The test takes each
// connection from the listeners' inbox the moment it comes, as the engine's loop does. A QUIC
// client whose hello reached the host before its handshake's last datagram is handed over with it
// at once. A WebSocket client whose Close comes in a write of its own just behind its hello may
// find its session started, and the session's look before its answer then sees the Close: it is
// answered nothing and costs no failure, however often its address does it. There the host is
// held back, as a busy one is, until the Close has reached it: its sessions cannot answer before
// then.
#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "common/clock.hpp"
#include "host/engine/engine_state_fixture.hpp"
#include "host/engine_fixture.hpp"
#include "host/net/admission.hpp"
#include "host/net/link_client_support.hpp"
#include "host/net/listen.hpp"
#include "host/web/server.hpp"
#include "host/web/web_server_support.hpp"
#include "vexo/channel/curve.hpp"
#include "vexo/channel/identity.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::test {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// The session's first bytes, as the other line tests send them.
const std::string session_hello("\x00\x00\x00\x01", 4);

// 127.0.0.`n`: an address of its own for each client.
asio::ip::address_v4 loopback(int n) { return asio::ip::address_v4(0x7F000000u + static_cast<std::uint32_t>(n)); }

// An engine behind the direct listeners (TCP with the web server, and QUIC), which share its
// admission tables, with an identity to answer a whole hello with.
struct ListeningEngine {
    static host::context::EngineConfig with_identity() {
        auto config = EngineUnderTest::approval_config();
        OsRandom random;
        config.identity =
            std::make_shared<const vexo::channel::HostIdentity>(vexo::channel::generate_host_identity(random).value());
        return config;
    }

    // A sanitized host may take a while over the hello: a QUIC connection waits `quic_wait` for it.
    explicit ListeningEngine(std::chrono::milliseconds quic_wait = 5s) {
        host::net::ListenSettings s;
        s.port = 0;
        s.loopback_only = true;
        s.web_handler = host::web::connection_handler({}, {});
        s.admissions = e.state().context->tables.admissions;
        s.quic_first_bytes_wait = quic_wait;
        auto [tx, rx] = mpsc<host::net::IncomingConnection>::unbounded();
        status = host::net::start(e.state().context->services.executor, std::move(s), std::move(tx)).value();
        inbox.emplace(std::move(rx));
    }
    ~ListeningEngine() { status.task.abort(); }

    // Takes every connection that comes within `within` as the engine does, until `wanted` have.
    // Not while `taker` runs.
    void take_arrivals(std::chrono::milliseconds within, int wanted = 1) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (taken < wanted && std::chrono::steady_clock::now() < until) {
            if (!take_one()) std::this_thread::sleep_for(1ms);
        }
    }
    // The next connection the listeners hand over within `within`, not taken by the engine.
    std::optional<host::net::IncomingConnection> arrival(std::chrono::milliseconds within) {
        const auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            if (auto c = inbox->try_recv()) return std::move(c).value();
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }
    admission::Standing standing(const std::string& label) {
        return host::net::standing_of(*e.state().context->tables.admissions, label, host::net::AdmissionClock::now());
    }
    std::size_t places() {
        return host::net::places_held(*e.state().context->tables.admissions, host::net::AdmissionTable::Sessions);
    }
    std::size_t places_of(const std::string& label) {
        return host::net::unproven_places_held_by(*e.state().context->tables.admissions,
                                                  host::net::AdmissionTable::Sessions, label);
    }

    // Takes every connection as it comes, on a thread of its own, as the engine's loop would be woken
    // for it, until the returned thread is stopped; the engine's state is the taker's meanwhile.
    std::jthread taker() {
        return std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (!take_one()) std::this_thread::yield();
            }
        });
    }
    // Takes the connection that waits in the inbox, as the engine does; false when none waits.
    bool take_one() {
        auto c = inbox->try_recv();
        if (!c) return false;
        host::engine::accept_connection(e.state(), std::move(c).value(), std::chrono::steady_clock::now());
        ++taken;
        return true;
    }

    EngineUnderTest e{with_identity()};
    host::net::ListenStatus status;
    std::optional<host::net::InboxReceiver> inbox;
    std::atomic<int> taken = 0;
};

// A whole ClientHello, in a binary frame: the session answers it unless its client has left. Each
// `seed` gives a nonce of its own, as a new connection's.
std::string client_hello_frame(std::uint8_t seed) {
    vexo::channel::SecretKey ephemeral{};
    for (std::size_t i = 0; i < ephemeral.size(); ++i) ephemeral[i] = static_cast<std::uint8_t>(seed + i);
    const auto public_key = vexo::channel::x25519_public(ephemeral);
    std::vector<std::uint8_t> payload{1};
    payload.insert(payload.end(), public_key.begin(), public_key.end());
    for (std::size_t i = 0; i < 32; ++i) payload.push_back(static_cast<std::uint8_t>(seed * 3 + i));  // the nonce
    std::vector<std::uint8_t> frame;
    EXPECT_TRUE(vexo::channel::encode_frame(1, payload, frame));
    return client_frame(2, std::string(frame.begin(), frame.end()));
}

// True once the peer's system has taken every byte written on `s` (loopback carries them apart from
// the write on a busy machine).
bool all_taken(tcp::socket& s) {
    int unacknowledged = 0;
    return ::ioctl(s.native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

// The opcodes of the server's frames (unmasked) in what it sent.
std::vector<int> server_opcodes(const std::string& bytes) {
    std::vector<int> ops;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const auto b1 = static_cast<std::uint8_t>(bytes[at + 1]) & 0x7F;
        std::size_t length = b1, head = 2;
        if (b1 == 126 && at + 4 <= bytes.size()) {
            length = (static_cast<std::uint8_t>(bytes[at + 2]) << 8) | static_cast<std::uint8_t>(bytes[at + 3]);
            head = 4;
        } else if (b1 == 127) {
            break;  // none so long here
        }
        ops.push_back(static_cast<std::uint8_t>(bytes[at]) & 0x0F);
        at += head + length;
    }
    return ops;
}

// A WebSocket client of "/vexo" from `source`, past its upgrade.
tcp::socket open_websocket(asio::io_context& ctx, const asio::ip::address_v4& source, std::uint16_t port) {
    std::string answer;
    auto s = websocket_from(ctx, source, port, &answer);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 ")) << answer;
    return s;
}

// A whole ClientHello frame, which a session answers at once (with its ServerHello, or a refusal
// where the host has nothing to sign one with): length 66, type 1, version 1, the X25519 base
// point as the public key, and a nonce.
std::string client_hello_hex() {
    return "00000042" "01" "01" "09" + std::string(62, '0') + std::string(64, '7');
}

// tests/peers/quic_stream_stuffer.py in hello mode from `source`: it completes its handshake,
// says READY, and sends its hello 0.3 s later; or, `early`, sends it just before the datagram that
// completes its handshake, and says FIRST once the host's first stream bytes came.
class QuicHello {
public:
    QuicHello(std::uint16_t port, const asio::ip::address_v4& source, bool stays, bool early = false) {
        const std::string command = std::string(system_python) + " " + peers_dir() +
                                    "/quic_stream_stuffer.py --mode hello --target 127.0.0.1:" + std::to_string(port) +
                                    " --local-ip " + source.to_string() +
                                    (early ? " --early --wait 20 --hello " + client_hello_hex() : " --pause 0.3 --wait 0.5") +
                                    (stays ? " --stays" : "") + " 2>&1";
        pipe_ = ::popen(command.c_str(), "r");
    }
    ~QuicHello() {
        if (pipe_) ::pclose(pipe_);
    }
    QuicHello(const QuicHello&) = delete;
    QuicHello& operator=(const QuicHello&) = delete;

    // The rest of the next line that starts with `key`; none at the end of the output.
    std::optional<std::string> line(const std::string& key) {
        char text[512];
        while (pipe_ && std::fgets(text, sizeof text, pipe_)) {
            const std::string s(text);
            output += s;
            if (s.starts_with(key)) return s.substr(key.size(), s.find('\n') - key.size());
        }
        return std::nullopt;
    }
    std::string output;

private:
    FILE* pipe_ = nullptr;
};

TEST(LookBeforeStart, AClientThatSentItsHelloAndLeftStartsNothingAndCostsNothing) {
    ListeningEngine f;
    ASSERT_TRUE(f.status.quic_port);
    auto& state = f.e.state();
    asio::io_context ctx;
    std::deque<tcp::socket> sockets;  // each stays where it is while others are added
    std::vector<std::unique_ptr<QuicHello>> quic_peers;
    // Each road opens its carrier from `source` and gives what then sends the hello (and leaves,
    // unless the client stays).
    using Send = std::function<void()>;
    using Road = std::function<Send(const asio::ip::address_v4& source, bool stays)>;
    const auto websocket = [&](std::function<void(tcp::socket&)> leave) -> Road {
        return [&, leave](const asio::ip::address_v4& source, bool stays) -> Send {
            tcp::socket& s = sockets.emplace_back(open_websocket(ctx, source, f.status.local_addr.port()));
            return [&s, leave, stays] {
                if (stays) asio::write(s, asio::buffer(client_frame(2, session_hello)));
                else leave(s);
            };
        };
    };
    const Road quic = [&](const asio::ip::address_v4& source, bool stays) -> Send {
        auto& q = quic_peers.emplace_back(std::make_unique<QuicHello>(*f.status.quic_port, source, stays));
        EXPECT_TRUE(q->line("READY")) << q->output;
        return [] {};  // it sends by itself
    };
    const struct {
        const char* what;
        Road open;
    } roads[] = {
        {"WebSocket: the hello and a Close frame in one write", websocket([](tcp::socket& s) {
             asio::write(s, asio::buffer(client_frame(2, session_hello) + client_frame(8, "")));
         })},
        {"WebSocket: the hello, then the FIN in the same segment",
         websocket([](tcp::socket& s) {
             const std::string frame = client_frame(2, session_hello);
             ::send(s.native_handle(), frame.data(), frame.size(), MSG_MORE);  // held back for the FIN
             s.shutdown(tcp::socket::shutdown_send);
         })},
        {"QUIC: the hello and the stream's end in one datagram", quic},
    };
    int n = 10;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        const auto source = loopback(++n);
        const std::string label = source.to_string();
        const std::size_t sessions = state.sessions.size();
        const std::size_t places = f.places();
        const int taken = f.taken;

        const Send send = road.open(source, false);
        // What the listeners hand over before the hello is taken at once, as the engine would.
        f.take_arrivals(100ms, taken + 1);
        send();
        f.take_arrivals(5s, taken + 1);
        ASSERT_EQ(f.taken, taken + 1) << "the connection never reached the engine";
        EXPECT_EQ(state.sessions.size(), sessions) << "a session started";
        EXPECT_EQ(f.places(), places);
        EXPECT_EQ(state.place_line.size(), 0u);
        EXPECT_EQ(f.standing(label), (admission::Standing{0, 0})) << "its address was charged";

        // The address's next connection, over the WebSocket, is started at once.
        websocket({})(source, true)();
        f.take_arrivals(5s, taken + 2);
        EXPECT_EQ(state.sessions.size(), sessions + 1);
        EXPECT_EQ(f.standing(label), (admission::Standing{1, 0}));
    }
    // Over QUIC no ServerHello came, and a client that stays is handed over with its hello.
    EXPECT_EQ(quic_peers.front()->line("SERVER "), "0") << quic_peers.front()->output;
    const std::size_t sessions = state.sessions.size();
    quic(loopback(++n), true);
    f.take_arrivals(5s, f.taken + 1);
    EXPECT_EQ(state.sessions.size(), sessions + 1) << quic_peers.back()->output;
}

// The end of a QUIC client's session stream is known from the datagram that brought it, before
// the link routes it to the stream behind the hello: the engine's look sees it even while that
// routing waits (held here), as it may for a moment on a busy host between the hello and the end.
TEST(LookBeforeStart, AQuicClientWhoseStreamEndWasNotRoutedYetStartsNothing) {
    ListeningEngine f;
    ASSERT_TRUE(f.status.quic_port);
    auto& state = f.e.state();
    const auto source = loopback(31);
    const std::string label = source.to_string();
    test::LinkClient client(*f.status.quic_port, source);
    ASSERT_TRUE(client.send(2, "x"));  // waits in its channel's queue: nobody reads channel 2
    ASSERT_TRUE(client.send(6, session_hello));
    auto c = f.arrival(10s);
    ASSERT_TRUE(c) << "the connection never reached the engine";
    ASSERT_TRUE(c->link);
    const auto quic_link = c->link->shared()->link;  // outlives the hold on its routing
    test::RoutingHeld held(*quic_link, 2);
    ASSERT_TRUE(held.held());
    ASSERT_TRUE(client.finish(6));

    host::engine::accept_connection(state, std::move(*c), std::chrono::steady_clock::now());
    EXPECT_EQ(state.sessions.size(), 0u) << "a session started";
    EXPECT_EQ(f.places(), 0u);
    EXPECT_EQ(state.place_line.size(), 0u);
    EXPECT_EQ(f.standing(label), (admission::Standing{0, 0})) << "its address was charged";
    held.release();

    // The address's next connection, over the WebSocket, is started at once.
    asio::io_context ctx;
    tcp::socket next = open_websocket(ctx, source, f.status.local_addr.port());
    asio::write(next, asio::buffer(client_frame(2, session_hello)));
    f.take_arrivals(5s);
    EXPECT_EQ(state.sessions.size(), 1u);
    EXPECT_EQ(f.standing(label), (admission::Standing{1, 0}));
}

// The host keeps stream data that came before the datagram that completes the handshake, and
// routes it as that datagram completes it, while the connection is being handed to the listeners:
// the wait for first bytes must hear of it then. Waiting out its whole wait instead (a minute
// here) would keep the client from its ServerHello past the test's bound.
TEST(LookBeforeStart, AQuicHelloThatCameBeforeTheHandshakeEndedIsHandedOverAtOnce) {
    ListeningEngine f(60s);
    ASSERT_TRUE(f.status.quic_port);
    for (int n = 41; n < 44; ++n) {
        SCOPED_TRACE(n);
        const int taken = f.taken;
        const std::size_t sessions = f.e.state().sessions.size();
        QuicHello client(*f.status.quic_port, loopback(n), true, true);
        f.take_arrivals(20s, taken + 1);
        ASSERT_EQ(f.taken, taken + 1) << "not handed over with its hello";
        EXPECT_EQ(f.e.state().sessions.size(), sessions + 1);
        EXPECT_TRUE(client.line("FIRST ")) << client.output;  // its session answered the hello
    }
}

TEST(LookBeforeStart, AWebSocketWhoseCloseComesInAWriteOfItsOwnBehindItsHelloIsAnsweredNothing) {
    ListeningEngine f;
    auto& state = f.e.state();
    auto& replay = state.context->tables.replay;
    asio::io_context ctx;
    const std::string close = client_frame(8, std::string("\x03\xE8", 2));
    std::uint8_t seed = 0x30;
    int n = 30;
    for (const auto behind : {50us, 200us}) {
        SCOPED_TRACE(std::to_string(behind.count()) + " us behind");
        const auto source = loopback(++n);
        const std::string label = source.to_string();
        {
            const std::jthread taker = f.taker();
            // Seven in a row from one address: more than its failures would allow before its budget
            // is spent.
            for (int k = 0; k < 7; ++k) {
                SCOPED_TRACE("try " + std::to_string(k + 1));
                tcp::socket s = open_websocket(ctx, source, f.status.local_addr.port());
                s.set_option(tcp::no_delay(true));  // each write goes out at once, as a browser's
                {
                    // A session started meanwhile stops short of its answer, at the table of the
                    // nonces already seen, until the Close is the host's.
                    const auto held = replay.lock();
                    asio::write(s, asio::buffer(client_hello_frame(++seed)));
                    const auto at = std::chrono::steady_clock::now() + behind;
                    while (std::chrono::steady_clock::now() < at) {
                    }
                    asio::write(s, asio::buffer(close));
                    // Let go the moment it has, whether or not the bridge has read it yet.
                    const auto limit = std::chrono::steady_clock::now() + 5s;
                    while (!all_taken(s) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
                    ASSERT_TRUE(all_taken(s));
                }
                // What the host sent until it closed the connection: its Close, and nothing else.
                std::string got;
                std::array<char, 4096> buf{};
                for (ssize_t r; (r = ::recv(s.native_handle(), buf.data(), buf.size(), 0)) > 0;)
                    got.append(buf.data(), static_cast<std::size_t>(r));
                const auto ops = server_opcodes(got);
                EXPECT_FALSE(ops.empty());
                EXPECT_TRUE(std::ranges::all_of(ops, [](int op) { return op == 8; })) << "answered its hello";
                EXPECT_TRUE(test::eventually([&] { return f.places_of(label) == 0; }, 5s)) << "its place was kept";
                EXPECT_EQ(f.standing(label).failures, 0) << "charged a failure";
            }
        }
        // The address's next connection is started at once.
        const std::size_t sessions = state.sessions.size();
        const int taken = f.taken;
        tcp::socket stays = open_websocket(ctx, source, f.status.local_addr.port());
        asio::write(stays, asio::buffer(client_hello_frame(++seed)));
        f.take_arrivals(5s, taken + 1);
        EXPECT_EQ(state.sessions.size(), sessions + 1) << "not started";
        EXPECT_EQ(f.standing(label).failures, 0);
    }
}

}  // namespace
}  // namespace zanur::test
