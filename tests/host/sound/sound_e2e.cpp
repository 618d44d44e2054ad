// Sound through a private PulseAudio server with a null sink and the independent Python
// controller over loopback TCP: a tone played on the sink reaches the controller as system-sound
// messages, and speech the controller sends as Opus comes out of the sink as opusdec decodes it,
// with every fifth packet dropped too. The delays are printed for the issue.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"
#include "host/sound/devices.hpp"
#include "platform/pulse/sound.hpp"
#include "platform/pulse_server_support.hpp"
#include "platform/scratch_dir_support.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace json = boost::json;

// An engine with the PulseAudio server's sound whose attach decisions are always yes.
struct SoundHost {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::string password;

    SoundHost() {
        host::engine::CommandLoop loop = [](host::engine::CommandLoopParts parts) -> asio::awaitable<void> {
            auto handlers = host::engine::default_handlers();
            handlers.peer_record = [](host::engine::EngineState& s, host::core::PeerToEngine r, host::engine::Instant now) {
                if (auto* a = std::get_if<host::core::peer_record::Attach>(&r)) {
                    (void)a->request.reply.send(host::core::attach_accepted);
                    return;
                }
                host::engine::handle_peer_record(s, std::move(r), now);
            };
            co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
        };
        auto platform = test::sim_platform();
        platform.sound = host::sound::sound_devices([] { return pulse::start_sound_capture(); },
                                                    [] { return pulse::start_audio_output(); });
        started.emplace(test::start_engine(rt, test::fast_config(), std::move(platform), std::move(loop)));
        password = test::first_password(rt, started->handle.events);
    }
    ~SoundHost() {
        if (started) host::engine::api::shutdown(std::move(started->handle), 3s);
    }

    json::object controller(const std::string& dir, std::vector<std::string> command) {
        std::vector<std::string> argv{"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/peers/sound_controller.py",
                                      "--connect", "127.0.0.1:" + std::to_string(*started->handle.direct_port),
                                      "--password", password, "--dir", dir, "--sink", ptest::PulseServer::SINK};
        argv.insert(argv.end(), command.begin(), command.end());
        const std::string out = xtest::run_program(argv, 60s);
        std::error_code ec;
        auto value = json::parse(out, ec);
        if (ec || !value.is_object()) {
            ADD_FAILURE() << "controller said: " << out;
            return {};
        }
        return value.as_object();
    }
};

bool has(const json::object& report, std::string_view capability) {
    const auto* caps = report.if_contains("capabilities");
    if (!caps || !caps->is_array()) return false;
    for (const auto& c : caps->as_array())
        if (c.is_string() && c.as_string() == capability) return true;
    return false;
}

double number(const json::object& report, std::string_view key) {
    const auto* v = report.if_contains(key);
    return v && v->is_number() ? v->to_number<double>() : -1;
}

TEST(SoundOverTcp, ToneOnTheSinkReachesTheControllerAsSystemSound) {
    ptest::PulseServer server;
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir dir;
    SoundHost host;
    const auto r = host.controller(dir.path().string(), {"listen", "--hz", "440", "--seconds", "1.5"});
    ASSERT_FALSE(r.contains("error")) << json::serialize(r);
    EXPECT_TRUE(has(r, "frame-audio")) << json::serialize(r);
    EXPECT_GT(number(r, "messages"), 10);
    EXPECT_TRUE(r.at("sequences_in_order").as_bool());
    EXPECT_TRUE(r.at("stamps_never_decrease").as_bool());
    EXPECT_TRUE(r.at("channels_equal").as_bool());
    EXPECT_NEAR(number(r, "peak_hz"), 440, 5) << json::serialize(r);
    EXPECT_NEAR(number(r, "loud_seconds"), 1.5, 0.1) << json::serialize(r);
    std::printf("system sound: tone start to first loud message at the controller %.0f ms\n", number(r, "delay_ms"));
}

TEST(SoundOverTcp, ControllerSpeechComesOutOfTheSinkAsOpusdecDecodesIt) {
    for (const int drop_every : {0, 5}) {
        ptest::PulseServer server;
        ASSERT_TRUE(server.ok());
        ptest::ScratchDir dir;
        SoundHost host;
        std::vector<std::string> command{"speak"};
        if (drop_every) command.insert(command.end(), {"--drop-every", std::to_string(drop_every)});
        const auto r = host.controller(dir.path().string(), command);
        ASSERT_FALSE(r.contains("error")) << json::serialize(r);
        EXPECT_TRUE(has(r, "mic-uplink") && has(r, "mic-opus")) << json::serialize(r);
        const auto& span = r.at("span_ms").as_object();
        // The played length is the sent length, concealed packets included (without them it would
        // be a fifth shorter); the margin allows for a late packet or a stall of the loaded sink.
        EXPECT_NEAR(span.at("recorded").to_number<double>(), span.at("reference").to_number<double>(), 150)
            << "drop every " << drop_every << ": " << json::serialize(r);
        // Without loss the host plays what opusdec decodes; with loss, concealed frames differ.
        EXPECT_GT(number(r, "segment_correlation"), drop_every ? 0.7 : 0.9) << json::serialize(r);
        std::printf("microphone (drop every %d): controller packet to sound at the sink %.0f ms, correlation %.3f "
                    "(whole), %.3f (100 ms pieces)\n",
                    drop_every, number(r, "delay_ms"), number(r, "correlation"), number(r, "segment_correlation"));
    }
}

}  // namespace
}  // namespace zanur
