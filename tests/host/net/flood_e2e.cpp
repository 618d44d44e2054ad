// An intruder on the network against the direct listener: while connections from addresses of
// its own hold every place that waits for a first byte and every admission place (reopened as
// soon as the host closes them), the independent Python controller with the password still
// gets its session once the person at the computer accepts.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "host/engine_fixture.hpp"
#include "fixtures/child_process.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace ev = host::engine::event;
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
    struct Host {
        host::engine::Started started;
        ~Host() { (void)host::engine::api::shutdown(std::move(started.handle), 3s); }
    } host{test::start_engine(rt, std::move(config), test::sim_platform())};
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
    std::this_thread::sleep_for(500ms);  // the stalled ones reach their sessions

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
    ASSERT_TRUE(host::engine::send_command(started.handle.commands, host::engine::command::Accept{PermissionSet::all()}));
    const auto consent = std::chrono::steady_clock::now();
    while (auto e = test::next_event(rt, started.handle.events)) {
        if (auto* early = std::get_if<ev::AcceptTooEarly>(&*e)) {
            std::this_thread::sleep_for(early->remaining + 20ms);
            ASSERT_TRUE(host::engine::send_command(started.handle.commands, host::engine::command::Accept{PermissionSet::all()}));
        } else if (auto* s = std::get_if<ev::SessionStarted>(&*e)) {
            session = *s;
            break;
        }
    }
    ASSERT_TRUE(session);
    EXPECT_EQ(session->name, "Tech");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - consent);
    RecordProperty("session_started_after_consent_ms", static_cast<int>(took.count()));

    ASSERT_TRUE(host::engine::send_command(started.handle.commands, host::engine::command::StopSession{}));
    const std::string text = output.get();
    EXPECT_NE(text.find("\"outcome\": \"accepted\""), std::string::npos) << text;
    // The flood was held all along: the host kept closing and the intruder kept reopening.
    EXPECT_GT(intruder.silent.open + intruder.stalled.open, 0);
}

}  // namespace
}  // namespace zanur
