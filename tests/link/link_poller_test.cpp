// The link thread's poller: what ends its waits (a datagram, a wake from another thread, write
// room asked for, the deadline), and that none of them is lost between two waits.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "link/asio_udp_socket.hpp"
#include "link/link_poller.hpp"

namespace zanur::link::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr Timestamp second = 1'000'000'000;

struct PollerFixture : ::testing::Test {
    void SetUp() override {
        auto made = LinkPoller::make();
        ASSERT_TRUE(made) << made.error();
        poller = std::move(made).value();
        for (auto* s : {&a, &b}) {
            auto bound = AsioUdpSocket::bind(io.get_executor(), UdpEndpoint(asio::ip::make_address("127.0.0.1"), 0));
            ASSERT_TRUE(bound) << bound.error();
            *s = *bound;
        }
        ASSERT_TRUE(poller->add(b->native_handle(), &tag));
    }
    void send_to_b() {
        const std::uint8_t byte = 7;
        ASSERT_FALSE(a->try_send(*b->local_address(), std::span<const std::uint8_t>(&byte, 1)));
    }
    // Waits up to ten seconds for something; how long it took.
    std::chrono::steady_clock::duration timed_wait(std::vector<LinkPoller::Ready>& got) {
        const auto start = std::chrono::steady_clock::now();
        got = poller->wait(now_timestamp() + 10 * second);
        return std::chrono::steady_clock::now() - start;
    }

    asio::io_context io;
    std::shared_ptr<AsioUdpSocket> a, b;
    std::unique_ptr<LinkPoller> poller;
    int tag = 0;
};

TEST_F(PollerFixture, ADatagramEndsTheWaitAndNamesItsSocket) {
    std::thread sender([&] {
        std::this_thread::sleep_for(50ms);
        send_to_b();
    });
    std::vector<LinkPoller::Ready> got;
    const auto took = timed_wait(got);
    sender.join();
    EXPECT_LT(took, 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tag, &tag);
    EXPECT_TRUE(got[0].readable);
    EXPECT_FALSE(got[0].writable);
}

TEST_F(PollerFixture, ADatagramThatCameWhileTheThreadWorkedIsReportedByTheNextWait) {
    send_to_b();
    std::vector<LinkPoller::Ready> got;
    EXPECT_LT(timed_wait(got), 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].readable);
}

TEST_F(PollerFixture, AWakeFromAnotherThreadEndsAWaitWithoutDeadline) {
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        poller->wake();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto& got = poller->wait(UINT64_MAX);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(got.empty());
}

TEST_F(PollerFixture, AWakeWhileTheThreadWorksMakesOnlyTheNextWaitReturnAtOnce) {
    poller->wake();
    std::vector<LinkPoller::Ready> got;
    EXPECT_LT(timed_wait(got), 5s);
    // Consumed: the wait after it sleeps until its deadline.
    const auto start = std::chrono::steady_clock::now();
    poller->wait(now_timestamp() + second / 10);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(PollerFixture, WriteRoomIsReportedOnlyWhileAskedFor) {
    poller->want_writable(b->native_handle(), &tag, true);
    std::vector<LinkPoller::Ready> got;
    EXPECT_LT(timed_wait(got), 5s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].writable);

    poller->want_writable(b->native_handle(), &tag, false);
    // A send frees room again later; nobody asked, so only the deadline ends the wait.
    const std::uint8_t byte = 1;
    ASSERT_FALSE(b->try_send(*a->local_address(), std::span<const std::uint8_t>(&byte, 1)));
    EXPECT_TRUE(poller->wait(now_timestamp() + second / 10).empty());
}

TEST_F(PollerFixture, ThePassedDeadlineReturnsAtOnceAndARemovedSocketIsNotReported) {
    poller->remove(b->native_handle());
    send_to_b();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(poller->wait(now_timestamp() - 1).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace zanur::link::test
