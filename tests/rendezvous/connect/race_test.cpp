// The race of a request: where the service's "addresses" messages go, and that its branches end
// with it: a cancelled race cancels them, waits for them, and leaves no listener open.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/on_exit.hpp"
#include "rendezvous/connect/branches.hpp"
#include "rendezvous/connect/race.hpp"
#include "rendezvous/connect/request_support.hpp"

namespace zanur::rendezvous::connect {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

presence::Addresses addresses(int port, std::optional<std::uint64_t> punch_at_ms) {
    presence::Addresses a;
    a.addrs.push_back(presence::Addr{static_cast<std::uint16_t>(port), presence::IpAddr::v4(203, 0, 113, 5),
                                     presence::AddrKind::Srflx});
    a.punch_at_ms = punch_at_ms;
    return a;
}

std::vector<int> ports(mpsc<presence::Addresses>::Receiver& rx) {
    std::vector<int> out;
    while (auto got = rx.try_recv()) out.push_back(got->addrs.at(0).port);
    return out;
}

TEST(AddressForwarder, TheFirstPunchInstantStartsPunchingAndTheExchangeGetsEverything) {
    const struct {
        const char* name;
        std::vector<std::optional<std::uint64_t>> instants;  // one message each, port = its position + 1
        std::optional<int> start;                            // the port of the start signal
    } cases[] = {
        {"no instant: the exchange only", {std::nullopt, std::nullopt}, std::nullopt},
        {"first without, then with", {std::nullopt, 1'000}, 2},
        {"two with: the first starts", {1'000, 2'000}, 1},
    };
    for (const auto& c : cases) {
        auto [start_tx, start_rx] = oneshot<presence::Addresses>::channel();
        auto [exchange_tx, exchange_rx] = mpsc<presence::Addresses>::unbounded();
        AddressForwarder forwarder(std::move(start_tx), std::move(exchange_tx));
        std::vector<int> all;
        for (std::size_t i = 0; i < c.instants.size(); ++i) {
            forwarder.forward(addresses(int(i) + 1, c.instants[i]));
            all.push_back(int(i) + 1);
        }
        EXPECT_EQ(ports(exchange_rx), all) << c.name;
        auto start = start_rx.try_recv();
        if (c.start) {
            ASSERT_TRUE(start) << c.name;
            EXPECT_EQ(start->addrs.at(0).port, *c.start) << c.name;
            EXPECT_TRUE(start->punch_at_ms) << c.name;
        } else {
            EXPECT_FALSE(start) << c.name;
        }
    }
    // Listeners that have gone: the messages are dropped without a word.
    auto [start_tx, start_rx] = oneshot<presence::Addresses>::channel();
    auto [exchange_tx, exchange_rx] = mpsc<presence::Addresses>::unbounded();
    AddressForwarder forwarder(std::move(start_tx), std::move(exchange_tx));
    { auto gone_start = std::move(start_rx); }
    { auto gone_exchange = std::move(exchange_rx); }
    forwarder.forward(addresses(1, 1'000));
    forwarder.forward(addresses(2, 2'000));
}

// A branch that waits until it is cancelled and notes its end.
asio::awaitable<void> wait_for_ever(std::shared_ptr<std::vector<std::string>> log, std::string name) {
    OnExit note([&] { log->push_back(name + " ended"); });
    Waker waker(co_await asio::this_coro::executor);
    for (;;) co_await waker.wait();
}

asio::awaitable<void> owner(std::shared_ptr<std::vector<std::string>> log) {
    const auto ex = co_await asio::this_coro::executor;
    Branches branches(ex);
    branches.spawn(wait_for_ever(log, "a"));
    branches.spawn(wait_for_ever(log, "b"));
    Waker waker(ex);
    co_await branches.join(waker);
    log->push_back("joined with " + std::to_string(branches.running()) + " running");
}

TEST(Branches, ACancelledOwnerCancelsItsBranchesAndEndsAfterThem) {
    asio::io_context io;
    auto log = std::make_shared<std::vector<std::string>>();
    asio::cancellation_signal cancel;
    bool done = false;
    asio::co_spawn(io, owner(log), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { done = true; }));
    io.run_for(50ms);
    EXPECT_TRUE(log->empty());
    EXPECT_FALSE(done);
    cancel.emit(asio::cancellation_type::terminal);
    io.run_for(2s);
    EXPECT_TRUE(done);
    ASSERT_EQ(log->size(), 3u);
    EXPECT_EQ(log->back(), "joined with 0 running");
}

TEST(ConnectRace, ACancelledRaceEndsItsBranchesAndClosesTheLanListener) {
    asio::io_context io;
    test::TestRequest request;
    RequestContext& ctx = request.ctx;
    ctx.grant_wait = 60s;  // far beyond the test: only the cancellation ends the branches
    ctx.runtime = io.get_executor();
    LanSockets lan = bind_pair(io.get_executor(), true);
    ASSERT_TRUE(lan.listener && lan.udp);
    const auto lan_port = lan.listener->local_endpoint().port();
    RaceInputs in{{}, std::nullopt, std::move(lan), lan_port, make_flag(), make_flag(), std::move(ctx.addresses_rx),
                  std::move(ctx.relay_grant_rx)};

    asio::cancellation_signal cancel;
    bool done = false;
    asio::co_spawn(io, connect_race(ctx, std::move(in)),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { done = true; }));
    io.run_for(300ms);
    ASSERT_FALSE(done);
    asio::ip::tcp::socket probe(io);
    boost::system::error_code ec;
    probe.connect({asio::ip::address_v4::loopback(), lan_port}, ec);
    EXPECT_FALSE(ec) << "the LAN listener takes connections while the race runs: " << ec.message();
    probe.close();

    cancel.emit(asio::cancellation_type::terminal);
    for (int i = 0; i < 200 && !done; ++i) io.run_for(50ms);
    EXPECT_TRUE(done);
    probe.connect({asio::ip::address_v4::loopback(), lan_port}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

}  // namespace
}  // namespace zanur::rendezvous::connect
