// The driver without a far side: start failures, the connect deadline, and the handle's drop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "vexo-webrtc/driver.hpp"

namespace zanur::webrtc {
namespace {

using namespace std::chrono_literals;

const std::string data_channel_offer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
    "a=ice-ufrag:Ivt3\r\na=ice-pwd:8bKpVvHbgD2Wx4Ee4F0a2jJz\r\n"
    "a=fingerprint:sha-256 5F:3D:2B:0A:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:01:02:03:04:05:06:07:08:09:0A:0B:0C\r\n"
    "a=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\n";

struct DriverRuntime : ::testing::Test {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::jthread thread{[this] { io.run(); }};
    ~DriverRuntime() override {
        work.reset();
        io.stop();
    }

    static std::optional<DriverEvent> next(DriverHandle& h, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (auto e = h.events().try_recv()) return std::move(e).value();
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
};

TEST_F(DriverRuntime, OffersThatCannotBeAnsweredEndWithSdpAndNoAnswer) {
    std::string audio_only = data_channel_offer;
    audio_only.replace(audio_only.find("m=application 9 UDP/DTLS/SCTP webrtc-datachannel"), 49,
                       "m=audio 9 UDP/TLS/RTP/SAVPF 111");
    for (const std::string& offer : {audio_only, std::string("not an offer")}) {
        auto h = spawn_driver(io.get_executor(), {boost::asio::ip::address_v4::loopback()}, std::nullopt, offer);
        auto e = next(h, 10s);
        ASSERT_TRUE(e.has_value());
        ASSERT_TRUE(std::holds_alternative<DriverClosed>(*e));
        EXPECT_EQ(std::get<DriverClosed>(*e).reason, CloseReason::Sdp);
    }
}

TEST_F(DriverRuntime, AnAnswerThenIceAtTheDeadlineWhenNothingArrives) {
    DriverOptions options;
    options.connect_wait = 1500ms;
    auto h = spawn_driver(io.get_executor(), {boost::asio::ip::address_v4::loopback()}, std::nullopt,
                          data_channel_offer, options);
    auto answer = next(h, 10s);
    ASSERT_TRUE(answer && std::holds_alternative<DriverAnswer>(*answer));
    const std::string& sdp = std::get<DriverAnswer>(*answer).sdp;
    EXPECT_NE(sdp.find("a=setup:passive"), std::string::npos);
    EXPECT_NE(sdp.find(" 127.0.0.1 "), std::string::npos) << "the configured address is our host candidate";
    const auto start = std::chrono::steady_clock::now();
    auto end = next(h, 10s);
    ASSERT_TRUE(end && std::holds_alternative<DriverClosed>(*end));
    EXPECT_EQ(std::get<DriverClosed>(*end).reason, CloseReason::Ice);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(next(h, 200ms).has_value()) << "Closed is the last event";
}

// Whether something still listens on a loopback UDP port: a connected socket learns of a closed
// port from the ICMP refusal of its send.
bool port_refuses(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const char probe = 0;
    ::send(fd, &probe, 1, 0);
    char buf[8];
    const bool refused = ::recv(fd, buf, sizeof buf, 0) < 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

TEST_F(DriverRuntime, DroppingTheHandleReleasesTheSocketWithoutAnotherEvent) {
    std::uint16_t port = 0;
    {
        auto h = spawn_driver(io.get_executor(), {boost::asio::ip::address_v4::loopback()}, std::nullopt,
                              data_channel_offer);
        auto answer = next(h, 10s);
        ASSERT_TRUE(answer && std::holds_alternative<DriverAnswer>(*answer));
        const std::string& sdp = std::get<DriverAnswer>(*answer).sdp;
        const auto at = sdp.find(" 127.0.0.1 ");
        ASSERT_NE(at, std::string::npos);
        port = static_cast<std::uint16_t>(std::stoi(sdp.substr(at + 11)));
        EXPECT_FALSE(port_refuses(port)) << "the attempt's socket is open while it runs";
    }
    bool released = false;
    for (int i = 0; i < 50 && !released; ++i) {
        std::this_thread::sleep_for(100ms);
        released = port_refuses(port);
    }
    EXPECT_TRUE(released);
}

}  // namespace
}  // namespace zanur::webrtc
