// The WebRTC driver against headless Chromium: the browser's offer is answered, both negotiated
// channels open, "rt" carries 1,000 echoes in order, "video" carries 1,000 frames of 100 KB in
// pieces that the page puts back together, closing a channel ends the attempt as "lost", a
// certificate that does not match the offer's fingerprint ends it as "dtls", and a browser that
// falls silent ends it as "ice" once consent runs out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include "vexo-webrtc/browser_peer_support.hpp"
#include "vexo-webrtc/driver.hpp"
#include "vexo-webrtc/host_send.hpp"
#include "vexo-webrtc/sctp_association.hpp"

namespace zanur::webrtc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The runtime the drivers run on, on a thread of its own.
struct Runtime {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::jthread thread{[this] { io.run(); }};
    ~Runtime() {
        work.reset();
        io.stop();
    }
};

// The next driver event, or nothing after `limit`.
std::optional<DriverEvent> next_event(DriverHandle& h, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (auto e = h.events().try_recv()) return std::move(e).value();
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

std::uint8_t frame_byte(std::uint32_t id, std::size_t i) { return static_cast<std::uint8_t>((id * 31 + i * 7) & 255); }

// Datagrams the kernel dropped because the receive buffer of the UDP socket bound to `port`
// was full (the last column of /proc/net/udp).
std::uint64_t udp_drops(std::uint16_t port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);
    std::uint64_t drops = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, column;
        fields >> slot >> local;
        std::vector<std::string> rest;
        while (fields >> column) rest.push_back(column);
        const auto colon = local.find(':');
        if (colon == std::string::npos || rest.empty()) continue;
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) drops += std::stoull(rest.back());
    }
    return drops;
}

// The port of our host candidate in an answer.
std::uint16_t answer_port(const std::string& sdp) {
    const auto at = sdp.find(" typ host");
    if (at == std::string::npos) return 0;
    const auto space = sdp.rfind(' ', at - 1);
    return static_cast<std::uint16_t>(std::stoul(sdp.substr(space + 1, at - space - 1)));
}

struct Attempt {
    std::optional<DriverHandle> handle;
    std::string why;
    std::uint16_t local_port = 0;
};

// Asks the page for a new connection and answers its offer; `tamper` may change the offer first.
Attempt start_attempt(test::BrowserPeer& browser, Runtime& rt, DriverOptions options,
                      const std::function<void(std::string&)>& tamper = {}) {
    Attempt a;
    browser.order(R"({"op":"open","wait":12000})");
    auto offer = browser.take_offer(60s);
    if (!offer) {
        a.why = "no offer from the page";
        return a;
    }
    if (tamper) tamper(*offer);
    a.handle.emplace(spawn_driver(rt.io.get_executor(), {boost::asio::ip::address_v4::loopback()}, std::nullopt,
                                  *offer, std::move(options)));
    auto answer = next_event(*a.handle, 10s);
    if (!answer || !std::holds_alternative<DriverAnswer>(*answer)) {
        a.why = "no answer from the driver";
        return a;
    }
    a.local_port = answer_port(std::get<DriverAnswer>(*answer).sdp);
    browser.give_answer(std::get<DriverAnswer>(*answer).sdp);
    return a;
}

DriverOptions quick_consent() {
    DriverOptions o;
    o.ice.consent_interval = 500ms;
    o.ice.consent_timeout = 3s;
    return o;
}

TEST(ChromiumPeer, AnswersTheBrowserCarriesBothChannelsAndEndsWithTheRightReasons) {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    test::BrowserPeer browser;
    ASSERT_TRUE(browser.started());
    Runtime rt;

    // 1. The browser's offer, our answer, both channels open.
    auto attempt = start_attempt(browser, rt, {});
    ASSERT_TRUE(attempt.handle) << attempt.why;
    DriverHandle& h = *attempt.handle;
    // Queued before the channels open: sent in order once they are; the one over 4,096 bytes never.
    h.queue_small(Bytes(4096, 0x21));
    h.queue_small(Bytes(4097, 0x22));
    h.queue_small(Bytes(7, 0x23));
    auto connected = next_event(h, 20s);
    ASSERT_TRUE(connected.has_value());
    ASSERT_TRUE(std::holds_alternative<DriverConnected>(*connected))
        << "event " << connected->index() << (std::holds_alternative<DriverClosed>(*connected)
                                                  ? " reason " + std::to_string(int(std::get<DriverClosed>(*connected).reason))
                                                  : "");
    auto opened = browser.take_event(30s);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->at("ok").as_bool()) << boost::json::serialize(*opened);

    browser.order(R"({"op":"inbox","count":2,"wait":5000})");
    auto inbox = browser.take_event(30s);
    ASSERT_TRUE(inbox);
    EXPECT_EQ(boost::json::serialize(inbox->at("sizes")), "[4096,7]");
    EXPECT_EQ(boost::json::serialize(inbox->at("first")), "[33,35]");

    // 2. 1,000 echoes on "rt": everything the page sends comes back, in order.
    browser.order(R"({"op":"echo","count":1000,"size":200})");
    std::optional<boost::json::object> echo_report;
    const auto echo_until = Clock::now() + 60s;
    while (!echo_report && Clock::now() < echo_until) {
        if (auto e = h.events().try_recv()) {
            if (auto* m = std::get_if<DriverRtMessage>(&e.value())) h.queue_small(std::move(m->data));
            continue;
        }
        echo_report = browser.take_event(0s);
        if (!echo_report) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(echo_report);
    EXPECT_EQ(echo_report->at("received").as_int64(), 1000);
    EXPECT_EQ(echo_report->at("inOrder").as_int64(), 1000);

    // 3. 1,000 frames of 100 KB in pieces on "video", each after its timing record.
    constexpr std::size_t frame_size = 100 * 1024;
    browser.order(R"({"op":"frames","count":1000,"size":102400,"wait":120000})");
    auto ready = browser.take_event(30s);
    ASSERT_TRUE(ready);
    const std::uint16_t browser_port = std::get<DriverConnected>(*connected).remote.port();
    const std::uint64_t our_drops = udp_drops(attempt.local_port), browser_drops = udp_drops(browser_port);
    const std::uint64_t timeouts = sctp_retransmission_timeouts();
    const auto sending = Clock::now();
    for (std::uint32_t id = 0; id < 1000; ++id) {
        Bytes frame(frame_size);
        for (std::size_t i = 0; i < frame_size; ++i) frame[i] = frame_byte(id, i);
        auto pieces = split_pieces(id, frame);
        ASSERT_TRUE(pieces);
        pieces->insert(pieces->begin(), encode_record13(id, id * 1000));
        // Keep a few frames ahead of the channel, as the session's send path does.
        while (h.queued_bytes() > 4 * frame_size && Clock::now() - sending < 150s) std::this_thread::sleep_for(1ms);
        h.queue_pieces(std::move(*pieces));
    }
    auto frames = browser.take_event(180s);
    const double seconds = std::chrono::duration<double>(Clock::now() - sending).count();
    ASSERT_TRUE(frames);
    // "video" never retransmits: a frame with a lost piece is gone, by design. Every frame that
    // arrives whole must be byte for byte what was sent; on loopback most arrive (about 95% on an
    // idle machine, fewer when the browser competes for a loaded one).
    const auto complete = frames->at("complete").as_int64();
    EXPECT_EQ(frames->at("intact").as_int64(), complete);
    EXPECT_GE(complete, 700);
    EXPECT_GE(frames->at("timing").as_int64(), 700);
    std::printf("[ figures  ] %lld of 1,000 frames of 100 KB whole over the data channel in %.2f s (%.1f MB/s)\n",
                static_cast<long long>(complete), seconds, complete * double(frame_size) / seconds / 1e6);
    // Which end loses datagrams: our socket (acknowledgements in) or the browser's (data in).
    std::printf("[ figures  ] UDP datagrams dropped for a full receive buffer: ours %llu, the browser's %llu; "
                "SCTP retransmission timeouts %llu\n",
                static_cast<unsigned long long>(udp_drops(attempt.local_port) - our_drops),
                static_cast<unsigned long long>(udp_drops(browser_port) - browser_drops),
                static_cast<unsigned long long>(sctp_retransmission_timeouts() - timeouts));

    // 4. The page closes "rt": the attempt ends as "lost".
    browser.order(R"({"op":"close-rt"})");
    std::optional<DriverEvent> end;
    while ((end = next_event(h, 15s)) && !std::holds_alternative<DriverClosed>(*end)) {
    }
    ASSERT_TRUE(end);
    EXPECT_EQ(std::get<DriverClosed>(*end).reason, CloseReason::Lost);
    ASSERT_TRUE(browser.take_event(10s));  // closed-rt
    browser.order(R"({"op":"close-pc"})");
    ASSERT_TRUE(browser.take_event(10s));

    // 5. An offer whose fingerprint is not the browser's certificate's: "dtls".
    auto forged = start_attempt(browser, rt, {}, [](std::string& offer) {
        const auto at = offer.find("a=fingerprint:sha-256 ");
        ASSERT_NE(at, std::string::npos);
        char& first = offer[at + 22];
        first = first == 'A' ? 'B' : 'A';
    });
    ASSERT_TRUE(forged.handle) << forged.why;
    std::optional<DriverEvent> forged_end;
    while ((forged_end = next_event(*forged.handle, 15s)) && !std::holds_alternative<DriverClosed>(*forged_end)) {
        EXPECT_FALSE(std::holds_alternative<DriverConnected>(*forged_end)) << "never connected";
    }
    ASSERT_TRUE(forged_end);
    EXPECT_EQ(std::get<DriverClosed>(*forged_end).reason, CloseReason::Dtls);
    auto refused = browser.take_event(30s);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->at("ok").as_bool());
    browser.order(R"({"op":"close-pc"})");
    ASSERT_TRUE(browser.take_event(10s));

    // 6. The browser falls silent after connecting: consent runs out and the attempt ends as "ice".
    auto quiet = start_attempt(browser, rt, quick_consent());
    ASSERT_TRUE(quiet.handle) << quiet.why;
    auto quiet_connected = next_event(*quiet.handle, 20s);
    ASSERT_TRUE(quiet_connected && std::holds_alternative<DriverConnected>(*quiet_connected));
    ASSERT_TRUE(browser.take_event(30s));
    browser.freeze();
    const auto frozen = Clock::now();
    std::optional<DriverEvent> quiet_end;
    while ((quiet_end = next_event(*quiet.handle, 20s)) && !std::holds_alternative<DriverClosed>(*quiet_end)) {
    }
    browser.thaw();
    ASSERT_TRUE(quiet_end);
    EXPECT_EQ(std::get<DriverClosed>(*quiet_end).reason, CloseReason::Ice);
    EXPECT_GE(Clock::now() - frozen, 2s) << "not before consent had time to run out";

    browser.order(R"({"op":"done"})");
    browser.take_event(10s);
}

}  // namespace
}  // namespace zanur::webrtc

namespace zanur::webrtc {
namespace {

// The in-band figure to set beside the data channel's: the same 1,000 frames of 100 KB, each
// behind a 4-byte length, through one loopback TCP connection, read back and checked.
TEST(InBandFigure, SameFramesOverLoopbackTcp) {
    constexpr std::size_t frame_size = 100 * 1024;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int reader = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(reader, 0);

    const auto start = Clock::now();
    std::jthread sender([&] {
        Bytes frame(4 + frame_size);
        for (std::uint32_t id = 0; id < 1000; ++id) {
            frame[0] = 0;
            frame[1] = static_cast<std::uint8_t>(frame_size >> 16);
            frame[2] = static_cast<std::uint8_t>(frame_size >> 8);
            frame[3] = static_cast<std::uint8_t>(frame_size);
            for (std::size_t i = 0; i < frame_size; ++i) frame[4 + i] = frame_byte(id, i);
            std::size_t at = 0;
            while (at < frame.size()) {
                const auto n = ::send(writer, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                if (n <= 0) return;
                at += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(writer, SHUT_WR);
    });
    auto read_exactly = [&](std::uint8_t* out, std::size_t count) {
        std::size_t at = 0;
        while (at < count) {
            const auto n = ::recv(reader, out + at, count - at, 0);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    };
    int intact = 0;
    Bytes body(frame_size);
    for (std::uint32_t id = 0; id < 1000; ++id) {
        std::uint8_t head[4];
        if (!read_exactly(head, 4) || !read_exactly(body.data(), frame_size)) break;
        bool ok = (std::size_t(head[1]) << 16 | std::size_t(head[2]) << 8 | head[3]) == frame_size;
        for (std::size_t i = 0; i < frame_size && ok; ++i) ok = body[i] == frame_byte(id, i);
        intact += ok;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    ::close(reader);
    ::close(writer);
    ::close(listener);
    EXPECT_EQ(intact, 1000);
    std::printf("[ figures  ] 1,000 frames of 100 KB in-band over loopback TCP in %.2f s (%.1f MB/s)\n", seconds,
                1000.0 * frame_size / seconds / 1e6);
}

}  // namespace
}  // namespace zanur::webrtc
