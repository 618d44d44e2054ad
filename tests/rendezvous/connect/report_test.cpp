// What a connection report says about its connection (local or not, host binding, the code the
// request used up), the service's clock, and the LAN greeting on loopback sockets.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "rendezvous/connect/lan.hpp"
#include "rendezvous/connect/request_context.hpp"
#include "rendezvous/connect/request_support.hpp"

namespace zanur::rendezvous::connect {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

TEST(ConnectionReport, WhichConnectionsCountAsLocal) {
    const struct {
        AttemptKind kind;
        const char* peer;
        bool lan;
    } cases[] = {
        {AttemptKind::UdpLan, "203.0.113.5", true},       {AttemptKind::TcpLan, "203.0.113.5:4000", true},
        {AttemptKind::UdpPunch, "192.168.1.7", true},     {AttemptKind::UdpPunch, "192.168.1.7:5000", true},
        {AttemptKind::UdpPunch, "10.0.0.2", true},        {AttemptKind::UdpPunch, "172.31.255.1", true},
        {AttemptKind::UdpPunch, "169.254.3.4", true},     {AttemptKind::UdpPunch, "fd00::1", true},
        {AttemptKind::UdpPunch, "[fe80::1]:443", true},   {AttemptKind::UdpPunch, "203.0.113.5", false},
        {AttemptKind::UdpPunch, "172.32.0.1", false},     {AttemptKind::UdpPunch, "127.0.0.1", false},
        {AttemptKind::UdpPunch, "100.64.0.1", false},     {AttemptKind::UdpPunch, "::ffff:192.168.1.7", false},
        {AttemptKind::UdpPunch, "not an address", false}, {AttemptKind::UdpRelay, "10.0.0.2", false},
        {AttemptKind::RelayTcpTunnel, "10.0.0.2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(report_is_lan(c.kind, c.peer), c.lan) << c.peer;
}

TEST(ConnectionReport, CarriesTheRequestsFieldsAndAHostBindingOnlyWhenAskedFor) {
    asio::io_context io;
    std::vector<ConnectionReport> got;
    test::TestRequest request;
    RequestContext& c = request.ctx;
    c.handler = std::make_shared<const std::function<void(ConnectionReport)>>(
        [&](ConnectionReport r) { got.push_back(std::move(r)); });
    c.request.from_id = "5b2c6f7e-0000-4000-8000-000000000001";
    c.request.from_pk[0] = 7;
    c.request.resume = true;
    c.seed[0] = 1;
    c.session_id[15] = 9;
    c.consumed_code = "123456789";

    for (std::optional<bool> bind : {std::optional<bool>{}, std::optional<bool>{false}, std::optional<bool>{true}}) {
        c.request.host_bind = bind;
        report_connection(c, tcp::socket(io), "192.168.1.7", AttemptKind::UdpPunch, std::nullopt);
    }
    report_connection(c, tcp::socket(io), "relay.example", AttemptKind::UdpRelay, 2'400'000);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_FALSE(got[0].host_binding);
    EXPECT_FALSE(got[1].host_binding);
    ASSERT_TRUE(got[2].host_binding);
    EXPECT_EQ(got[2].host_binding->seed, c.seed);
    EXPECT_EQ(got[2].host_binding->id, c.session_id);
    for (const auto& r : got) {
        EXPECT_EQ(r.from_id, c.request.from_id);
        EXPECT_EQ(r.from_pk, c.request.from_pk);
        EXPECT_EQ(r.consumed_code, "123456789");
        EXPECT_TRUE(r.resume);
    }
    EXPECT_TRUE(got[0].lan);
    EXPECT_EQ(got[0].kind, AttemptKind::UdpPunch);
    EXPECT_FALSE(got[0].relay_byte_allowance);
    EXPECT_FALSE(got[3].lan);
    EXPECT_EQ(got[3].relay_byte_allowance, 2'400'000u);
}

TEST(ServiceClock, ReadsTheTimeSinceItsStartUntilCorrectedThenTheServicesTime) {
    ServiceClock clock;
    EXPECT_LT(clock.now_ms(), 5'000);
    clock.correct(3'600);
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    EXPECT_NEAR(static_cast<double>(clock.now_ms()), static_cast<double>(wall + 3'600'000), 2'000.0);
    clock.correct(-100);
    EXPECT_NEAR(static_cast<double>(clock.now_ms()), static_cast<double>(wall - 100'000), 2'000.0);
}

// A loopback listener and the greeting of one session; clients connect from the test thread.
class LanGreeting : public ::testing::Test {
protected:
    LanGreeting() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {
        auto bound = bind_listener(io_.get_executor(), 0);
        EXPECT_TRUE(bound);
        listener_.emplace(std::move(bound).value());
        port_ = listener_->local_endpoint().port();
        session_[0] = 0xAB;
        session_[15] = 0xCD;
    }
    ~LanGreeting() override {
        work_.reset();
        io_.stop();
        thread_.join();
    }

    std::future<std::optional<std::pair<tcp::socket, tcp::endpoint>>> accept() {
        return asio::co_spawn(io_, accept_greeting(*listener_, lan_greeting(session_)), asio::use_future);
    }

    tcp::socket client() {
        tcp::socket s(client_io_);
        s.connect({asio::ip::make_address("127.0.0.1"), port_});
        return s;
    }

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    asio::io_context client_io_;
    std::optional<tcp::acceptor> listener_;
    std::uint16_t port_ = 0;
    Bytes16 session_{};
};

TEST_F(LanGreeting, AGreetingInPiecesIsEchoedAndWhatFollowsStaysInTheStream) {
    auto accepted = accept();
    auto s = client();
    const auto greeting = lan_greeting(session_);
    asio::write(s, asio::buffer(greeting.data(), 10));
    std::this_thread::sleep_for(100ms);
    std::vector<std::uint8_t> rest(greeting.begin() + 10, greeting.end());
    rest.push_back('X');
    asio::write(s, asio::buffer(rest));
    ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
    auto got = accepted.get();
    Greeting echo{};
    asio::read(s, asio::buffer(echo));
    EXPECT_EQ(echo, greeting);
    ASSERT_TRUE(got);
    std::uint8_t next = 0;
    asio::read(got->first, asio::buffer(&next, 1));
    EXPECT_EQ(next, 'X');
}

TEST_F(LanGreeting, OtherSessionsAreClosedUnansweredAndTheEighthFailureEndsTheWait) {
    auto accepted = accept();
    auto wrong = lan_greeting(session_);
    wrong[25] ^= 1;
    for (int i = 0; i < 7; ++i) {
        auto s = client();
        asio::write(s, asio::buffer(wrong));
        std::uint8_t byte = 0;
        boost::system::error_code ec;
        asio::read(s, asio::buffer(&byte, 1), ec);
        EXPECT_EQ(ec, asio::error::eof) << "try " << i;  // closed without an answer
    }
    EXPECT_EQ(accepted.wait_for(100ms), std::future_status::timeout);
    { auto s = client(); }  // closes before its greeting: the eighth failure
    ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(accepted.get());
}

TEST_F(LanGreeting, ASilentConnectionGetsTwoSecondsThenTheNextOneIsServed) {
    auto accepted = accept();
    auto silent = client();
    auto good = client();
    const auto started = std::chrono::steady_clock::now();
    asio::write(good, asio::buffer(lan_greeting(session_)));
    ASSERT_EQ(accepted.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(accepted.get());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms);
}

}  // namespace
}  // namespace zanur::rendezvous::connect
