// On a private X server, the independent Python controller drives a real session: its pointer
// and keys reach a test window, its clipboard text lands on the X clipboard (read back with
// xclip), text copied on the host reaches it, and pointer moves made from outside (xdotool)
// come back as a cursor stream of at most one state per 16 ms.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "platform/backend.hpp"
#include "fixtures/x_server.hpp"  // last: the X11 headers define None

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// An engine on the X display whose attach decisions are always yes.
struct Host {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::string password;

    explicit Host(const std::string& display) {
        host::engine::CommandLoop loop = [](host::engine::CommandLoopParts parts) -> asio::awaitable<void> {
            auto handlers = host::engine::default_handlers();
            handlers.peer_record = [](host::engine::EngineState& s, host::core::PeerToEngine r, host::engine::Instant now) {
                if (auto* a = std::get_if<host::core::peer_record::Attach>(&r)) {
                    // The local user grants every right (the engine's access effects publish
                    // this once they are in place).
                    s.publishers.access_view.send(host::context::AccessView{access::PermissionSet::all(), false, false});
                    (void)a->request.reply.send(host::core::attach_accepted);
                    return;
                }
                if (std::holds_alternative<host::core::peer_record::CursorRequested>(r) && s.workers.cursor_poller) {
                    // Follow the cursor as a stream (the engine's record handling does this
                    // once it merges the sessions' cursor requests).
                    (void)s.workers.cursor_poller->requests.send(host::workers::CursorRequest{host::workers::CursorRequest::Kind::Follow, false});
                    return;
                }
                host::engine::handle_peer_record(s, std::move(r), now);
            };
            co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
        };
        auto config = test::fast_config();
        config.inactivity_timeout = 20s;
        started.emplace(test::start_engine(rt, std::move(config),
                                           test::x11_platform(display, {.cursor = true, .clipboard = true}),
                                           std::move(loop)));
        password = test::first_password(rt, started->handle.events);
    }
    ~Host() {
        if (started) host::engine::api::shutdown(std::move(started->handle), 3s);
    }

    std::vector<std::string> controller(std::vector<std::string> extra) const {
        auto argv = test::controller_command(*started->handle.direct_port, password, {"--timeout", "10"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
};

std::string send(int code, const std::string& body) { return std::to_string(code) + ":" + body; }

std::string pointer(const char* action, double x, double y, int button = 0) {
    return send(18, std::string("{\"t\":\"ptr\",\"k\":\"") + action + "\",\"x\":" + std::to_string(x) +
                        ",\"y\":" + std::to_string(y) + ",\"b\":" + std::to_string(button) + ",\"s\":0}");
}

std::string key(char c, bool down) {
    return send(18, "{\"t\":\"key\",\"id\":" + std::to_string(int(c)) + ",\"down\":" + (down ? "true" : "false") + "}");
}

std::string hex_text(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(ControllerInputOnX, PointerKeysClipboardAndCursorStream) {
    xtest::Xvfb x(800, 600);
    ASSERT_TRUE(x.ok());
    xtest::TestWindow window(x.display(), 0, 0, 800, 600);
    window.focus();
    Host host(x.display());

    std::vector<std::string> args{"--send", send(20, "{\"cursor\":true}"), "--send", send(19, "from the controller"),
                                  "--send", pointer("move", 0.25, 0.5), "--send", pointer("down", 0.25, 0.5),
                                  "--send", pointer("up", 0.25, 0.5)};
    for (char c : std::string("hi")) {
        args.push_back("--send");
        args.push_back(key(c, true));
        args.push_back("--send");
        args.push_back(key(c, false));
    }
    // The collection ends when the host's copied text arrives, which the test makes last, so a
    // slow machine lengthens it instead of cutting off what the test still has to do.
    const std::string copied = "copied on the host";
    const std::vector<std::string> tail{"--collect", "15", "--collect-until", "19:" + hex_text(copied), "--goodbye"};
    args.insert(args.end(), tail.begin(), tail.end());
    auto argv = host.controller(args);
    auto run = std::async(std::launch::async, [argv] { return xtest::run_tool("", argv); });

    // The click and the keys reach the window, at the place the controller pointed to.
    ASSERT_TRUE(window.wait_for([](const std::vector<xtest::RecordedEvent>& events) {
        std::string typed;
        bool clicked = false;
        for (const auto& e : events) {
            if (e.type == ButtonPress && e.button == 1 && e.x == 200 && e.y == 300) clicked = true;
            if (e.type == KeyPress) typed += e.text;
        }
        return clicked && typed == "hi";
    }, 8000ms)) << "events: " << window.events().size();

    // The controller's clipboard text is on the X clipboard.
    std::string pasted;
    for (int i = 0; i < 50 && pasted != "from the controller"; ++i) {
        pasted = xtest::run_tool(x.display(), {"/usr/bin/xclip", "-o", "-selection", "clipboard"});
        if (pasted != "from the controller") std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(pasted, "from the controller");

    // Pointer moves come back as cursor states; then text copied on the host reaches the controller.
    for (int i = 0; i < 40; ++i)
        xtest::run_tool(x.display(), {"/usr/bin/xdotool", "mousemove", std::to_string(300 + i * 5), "200"});
    xtest::run_tool(x.display(), {"/bin/sh", "-c", "printf '%s' '" + copied + "' | xclip -i -selection clipboard >/dev/null 2>&1"});

    const std::string out = run.get();
    auto report = boost::json::parse(out).as_object();
    ASSERT_EQ(report.at("outcome").as_string(), "accepted") << out;
    const auto& collected = report.at("collected").as_object();
    ASSERT_TRUE(collected.contains("19")) << out;
    bool got_copied = false;
    for (const auto& b : collected.at("19").at("bodies_hex").as_array())
        if (b.as_string() == hex_text(copied)) got_copied = true;
    EXPECT_TRUE(got_copied) << out;
    // The host never sends the controller's own text back.
    for (const auto& b : collected.at("19").at("bodies_hex").as_array())
        EXPECT_NE(b.as_string(), hex_text("from the controller"));

    ASSERT_TRUE(collected.contains("28")) << out;
    const auto states = collected.at("28").at("count").as_int64();
    EXPECT_GE(states, 2) << out;
    // At most one state per 16 ms over the whole collection, whatever the moves' pace.
    const double seconds = report.at("collect_seconds").to_number<double>();
    EXPECT_LE(states, std::int64_t(seconds / 0.016) + 2) << out;
}

}  // namespace
}  // namespace zanur
