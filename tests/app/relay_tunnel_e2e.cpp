// A controller that reaches the host through a relay's TLS tunnel and leaves: the test relay of
// tests/peers on loopback passes the controller's end on, as the end of the TCP connection under
// TLS or as a close_notify alone; the quic-go shim carries the controller's side of the tunnel; the
// host dials the relay, pairs and hands the tunnel to the engine through the application's
// handler, as its connection set-up does once a grant names the relay. A controller that sends its
// hello and leaves at once is answered nothing and costs its device nothing, so that its next
// session is in at once; one that gives up while it waits for a place and tries again keeps its
// turn, as over a direct connection.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/json.hpp>

#include "app/connection_handler.hpp"
#include "common/text.hpp"
#include "fixtures/child_process.hpp"
#include "host/engine_fixture.hpp"
#include "host/net/duplex_support.hpp"
#include "host/net/incoming_connection.hpp"
#include "host/net/tcp_transport.hpp"
#include "link/nat_testbed.hpp"
#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"
#include "rendezvous/connect/relay_tcp.hpp"
#include "rendezvous/connect/tls_tunnel.hpp"
#include "rendezvous/dev_override.hpp"
#include "rendezvous/double/service_double.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace json = boost::json;
using asio::ip::tcp;
using link::test::ChildProcess;
using presence::Bytes32;

constexpr const char* relay_id_hex = "00112233445566778899aabbccddeeff";

// A controller's ClientHello frame: its length (big-endian), type 1, version 1, an X25519 key and
// a nonce, both fresh (the host refuses a nonce it has seen).
std::string client_hello() {
    static std::mt19937_64 random{std::random_device{}()};
    std::string frame{'\0', '\0', '\0', '\x42', '\x01', '\x01'};
    for (int i = 0; i < 64; ++i) frame.push_back(static_cast<char>(random() & 0xff));
    return frame;
}

// What a client reads until its connection ends: the bytes, and whether the end came within its
// read limit (plain reads, so that the socket's limit applies: Asio's own would wait again).
struct Answer {
    std::size_t bytes = 0;
    bool ended = false;
};
Answer read_to_end(tcp::socket& s) {
    Answer a;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::recv(s.native_handle(), buf.data(), buf.size(), 0);
        if (n <= 0) {
            a.ended = n == 0;
            return a;
        }
        a.bytes += std::size_t(n);
    }
}

// Whether bytes wait on `s`, without reading them.
bool readable(tcp::socket& s) {
    pollfd p{s.native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The tunnel as the engine gets it, whose session's look just before its answer waits until the
// test lets it go: until the relay has passed the controller's end on. A fast host answers a hello
// within 200 microseconds of its coming, before a client that leaves that late has left; the
// look then comes after the end whatever the machine's speed. The looks before the hello has come
// (the engine's, before it starts the session) do not wait.
class LookAfterTheEnd final : public test::ForwardingTransport {
public:
    LookAfterTheEnd(std::unique_ptr<host::net::ByteTransport> tunnel, std::shared_future<void> end_passed)
        : ForwardingTransport(std::move(tunnel)), end_passed_(std::move(end_passed)) {}

    asio::awaitable<Result<std::size_t, host::net::TransportError>> read_some(std::span<std::uint8_t> out) override {
        auto r = co_await ForwardingTransport::read_some(out);
        if (r && *r > 0) heard_ = true;
        co_return r;
    }
    bool peer_left() override {
        if (heard_ && !waited_) {
            waited_ = true;
            EXPECT_EQ(end_passed_.wait_for(20s), std::future_status::ready) << "the relay never passed the end on";
        }
        return ForwardingTransport::peer_left();
    }

private:
    std::shared_future<void> end_passed_;
    std::atomic<bool> heard_ = false;
    bool waited_ = false;
};

// The engine of a host that lets every access request in at once, and its side of the relay's
// tunnels: it dials the relay for a tunnel, pairs, and hands the tunnel to the engine as the
// connection set-up does, naming the controller's device.
class RelayedHost {
public:
    RelayedHost(rendezvous::TlsConfig tls, std::uint64_t places) : tls_(std::move(tls)) {
        auto config = test::fast_config();
        config.access.require_approval = true;
        config.access.accept_delay = 0ms;
        config.admission_limit = places;
        started_.emplace(test::start_engine(rt_, std::move(config), test::sim_platform()));
        password_ = test::first_password(rt_, started_->handle.events);
        asio::co_spawn(
            rt_.context(),
            test::accepting_shell(std::move(started_->handle.events), started_->handle.commands, nullptr, sessions_),
            asio::detached);
        handler_ = app::rendezvous_handler(
            std::make_shared<app::ConnectionHandler>(started_->handle.inbox, rt_.context().get_executor()));
        seed_[0] = 1;
    }
    ~RelayedHost() {
        if (started_) (void)host::engine::api::shutdown(std::move(started_->handle), 5s);
    }
    RelayedHost(const RelayedHost&) = delete;
    RelayedHost& operator=(const RelayedHost&) = delete;

    const std::string& password() const { return password_; }
    std::uint16_t direct_port() const { return *started_->handle.direct_port; }
    int sessions() const { return sessions_->load(); }
    Bytes32 public_key() const { return *presence::ed25519::public_key(seed_); }

    // A client's TCP connection from `source`, its hello sent, handed to the engine as the direct
    // listener hands one over once its first bytes have come: in the engine's inbox on return.
    tcp::socket direct_client(asio::io_context& ctx, const asio::ip::address_v4& source,
                              std::chrono::milliseconds read_limit) {
        tcp::socket client = test::connect_from(ctx, source, acceptor_.local_endpoint().port(), read_limit);
        asio::write(client, asio::buffer(client_hello()));
        host::net::IncomingConnection c;
        c.label = source.to_string();
        c.transport = host::net::make_tcp_transport(acceptor_.accept());
        EXPECT_TRUE(host::net::offer_connection(started_->handle.inbox, std::move(c)));
        return client;
    }

    // Dials the relay at `address` with `token` and hands the paired tunnel to the engine as a
    // connection of `device`, as the application's handler does; true once it is in the engine's
    // inbox. With `end_passed`, the session's look before its answer waits for it.
    std::future<std::optional<bool>> dial(const std::string& address, const std::string& token, std::string device,
                                          std::optional<std::shared_future<void>> end_passed = {}) {
        rendezvous::connect::RelayTcpParams p{
            .address = address, .token = token, .challenge_limit = 20s, .pairing_limit = 20s, .tls = tls_};
        std::copy_n(relay_id_bytes().begin(), 16, p.relay_id.begin());
        return asio::co_spawn(
            asio::make_strand(rt_.context()),
            paired(std::move(p), seed_, handler_, started_->handle.inbox, std::move(device), std::move(end_passed)),
            asio::use_future);
    }

private:
    static std::vector<std::uint8_t> relay_id_bytes() {
        std::vector<std::uint8_t> out;
        const std::string hex = relay_id_hex;
        for (std::size_t i = 0; i < hex.size(); i += 2)
            out.push_back(std::uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return out;
    }

    static asio::awaitable<std::optional<bool>> paired(rendezvous::connect::RelayTcpParams p, Bytes32 seed,
                                                       rendezvous::connect::ConnectionHandler handler,
                                                       host::net::WeakInboxSender inbox, std::string device,
                                                       std::optional<std::shared_future<void>> end_passed) {
        auto tunnel = co_await rendezvous::connect::relay_tcp_connect(
            std::move(p), seed, std::make_shared<rendezvous::connect::SetupAbort>());
        if (!tunnel) co_return false;
        rendezvous::connect::ConnectionReport r;
        r.peer_addr = "127.0.0.1";
        r.from_id = std::move(device);
        r.transport = std::move(*tunnel);
        r.kind = rendezvous::connect::AttemptKind::RelayTcpTunnel;
        if (!end_passed) {
            (*handler)(std::move(r));
            co_return true;
        }
        auto report = app::from_rendezvous(std::move(r));
        report.stream = std::make_unique<LookAfterTheEnd>(std::move(report.stream), std::move(*end_passed));
        auto c = app::wrap_connection(std::move(report));
        co_return c && host::net::offer_connection(inbox, std::move(*c));
    }

    Runtime rt_;
    tcp::acceptor acceptor_{rt_.context(), {asio::ip::address_v4::loopback(), 0}};
    rendezvous::TlsConfig tls_;
    std::optional<host::engine::Started> started_;
    std::string password_;
    std::shared_ptr<std::atomic<int>> sessions_ = std::make_shared<std::atomic<int>>(0);
    rendezvous::connect::ConnectionHandler handler_;
    Bytes32 seed_{};
};

class RelayTunnelEnds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(double_.ok());
        auto loaded = rendezvous::load_ca_pem(double_.ca_path());
        ASSERT_TRUE(loaded);
        tls_ = loaded->tls;
        controller_seed_[0] = 2;
    }

    // The test relay, passing a peer's end on as `end` ("fin" or "close-notify"); with
    // `leave_after_us`, it ends the controller's side itself that long behind its first bytes.
    std::unique_ptr<ChildProcess> start_relay(const std::string& end, std::optional<int> leave_after_us = {}) {
        const std::string dir = std::filesystem::path(double_.ca_path()).parent_path().string();
        std::vector<std::string> args{"/usr/bin/python3", link::test::peers_dir() + "/nat_relay.py",
                                      "--relay-id",       relay_id_hex,
                                      "--tcp-port",       "0",
                                      "--cert",           dir + "/server.pem",
                                      "--key",            dir + "/server.key",
                                      "--tcp-end",        end};
        if (leave_after_us) args.insert(args.end(), {"--tcp-leave-after-us", std::to_string(*leave_after_us)});
        auto relay = std::make_unique<ChildProcess>(std::move(args));
        EXPECT_TRUE(relay->wait_for("READY", 20s)) << relay->output();
        return relay;
    }

    // A relay token naming the host's key and the controller's, of a tunnel of its own.
    std::string token(const RelayedHost& host) {
        std::vector<std::uint8_t> t{1};
        const std::uint64_t n = ++tokens_;
        for (int i = 7; i >= 0; --i) t.push_back(std::uint8_t(n >> (8 * i)));
        t.insert(t.end(), {2, 'r', '1', 2, 'e', 'u'});
        const auto host_key = host.public_key();
        const auto controller_key = *presence::ed25519::public_key(controller_seed_);
        t.insert(t.end(), host_key.begin(), host_key.end());
        t.insert(t.end(), controller_key.begin(), controller_key.end());
        t.resize(t.size() + 48, 0);
        return "srt." + presence::base64url_encode(t) + ".end";
    }

    // A controller of `device` through `relay`: the shim pairs with the host's tunnel; the local
    // port that carries the controller's stream once both are paired (0 when they were not). Once
    // the controller has ended its side, the shim carries the host's bytes until the host's end.
    struct Tunnel {
        std::unique_ptr<ChildProcess> shim;
        std::uint16_t port = 0;
    };
    Tunnel open_tunnel(RelayedHost& host, ChildProcess& relay, const std::string& device,
                       std::optional<std::shared_future<void>> end_passed = {}) {
        const std::string t = token(host);
        Tunnel tunnel;
        tunnel.shim = std::make_unique<ChildProcess>(std::vector<std::string>{
            QUIC_CONTROLLER_SHIM, "--limit", "60s", "--linger", "20s", "--relay-tcp", relay.field("TCP"), "--ca",
            double_.ca_path(), "--relay-token", t, "--relay-id", relay_id_hex, "--seed", text::hex_lower(controller_seed_)});
        auto dialled = host.dial(relay.field("TCP"), t, device, std::move(end_passed));
        const bool in_engine = dialled.wait_for(30s) == std::future_status::ready && dialled.get() == true;
        EXPECT_TRUE(in_engine) << "the host's tunnel did not pair";
        EXPECT_TRUE(tunnel.shim->wait_for("SESSION", 20s)) << tunnel.shim->output();
        if (in_engine && !tunnel.shim->field("SESSION").empty())
            tunnel.port = std::uint16_t(std::stoi(tunnel.shim->field("SESSION")));
        return tunnel;
    }

    rendezvous::test::ServiceDouble double_;  // its certificate for 127.0.0.1 is the relay's
    rendezvous::TlsConfig tls_;
    Bytes32 controller_seed_{};
    std::uint64_t tokens_ = 0;
};

// Seven times from one device, a controller sends its hello through the relay and leaves 50 or
// 200 microseconds later, its end passed on as the TCP end or as a close_notify alone (the relay
// ends its side on time, and carries whatever the host answers to the controller's shim, which
// stays to see it). The session's look before its answer comes once the relay has passed the end
// on, however fast the host is. The host answers none of them, charges the device no failure (each start is
// paid, as any start is), and the device's next controller, with the password, is let in.
TEST_F(RelayTunnelEnds, AControllerThatSentItsHelloAndLeftIsAnsweredNothingAndItsNextSessionIsIn) {
    const struct {
        const char* end;
        int delay_us;
    } ways[] = {{"fin", 50}, {"fin", 200}, {"close-notify", 50}, {"close-notify", 200}};
    int n = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(std::string(way.end) + " " + std::to_string(way.delay_us) + " us behind the hello");
        // A host of its own: a session that ends renews the password.
        RelayedHost host(tls_, 16);
        auto relay = start_relay(way.end, way.delay_us);
        const std::string device = "1000000" + std::to_string(++n);
        int answered = 0;
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE("try " + std::to_string(i + 1));
            std::promise<void> end_passed;
            auto tunnel = open_tunnel(host, *relay, device, end_passed.get_future().share());
            ASSERT_NE(tunnel.port, 0);
            asio::io_context ctx;
            tcp::socket s = test::connect_to(ctx, tunnel.port, 10s);
            asio::write(s, asio::buffer(client_hello()));
            EXPECT_TRUE(relay->wait_for("ENDED " + std::to_string(i + 1) + "\n", 20s)) << relay->output();
            end_passed.set_value();
            const Answer a = read_to_end(s);
            EXPECT_TRUE(a.ended) << "the host never let the tunnel go";
            if (a.bytes > 0) ++answered;
        }
        EXPECT_EQ(answered, 0);
        std::printf("[figure] relay passing the end as %s %d us behind the hello: %d of 7 answered\n", way.end,
                    way.delay_us, answered);

        // Through a relay that carries the controller's bytes as they come.
        auto plain = start_relay(way.end);
        auto tunnel = open_tunnel(host, *plain, device);
        ASSERT_NE(tunnel.port, 0);
        const std::string out = xtest::run_program(
            test::controller_command(tunnel.port, host.password(), {"--name", "Tech", "--timeout", "20"}), 60s);
        boost::system::error_code ec;
        const auto report = json::parse(out, ec);
        ASSERT_FALSE(ec) << out;
        EXPECT_EQ(report.as_object().at("outcome").as_string(), "accepted") << out;
    }
}

// The host's one place is held by a person's session. A controller comes and waits for it, a
// stranger comes after it and waits behind it; the controller gives up (its client ends its side)
// and tries again at once. When the place frees, the controller's new connection gets it first,
// ahead of the stranger: it kept its turn. So it does through the relay, whichever way the relay
// passes its end on, as over a direct connection. Each connection is in the engine's inbox before
// the next comes, and the last before the place frees.
TEST_F(RelayTunnelEnds, AControllerThatGaveUpWhileItWaitedKeepsItsTurn) {
    const struct {
        const char* what;
        const char* end;  // how the relay passes the end on; none: a direct connection
    } roads[] = {{"relayed, its end passed on as the TCP end", "fin"},
                 {"relayed, its end passed on as a close_notify alone", "close-notify"},
                 {"direct", nullptr}};
    int n = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        ++n;
        RelayedHost host(tls_, 1);
        std::unique_ptr<ChildProcess> relay;
        if (road.end) relay = start_relay(road.end);
        asio::io_context ctx;
        std::vector<Tunnel> tunnels;
        const std::string device = "2000000" + std::to_string(n);
        const auto controller_address = asio::ip::make_address_v4("127.0.0." + std::to_string(20 + n));
        // The controller's connection, through the relay or direct, with its hello sent. Its reads
        // give up well within the line's 9 s, after which the host lets any waiter go.
        const auto controller = [&]() -> std::optional<tcp::socket> {
            std::optional<tcp::socket> s;
            if (!road.end) return host.direct_client(ctx, controller_address, 5s);
            auto& t = tunnels.emplace_back(open_tunnel(host, *relay, device));
            if (t.port == 0) return s;
            s.emplace(test::connect_to(ctx, t.port, 5s));
            asio::write(*s, asio::buffer(client_hello()));
            return s;
        };

        ChildProcess holder(test::controller_command(host.direct_port(), host.password(),
                                                     {"--name", "Holder", "--until-closed", "--timeout", "60"}));
        ASSERT_TRUE(test::eventually([&] { return host.sessions() == 1; }, 30s)) << holder.output();

        auto first = controller();
        ASSERT_TRUE(first);
        tcp::socket stranger =
            host.direct_client(ctx, asio::ip::make_address_v4("127.0.0." + std::to_string(30 + n)), 5s);

        // The controller gives up: the host lets its waiting connection go, answering nothing.
        first->shutdown(tcp::socket::shutdown_send);
        const Answer gave_up = read_to_end(*first);
        EXPECT_TRUE(gave_up.ended) << "the host kept the connection of a controller that had left";
        EXPECT_EQ(gave_up.bytes, 0u);

        auto again = controller();
        ASSERT_TRUE(again);
        const auto freed = std::chrono::steady_clock::now();
        holder.stop();
        // The first to be answered got the place; the other waits at least out the first's grace.
        std::array<pollfd, 2> both{pollfd{again->native_handle(), POLLIN, 0},
                                   pollfd{stranger.native_handle(), POLLIN, 0}};
        ASSERT_GT(::poll(both.data(), both.size(), 20'000), 0) << "nobody got the place";
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - freed);
        EXPECT_TRUE(readable(*again)) << "the controller lost its turn";
        EXPECT_FALSE(readable(stranger)) << "the stranger who came after it was answered first";
        std::printf("[figure] %s: answered %lld ms after the place freed\n", road.what,
                    static_cast<long long>(ms.count()));
    }
}

}  // namespace
}  // namespace zanur
