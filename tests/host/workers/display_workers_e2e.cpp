// Over loopback TCP, the independent Python controller asks a real engine for the privacy
// screen, virtual screens and another display mode, and reads the answers, the capabilities
// and the lists the host announces: on the simulated platform (where every worker runs) and on
// a private Xorg server whose RandR really switches modes (checked with xrandr) and where the
// shield and the virtual screens are refused.
#include <gtest/gtest.h>

#include <future>

#include "fixtures/child_process.hpp"
#include "host/engine_fixture.hpp"
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/scratch_dir_support.hpp"
#include "platform/xorg_dummy_support.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;

// An engine whose attach decisions are always yes, with every right granted.
struct WorkersHost {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::string password;

    explicit WorkersHost(host::engine::HostPlatform platform) {
        auto config = test::fast_config();
        config.inactivity_timeout = 20s;
        started.emplace(test::start_engine(rt, std::move(config), std::move(platform), test::accepting_loop()));
        password = test::first_password(rt, started->handle.events);
    }
    ~WorkersHost() {
        if (started) host::engine::api::shutdown(std::move(started->handle), 5s);
    }
    std::vector<std::string> controller(std::vector<std::string> extra) const {
        auto argv = test::controller_command(*started->handle.direct_port, password, {"--timeout", "10"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
};

std::string control_message(const std::string& json) { return "20:" + json; }

// The bodies the controller collected with `code`, as text.
std::vector<std::string> collected_bodies(const std::string& report, int code) {
    std::vector<std::string> out;
    const std::string key = "\"" + std::to_string(code) + "\": {\"bodies_hex\": [";
    auto at = report.find(key);
    if (at == std::string::npos) return out;
    at += key.size();
    const auto end = report.find(']', at);
    while (at < end) {
        const auto open = report.find('"', at);
        if (open == std::string::npos || open > end) break;
        const auto close = report.find('"', open + 1);
        std::string text;
        for (auto i = open + 1; i + 1 < close; i += 2) text += static_cast<char>(std::stoi(report.substr(i, 2), nullptr, 16));
        out.push_back(text);
        at = close + 1;
    }
    return out;
}

bool holds_part(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

TEST(DisplayWorkersOverTcp, SimulatedPlatformServesPrivacyAndVirtualScreens) {
    ptest::ScratchDir data;
    ptest::use_data_home(data.path());
    auto platform = test::sim_platform();
    auto backend = sim::open_sim_backend();
    platform.privacy_shield = backend->new_privacy_shield({});
    platform.virtual_display = backend->new_virtual_display();
    WorkersHost host(std::move(platform));

    const std::string out = xtest::run_tool(
        "", host.controller({"--send", control_message(R"({"privacy":{"on":true,"message":"Réparation"}})"), "--send",
                             control_message(R"({"vdisplay":{"op":"add","width":1280,"height":720,"refresh":60}})"), "--send",
                             control_message(R"({"vdisplay":{"op":"add","width":100,"height":720}})"), "--send",
                             control_message(R"({"display":{"width":1280,"height":720}})"), "--collect", "4",
                             "--goodbye"}));
    ASSERT_NE(out.find("\"outcome\": \"accepted\""), std::string::npos) << out;
    const auto description = collected_bodies(out, 16);
    ASSERT_EQ(description.size(), 1u) << out;
    EXPECT_TRUE(holds_part(description, "\"host-privacy\"")) << description[0];
    EXPECT_TRUE(holds_part(description, "\"virtual-display\"")) << description[0];
    EXPECT_FALSE(holds_part(description, "\"display-mode\"")) << description[0];

    const auto replies = collected_bodies(out, 20);
    EXPECT_TRUE(holds_part(replies, R"({"privacy":{)")) << out;
    EXPECT_TRUE(holds_part(replies, R"("ok":true,"on":true)")) << out;
    // The host had no screen: the session's start added one by itself, then the controller's.
    EXPECT_TRUE(holds_part(replies, R"("auto":true)")) << out;
    EXPECT_TRUE(holds_part(replies, R"({"vdisplay":{"ok":true,"op":"add","id":2,)")) << out;
    EXPECT_TRUE(holds_part(replies, R"({"vdisplay":{"ok":false,"op":"add","error":"invalid")")) << out;
    EXPECT_TRUE(holds_part(replies, R"({"display":{"ok":false,"error":"unsupported"}})")) << out;
}

TEST(DisplayWorkersOverTcp, XorgModeChangesForTheSessionAndComesBackAfterIt) {
    ptest::XorgDummy server;
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir data;
    ptest::use_data_home(data.path());
    ASSERT_EQ(ptest::xrandr_current(server.display()).size, "1920x1080");
    auto platform = test::x11_platform(server.display());
    platform::BackendOptions options;
    options.display = server.display();
    auto backend = platform::open_backend(options);
    ASSERT_TRUE(backend.ok());
    platform.display_modes = backend.value()->new_display_mode();
    platform.privacy_shield = backend.value()->new_privacy_shield({});
    platform.virtual_display = backend.value()->new_virtual_display();
    WorkersHost host(std::move(platform));

    auto session = std::async(std::launch::async, [&] {
        return xtest::run_tool("", host.controller({"--send", control_message(R"({"display":{"width":1280,"height":720,"match":"fit"}})"),
                                                    "--send", control_message(R"({"privacy":{"on":true}})"), "--send",
                                                    control_message(R"({"vdisplay":{"op":"add","width":1280,"height":720}})"),
                                                    "--collect", "5", "--goodbye"}));
    });
    // While the session runs, the screen is in the controller's mode.
    EXPECT_TRUE(test::eventually([&] { return ptest::xrandr_current(server.display()).size == "1280x720"; }, 15s));
    const std::string out = session.get();
    ASSERT_NE(out.find("\"outcome\": \"accepted\""), std::string::npos) << out;
    const auto description = collected_bodies(out, 16);
    ASSERT_EQ(description.size(), 1u) << out;
    EXPECT_TRUE(holds_part(description, "\"display-mode\"")) << description[0];
    EXPECT_TRUE(holds_part(description, "\"host-privacy\"")) << description[0];
    EXPECT_FALSE(holds_part(description, "\"virtual-display\"")) << description[0];
    const auto replies = collected_bodies(out, 20);
    EXPECT_TRUE(holds_part(replies, R"({"display":{"ok":true,"screen":0,"width":1280,"height":720}})")) << out;
    // X11 cannot keep the shield out of the capture, and has no virtual display driver.
    EXPECT_TRUE(holds_part(replies, R"({"privacy":{"ok":false,"on":false,"error":"failed"}})")) << out;
    EXPECT_TRUE(holds_part(replies, R"({"vdisplay":{"ok":false,"op":"add","error":"unsupported")")) << out;
    // The session has ended: the mode it found is back.
    EXPECT_TRUE(test::eventually([&] { return ptest::xrandr_current(server.display()).size == "1920x1080"; }, 15s));
}

}  // namespace
}  // namespace zanur
