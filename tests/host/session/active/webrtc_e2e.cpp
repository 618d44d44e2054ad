// A session's video over a WebRTC data channel, end to end: the independent Python controller
// asks for H.264 video, relays a headless Chromium page's offer to the host as code-34
// signalling and the host's answer back, and says "use" once the page's channels are open.
// The frames then reach the page over the data channel (it acknowledges them there) and not
// the session link; when the page closes its connection the host says "close", the frames
// come in-band again from a key frame, and the session goes on. One browser for the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "host/video/system_encoders.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace json = boost::json;

asio::awaitable<void> accept_every_request(host::core::EventReceiver events, host::core::CommandSender commands) {
    for (;;) {
        auto e = co_await events.recv();
        if (!e) co_return;
        if (std::holds_alternative<host::core::event::AccessRequest>(*e)) {
            (void)host::core::send_command(commands, host::core::command::Accept{access::PermissionSet::all()});
        } else if (auto* early = std::get_if<host::core::event::AcceptTooEarly>(&*e)) {
            asio::steady_timer timer(co_await asio::this_coro::executor, early->remaining);
            co_await timer.async_wait(asio::use_awaitable);
            (void)host::core::send_command(commands, host::core::command::Accept{access::PermissionSet::all()});
        }
    }
}

// A window that keeps moving, so that the encoder always has a new picture.
class MovingWindow {
public:
    explicit MovingWindow(const std::string& display) : window_(display, 100, 100, 240, 160) {
        std::vector<std::uint8_t> pixels(240 * 160 * 4);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t((i * 7) ^ (i >> 9));
        window_.paint(pixels);
        mover_ = std::jthread([this](std::stop_token stop) {
            for (int step = 0; !stop.stop_requested(); ++step) {
                window_.move(100 + (step * 37) % 600, 100 + (step * 23) % 300);
                std::this_thread::sleep_for(40ms);
            }
        });
    }

private:
    xtest::TestWindow window_;
    std::jthread mover_;
};

std::size_t count_signals(const json::array& signals, std::string_view kind) {
    std::size_t n = 0;
    for (const auto& s : signals) n += s.at("t").as_string() == kind;
    return n;
}

TEST(WebRtcE2e, FramesGoOverTheDataChannelAndBackInBandWhenThePageCloses) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    xtest::Xvfb server(960, 540);
    ASSERT_TRUE(server.ok());
    MovingWindow window(server.display());

    Runtime rt;
    auto config = test::fast_config();
    config.probe_encoders = true;
    config.access.require_approval = true;
    config.access.accept_delay = 0ms;
    config.image_start_delay = 60s;  // nothing before the controller's choice of video
    config.inactivity_timeout = 30s;  // the controller reads only the session link
    // Candidates on loopback, where the browser of this machine reaches them.
    config.webrtc_addresses = {0x7F000001};
    auto platform = test::x11_platform(server.display());
    platform.encoders = host::video::system_encoders();
    auto started = test::start_engine(rt, std::move(config), std::move(platform));
    const std::string password = test::first_password(rt, started.handle.events);
    asio::co_spawn(rt.context(), accept_every_request(std::move(started.handle.events), started.handle.commands),
                   asio::detached);

    const auto args = test::controller_command(*started.handle.direct_port, password,
                                               {"--name", "Tech", "--timeout", "20", "--webrtc", "--watch", "40",
                                                "--webrtc-frames", "60", "--codecs", "h264-420", "--goodbye"});
    const std::string text = xtest::run_program(args, 120s);
    (void)host::engine::api::shutdown(std::move(started.handle), 5s);
    boost::system::error_code ec;
    const json::value parsed = json::parse(text, ec);
    ASSERT_FALSE(ec) << text;
    const json::object& report = parsed.as_object();
    ASSERT_EQ(report.at("outcome").as_string(), "accepted") << text;
    ASSERT_FALSE(report.contains("error")) << text;
    const json::object& rtc = report.at("webrtc").as_object();
    const json::array& signals = rtc.at("signals").as_array();

    // The host answered once, said "done", and the page's channels opened.
    EXPECT_EQ(count_signals(signals, "answer"), 1u) << text;
    EXPECT_EQ(count_signals(signals, "done"), 1u) << text;
    ASSERT_TRUE(rtc.contains("page_open") && rtc.at("page_open").at("ok").as_bool()) << text;
    ASSERT_TRUE(rtc.contains("use_sent")) << text;

    // Whole frames over the channel, starting from a key frame, each one checked by the page.
    const json::object& page = rtc.at("page").as_object();
    EXPECT_GE(page.at("frames").to_number<int>(), 30) << text;
    EXPECT_TRUE(page.at("firstKey").as_bool()) << text;
    EXPECT_EQ(page.at("broken").to_number<int>(), 0) << text;
    EXPECT_GT(page.at("answers").to_number<int>(), 0) << "probes on the channel are answered there: " << text;
    const json::object& in_band = rtc.at("in_band").as_object();
    // In-band frames after "use" are only those the host had queued before it: older frame ids
    // than any the channel carried.
    for (const auto& id : in_band.at("during_use_ids").as_array())
        EXPECT_LT(id.to_number<std::int64_t>(), page.at("lowestId").to_number<std::int64_t>()) << text;

    // The page closed: the host gave the attempt up with "close" and the frames came back in-band,
    // from a key frame, in the same session.
    ASSERT_TRUE(rtc.contains("page_closed")) << text;
    EXPECT_EQ(count_signals(signals, "close"), 1u) << text;
    EXPECT_EQ(count_signals(signals, "fail"), 0u) << text;
    // Frames queued in-band before "use" may still come; the frames made after the give-up
    // start from a key frame.
    const auto last_on_channel = page.at("highestId").to_number<std::int64_t>();
    std::vector<bool> keys_after;
    for (const auto& f : in_band.at("after_close").as_array())
        if (f.at("id").to_number<std::int64_t>() > last_on_channel) keys_after.push_back(f.at("key").as_bool());
    ASSERT_GE(keys_after.size(), 5u) << text;
    EXPECT_TRUE(keys_after.front()) << text;
    // The session went on until the controller's goodbye, after which the host closed it.
    EXPECT_EQ(report.at("ended").as_string(), "closed") << text;
}

}  // namespace
}  // namespace zanur
