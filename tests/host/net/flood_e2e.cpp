// An intruder on the network against the direct listener: while connections from addresses of
// its own hold every place that waits for a first byte and every admission place (reopened as
// soon as the host closes them), the independent Python controller with the password still
// gets its session once the person at the computer accepts; and while the web flood generator of
// tests/peers holds every place of the web server with requests that never end or idle
// keep-alive connections, the controller gets its session and its first frame.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "host/engine_fixture.hpp"
#include "host/net/peer_process_support.hpp"
#include "host/web/web_server_support.hpp"
#include "fixtures/child_process.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ev = host::core::event;
using asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

struct Held {
    std::atomic<int> open{0};
    std::atomic<int> most_open{0};
    std::atomic<int> closed_by_host{0};
};

// One connection kept open from `source`: silent, or stalled after the session protocol's
// first byte; reopened 50 ms after the host closes it.
asio::awaitable<void> keep_open(asio::ip::address_v4 source, std::uint16_t port, bool stalled, Held& held) {
    const auto ex = co_await asio::this_coro::executor;
    for (;;) {
        tcp::socket s(ex);
        boost::system::error_code ec;
        s.open(tcp::v4(), ec);
        if (!ec) s.bind({source, 0}, ec);
        if (!ec) std::tie(ec) = co_await s.async_connect({asio::ip::address_v4::loopback(), port}, use_tuple);
        if (!ec && stalled) {
            const std::uint8_t session_byte = 0x00;
            std::tie(ec, std::ignore) = co_await asio::async_write(s, asio::buffer(&session_byte, 1), use_tuple);
        }
        if (!ec) {
            const int now_open = ++held.open;
            int most = held.most_open.load();
            while (now_open > most && !held.most_open.compare_exchange_weak(most, now_open)) {
            }
            std::array<std::uint8_t, 64> sink{};
            for (;;) {
                auto [rec, n] = co_await s.async_read_some(asio::buffer(sink), use_tuple);
                if (rec) break;
            }
            --held.open;
            ++held.closed_by_host;
        }
        asio::steady_timer pause(ex, 50ms);
        co_await pause.async_wait(use_tuple);
    }
}

// How many of the host's connections on `port` from 127.0.0.`first` onwards (`addresses` of
// them) are established with nothing left unread on the host's side, from the kernel's tables.
int taken_first_byte(std::uint16_t port, int first, int addresses) {
    int taken = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
            const auto colon = local.find(':');
            if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
            // The last eight digits hold an IPv4 address (mapped, in the IPv6 table) in host order.
            const auto address = static_cast<std::uint32_t>(std::stoul(remote.substr(remote.find(':') - 8, 8), nullptr, 16));
            const int last = static_cast<int>(address >> 24);
            const bool from_intruder = (address & 0xFFu) == 127 && last >= first && last < first + addresses;
            const bool nothing_unread = std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16) == 0;
            if (from_intruder && state == "01" && nothing_unread) ++taken;
        }
    }
    return taken;
}

// The intruder: its own thread and runtime, so that the host's runtime is not shared.
class Intruder {
public:
    Held silent;
    Held stalled;

    ~Intruder() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // `per_address` connections from each of `addresses` loopback addresses from 127.0.0.`first`.
    void hold(std::uint16_t port, int first, int addresses, int per_address, bool stall) {
        for (int a = 0; a < addresses; ++a)
            for (int i = 0; i < per_address; ++i)
                asio::co_spawn(io_,
                               keep_open(asio::ip::address_v4(0x7F000000u + static_cast<std::uint32_t>(first + a)), port,
                                         stall, stall ? stalled : silent),
                               asio::detached);
    }
    void start() {
        thread_ = std::thread([this] { io_.run(); });
    }

private:
    asio::io_context io_{1};
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread thread_;
};

TEST(Flood, ControllerGetsInWhileSilentAndStalledConnectionsHoldEveryPlace) {
    Runtime rt;
    auto config = test::fast_config();
    config.access.require_approval = true;
    config.access.accept_delay = 500ms;
    test::RunningHost host{test::start_engine(rt, std::move(config), test::sim_platform())};
    auto& started = host.started;
    const std::string password = test::first_password(rt, started.handle.events);
    ASSERT_FALSE(password.empty());
    const std::uint16_t port = *started.handle.direct_port;

    // 64 silent connections from 8 addresses and 16 stalled ones from 4 addresses: as many as
    // there are places waiting for a first byte and admission places.
    Intruder intruder;
    intruder.hold(port, 10, 8, 8, false);
    intruder.hold(port, 20, 4, 4, true);
    intruder.start();
    const auto all_held = [&] { return intruder.silent.most_open >= 64 && intruder.stalled.most_open >= 16; };
    ASSERT_TRUE(test::eventually(all_held, 60s))
        << intruder.silent.most_open << " silent, " << intruder.stalled.most_open << " stalled";
    // The stalled ones reach their sessions: the host has read their first byte.
    ASSERT_TRUE(test::eventually([&] { return taken_first_byte(port, 20, 4) >= 16; }, 60s))
        << taken_first_byte(port, 20, 4) << " stalled connections read";

    auto output = std::async(std::launch::async, xtest::run_program,
                             test::controller_command(port, password, {"--name", "Tech", "--timeout", "30", "--until-closed"}),
                             90s);
    std::optional<ev::AccessRequest> asked;
    while (auto e = test::next_event(rt, started.handle.events)) {
        if (auto* r = std::get_if<ev::AccessRequest>(&*e)) {
            asked = *r;
            break;
        }
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->request.name, "Tech");
    EXPECT_EQ(asked->request.label, "127.0.0.1");

    // The person accepts once the security delay has passed (an early accept is answered with
    // the time left, and tried again).
    std::optional<ev::SessionStarted> session;
    ASSERT_TRUE(host::core::send_command(started.handle.commands, host::core::command::Accept{access::PermissionSet::all()}));
    const auto consent = std::chrono::steady_clock::now();
    while (auto e = test::next_event(rt, started.handle.events)) {
        if (auto* early = std::get_if<ev::AcceptTooEarly>(&*e)) {
            std::this_thread::sleep_for(early->remaining + 20ms);
            ASSERT_TRUE(host::core::send_command(started.handle.commands, host::core::command::Accept{access::PermissionSet::all()}));
        } else if (auto* s = std::get_if<ev::SessionStarted>(&*e)) {
            session = *s;
            break;
        }
    }
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name, "Tech");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - consent);
    RecordProperty("session_started_after_consent_ms", static_cast<int>(took.count()));

    ASSERT_TRUE(host::core::send_command(started.handle.commands, host::core::command::StopSession{}));
    const std::string text = output.get();
    EXPECT_NE(text.find("\"outcome\": \"accepted\""), std::string::npos) << text;
    // The flood was held all along: the host kept closing and the intruder kept reopening.
    EXPECT_GT(intruder.silent.open + intruder.stalled.open, 0);
}

// The web flood generator (tests/peers/web_flood.py) against the host's port, its status lines
// read as it runs.
class WebFlood : public test::StatusGenerator {
public:
    WebFlood(std::uint16_t port, const std::string& args)
        : StatusGenerator(std::string(test::system_python) + " " + test::peers_dir() + "/web_flood.py --connect 127.0.0.1:" +
                          std::to_string(port) + " --seconds 90 " + args) {}
};

TEST(WebFlood, AControllerGetsItsFirstFrameWhileWebConnectionsHoldEveryPlace) {
    struct Case {
        const char* what;
        std::string args;
        bool websocket;  // the controller comes through "/vexo", as from a browser page
    };
    // 576 requests that never end from 48 addresses, one byte a second; 600 idle keep-alive
    // connections from 100 addresses. Either is more than the web server's 512 places; a
    // controller through the WebSocket needs one of them.
    const Case cases[] = {
        {"request heads that never end", "--mode slow --first-address 10 --addresses 48 --per-address 12", false},
        {"idle keep-alive connections", "--mode idle --first-address 60 --addresses 100 --per-address 6", false},
        {"request heads that never end, the controller through the WebSocket",
         "--mode slow --first-address 10 --addresses 48 --per-address 12", true},
    };
    for (const auto& c : cases) {
        test::ServedHost served("web-flood");
        const std::string& password = served.password;
        ASSERT_FALSE(password.empty());
        const std::uint16_t port = served.port();

        WebFlood flood(port, c.args);
        std::optional<WebFlood::Status> status;
        while ((status = flood.next()) && status->open < static_cast<int>(host::net::AdmissionSettings{}.web.places)) {
        }
        ASSERT_TRUE(status) << c.what << ": the flood ended before it held the web server's places";
        std::this_thread::sleep_for(1s);  // the flood churns on: every place is taken again and again

        const auto start = std::chrono::steady_clock::now();
        std::optional<test::WebSocketRelay> relay;
        if (c.websocket) {
            relay.emplace(port);
            ASSERT_NE(relay->port(), 0) << c.what;
        }
        const std::string out = xtest::run_program(
            test::controller_command(c.websocket ? relay->port() : port, password,
                                     {"--name", "Tech", "--timeout", "20", "--frames", "t", "--max-frames", "1"}),
            60s);
        const auto took = std::chrono::steady_clock::now() - start;
        // The status lines written while the controller ran; the last one comes after its end.
        std::optional<WebFlood::Status> after;
        for (auto lines = took / 500ms + 1; lines > 0; --lines) after = flood.next();
        boost::system::error_code ec;
        const auto parsed = boost::json::parse(out, ec);
        ASSERT_FALSE(ec) << c.what << ": " << out;
        const auto& report = parsed.as_object();
        EXPECT_EQ(boost::json::value_to<std::string>(report.at("outcome")), "accepted") << c.what << ": " << out;
        ASSERT_TRUE(report.contains("frames")) << c.what << ": " << out;
        EXPECT_GE(report.at("frames").as_array().size(), 1u) << c.what << ": " << out;
        EXPECT_FALSE(report.contains("error")) << c.what << ": " << out;
        EXPECT_LT(took, 15s) << c.what;
        RecordProperty(std::string(c.what) + " controller_ms",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        // The flood went on all along.
        ASSERT_TRUE(after) << c.what;
        EXPECT_GT(after->open, 0) << c.what;
        EXPECT_GT(after->closed, status->closed) << c.what;
        std::printf("%s: controller done in %lld ms; flood open %d, most %d, closed by the host %d, answered %d\n",
                    c.what, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    after->open, after->most, after->closed, after->answered);
    }
}

}  // namespace
}  // namespace zanur
