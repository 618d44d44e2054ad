// Over loopback TCP, the independent Python controller goes through the whole active phase of a
// real session: the description first, a probe answered, its goodbye or its silence ending the
// session with the right record for the engine.
#include <gtest/gtest.h>

#include <future>

#include "fixtures/child_process.hpp"
#include "host/engine/command_loop.hpp"
#include "host/engine_fixture.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// An engine whose attach decisions are always yes; the end records of the sessions are copied
// to `ends`.
struct Host {
    Runtime rt;
    std::optional<host::engine::Started> started;
    std::optional<mpsc<host::core::peer_record::ConnectionEnded>::Receiver> ends;
    std::string password;

    explicit Host(host::context::EngineConfig config) {
        auto [end_tx, end_rx] = mpsc<host::core::peer_record::ConnectionEnded>::unbounded();
        ends.emplace(std::move(end_rx));
        host::engine::CommandLoop loop = [end_tx](host::engine::CommandLoopParts parts) mutable -> asio::awaitable<void> {
            auto handlers = host::engine::default_handlers();
            handlers.peer_record = [end_tx](host::engine::EngineState& s, host::core::PeerToEngine r, host::engine::Instant now) mutable {
                if (auto* a = std::get_if<host::core::peer_record::Attach>(&r)) {
                    (void)a->request.reply.send(host::core::attach_accepted);
                    return;
                }
                if (auto* e = std::get_if<host::core::peer_record::ConnectionEnded>(&r)) (void)end_tx.try_send(*e);
                host::engine::handle_peer_record(s, std::move(r), now);
            };
            co_await host::engine::run_command_loop(std::move(parts), std::move(handlers));
        };
        started.emplace(test::start_engine(rt, std::move(config), test::sim_platform(), std::move(loop)));
        password = test::first_password(rt, started->handle.events);
    }
    ~Host() {
        if (started) host::engine::api::shutdown(std::move(started->handle), 3s);
    }

    std::string controller(std::vector<std::string> extra) {
        auto argv = test::controller_command(*started->handle.direct_port, password, {"--timeout", "10"});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return xtest::run_tool("", argv);
    }

    // The end record the active session posts (from the active phase).
    std::optional<host::core::peer_record::ConnectionEnded> active_end() {
        for (;;) {
            auto e = test::await_on(rt, [&]() -> asio::awaitable<std::optional<host::core::peer_record::ConnectionEnded>> {
                co_return co_await ends->recv();
            });
            if (!e || e->origin == host::core::peer_record::EndOrigin::ActiveEnded) return e;
        }
    }
};

TEST(ActivePhaseOverTcp, DescriptionProbeAndGoodbye) {
    Host host(test::fast_config());
    const std::string out = host.controller({"--receive", "1", "--send", "32:abcdefgh", "--expect", "33", "--goodbye"});
    EXPECT_NE(out.find("\"outcome\": \"accepted\""), std::string::npos) << out;
    // The description is the first message after the authentication reply.
    EXPECT_NE(out.find("\"echoes\": [{\"body\": \"{\\\"encoder\\\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"code\": 16}]"), std::string::npos) << out;
    EXPECT_NE(out.find("link-report"), std::string::npos) << out;
    // Without frame timing asked for, the probe comes back as it was sent.
    EXPECT_NE(out.find("\"expected\": {\"body_hex\": \"6162636465666768\", \"code\": 33"), std::string::npos) << out;
    EXPECT_NE(out.find("\"ended\""), std::string::npos) << out;
    auto end = host.active_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, host::core::SessionEndReason::ClosedByController);
}

// A controller with nothing more to do leaves as controllers do, with a goodbye, and the session
// ends as closed by the controller; only one told to act as if cut leaves without it.
TEST(ActivePhaseOverTcp, TheControllerLeavesWithAGoodbyeUnlessCut) {
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, true},
        {{"--receive", "1"}, true},
        {{"--no-goodbye"}, false},  // lost, or an I/O error when the host's bytes were left unread
    };
    for (const auto& [extra, goodbye] : cases) {
        Host host(test::fast_config());
        const std::string out = host.controller(extra);
        EXPECT_NE(out.find("\"outcome\": \"accepted\""), std::string::npos) << out;
        EXPECT_EQ(out.find("\"error\""), std::string::npos) << out;
        auto end = host.active_end();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->reason == host::core::SessionEndReason::ClosedByController, goodbye) << out;
    }
}

TEST(ActivePhaseOverTcp, SilentControllerGetsGoodbyeThree) {
    auto config = test::fast_config();
    config.inactivity_timeout = 500ms;
    Host host(std::move(config));
    const std::string out = host.controller({"--expect", "48"});
    EXPECT_NE(out.find("\"expected\": {\"body_hex\": \"03\", \"code\": 48"), std::string::npos) << out;
    auto end = host.active_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, host::core::SessionEndReason::Inactivity);
}

TEST(ActivePhaseOverTcp, UnlistedCodeEndsTheSessionAsAProtocolError) {
    Host host(test::fast_config());
    const std::string out = host.controller({"--receive", "1", "--send", "40:"});
    EXPECT_NE(out.find("\"ended\""), std::string::npos) << out;
    auto end = host.active_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->reason, host::core::SessionEndReason::ProtocolOrIo);
}

}  // namespace
}  // namespace zanur
