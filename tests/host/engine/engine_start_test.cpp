// The engine start over the simulated desktop: start-up events in order, the named threads,
// the stop on command 36, and the start failures that must leave nothing running.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "common/thread_name.hpp"
#include "host/engine_fixture.hpp"
#include "vexo/channel/identity.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// As the system shows them: "zanur-text-focus" is cut to 15 bytes.
const std::vector<std::string> engine_threads{"zanur-capture", "zanur-cursor", "zanur-text-focu"};

int engine_thread_count() {
    const auto names = test::thread_names();
    int n = 0;
    for (const auto& t : engine_threads)
        if (auto it = names.find(t); it != names.end()) n += it->second;
    return n;
}

Result<host::engine::Started, host::engine::EngineStartError> start(Runtime& rt, host::context::EngineConfig config,
                                                        host::engine::HostPlatform platform) {
    return test::await_on(rt, [&]() { return host::engine::run(std::move(config), std::move(platform), rt); }, 20s);
}

std::shared_ptr<const vexo::channel::HostIdentity> identity() {
    OsRandom random;
    auto id = vexo::channel::generate_host_identity(random);
    return std::make_shared<const vexo::channel::HostIdentity>(std::move(id).value());
}

TEST(EngineStart, EventsThreadsAndStopOnCommand36) {
    Runtime rt;
    auto config = test::fast_config();
    config.identity = identity();
    const std::string fingerprint = config.identity->fingerprint;
    auto started = start(rt, std::move(config), test::sim_platform());
    ASSERT_TRUE(started) << started.error().text;
    auto& handle = started->handle;
    ASSERT_TRUE(handle.direct_port);
    // The QUIC endpoint takes the TCP listener's port number.
    ASSERT_TRUE(started->quic_port);
    EXPECT_EQ(*started->quic_port, *handle.direct_port);

    // Start-up events, in order: identity, password, address record, permission flags.
    auto e0 = test::next_event(rt, handle.events);
    ASSERT_TRUE(e0);
    ASSERT_TRUE(std::holds_alternative<host::core::event::StartupIdentity>(*e0));
    const auto& identity_event = std::get<host::core::event::StartupIdentity>(*e0);
    EXPECT_EQ(identity_event.session_code.size(), 9u);
    EXPECT_NE(identity_event.session_code[0], '0');
    EXPECT_EQ(identity_event.fingerprint, fingerprint);

    auto e1 = test::next_event(rt, handle.events);
    ASSERT_TRUE(e1);
    ASSERT_TRUE(std::holds_alternative<host::core::event::PasswordChanged>(*e1));
    EXPECT_EQ(std::get<host::core::event::PasswordChanged>(*e1).password.view().size(), 8u);

    auto e2 = test::next_event(rt, handle.events);
    ASSERT_TRUE(e2);
    ASSERT_TRUE(std::holds_alternative<host::core::event::DirectAccess>(*e2));
    const auto& direct = std::get<host::core::event::DirectAccess>(*e2);
    EXPECT_EQ(direct.addresses, std::vector<std::string>{"127.0.0.1:" + std::to_string(*handle.direct_port)});
    EXPECT_EQ(direct.web_served, 0);
    EXPECT_EQ(direct.listener_state, access::ListenerState::Listening);

    auto e3 = test::next_event(rt, handle.events);
    ASSERT_TRUE(e3);
    ASSERT_TRUE(std::holds_alternative<host::core::event::LocalFlagsChanged>(*e3));
    EXPECT_TRUE(std::get<host::core::event::LocalFlagsChanged>(*e3).screen_capture);

    // The named threads run: the two runtime threads and the engine's workers.
    auto names = test::thread_names();
    EXPECT_EQ(names["zanur-host"], 2);
    for (const auto& t : engine_threads) EXPECT_EQ(names[t], 1) << t;

    // A session frame on the direct port reaches a peer session: an empty frame is refused
    // (refusal frame, code 7) and the connection closed.
    asio::io_context ctx;
    auto client = test::connect_to(ctx, *handle.direct_port);
    const std::uint8_t empty_frame[4] = {0, 0, 0, 0};
    asio::write(client, asio::buffer(empty_frame));
    std::uint8_t refusal[6] = {};
    asio::read(client, asio::buffer(refusal));
    EXPECT_EQ(std::vector<std::uint8_t>(refusal, refusal + 6), (std::vector<std::uint8_t>{0, 0, 0, 2, 0x7F, 7}));
    EXPECT_TRUE(test::sees_close(client));

    ASSERT_TRUE(host::core::send_command(handle.commands, host::core::command::Shutdown{}));
    ASSERT_TRUE(handle.task.wait_for(5s));
    auto last = test::next_event(rt, handle.events);
    ASSERT_TRUE(last);
    EXPECT_TRUE(std::holds_alternative<host::core::event::EngineStopped>(*last));

    // Only the runtime's threads are left.
    EXPECT_EQ(engine_thread_count(), 0);
    EXPECT_EQ(test::thread_names()["zanur-host"], 2);
    // The inbox is closed for the rendezvous side once the engine has stopped.
    host::net::IncomingConnection late;
    EXPECT_FALSE(host::net::offer_connection(handle.inbox, std::move(late)));
}

TEST(EngineStart, DroppingTheCommandSenderStopsTheEngine) {
    Runtime rt;
    auto started = start(rt, test::fast_config(), test::sim_platform());
    ASSERT_TRUE(started);
    { auto gone = std::move(started->handle.commands); }
    EXPECT_TRUE(started->handle.task.wait_for(5s));
    EXPECT_EQ(engine_thread_count(), 0);
}

TEST(EngineStart, ZeroIterationsFailBeforeAnythingStarts) {
    Runtime rt;
    auto config = test::fast_config();
    config.pbkdf2_iterations = 0;
    auto started = start(rt, std::move(config), test::sim_platform());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, host::engine::StartErrorKind::Other);
    EXPECT_EQ(started.error().text, "protocole : itérations PBKDF2 nulles");
    EXPECT_EQ(engine_thread_count(), 0);
}

TEST(EngineStart, HeldPortWithoutFallbackFailsWithKindZero) {
    asio::io_context ctx;
    asio::ip::tcp::acceptor holder(ctx, {asio::ip::address_v4::loopback(), 0});
    auto platform = test::sim_platform();
    auto& listen = std::get<host::net::ListenSettings>(platform.listen);
    listen.port = holder.local_endpoint().port();
    listen.any_port_fallback = false;

    Runtime rt;
    auto started = start(rt, test::fast_config(), std::move(platform));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, host::engine::StartErrorKind::Listener);
    EXPECT_TRUE(started.error().text.ends_with("(os error 98)")) << started.error().text;
    EXPECT_EQ(engine_thread_count(), 0);
}

TEST(EngineStart, FeedReachesTheInboxAndLeavesNoPort) {
    auto [feed_tx, feed_rx] = mpsc<host::net::IncomingConnection>::unbounded();
    auto platform = test::sim_platform();
    platform.listen = host::engine::FeedConfig{std::move(feed_rx)};

    // A command loop that collects what the inbox delivers, then stops like the stand-in.
    auto [seen_tx, seen_rx] = mpsc<std::string>::unbounded();
    host::engine::CommandLoop loop = [seen = std::move(seen_tx)](host::engine::CommandLoopParts parts) mutable
        -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            auto c = co_await parts.inbox.recv();
            if (!c) break;
            (void)seen.try_send(c->label);
        }
        host::engine::shutdown(parts.state, std::chrono::steady_clock::now());
    };

    Runtime rt;
    auto started = test::await_on(rt, [&]() {
        return host::engine::run(test::fast_config(), std::move(platform), rt, std::move(loop));
    }, 20s);
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->handle.direct_port);
    EXPECT_FALSE(started->quic_port);

    for (int i = 0; i < 3; ++i) {
        host::net::IncomingConnection c;
        c.label = "peer" + std::to_string(i);
        ASSERT_TRUE(feed_tx.try_send(std::move(c)));
    }
    ASSERT_TRUE(started->handle.task.wait_for(5s));
    std::vector<std::string> labels;
    while (auto l = seen_rx.try_recv()) labels.push_back(*l);
    EXPECT_EQ(labels, (std::vector<std::string>{"peer0", "peer1", "peer2"}));

    // Without a listener the address record is empty and says so.
    auto e0 = test::next_event(rt, started->handle.events);
    auto e1 = test::next_event(rt, started->handle.events);
    auto e2 = test::next_event(rt, started->handle.events);
    ASSERT_TRUE(e2);
    const auto& direct = std::get<host::core::event::DirectAccess>(*e2);
    EXPECT_TRUE(direct.addresses.empty());
    EXPECT_EQ(direct.web_served, 0);
    EXPECT_EQ(direct.listener_state, access::ListenerState::Absent);
}

TEST(EngineStart, RestrictedUseStartsNoTextFocusWatcher) {
    Runtime rt;
    auto config = test::fast_config();
    config.no_files_mode = true;
    auto started = start(rt, std::move(config), test::sim_platform());
    ASSERT_TRUE(started);
    auto names = test::thread_names();
    EXPECT_EQ(names.count("zanur-text-focu"), 0u);
    EXPECT_EQ(names.count("zanur-cursor"), 0u);  // restricted use also turns the cursor off
    EXPECT_EQ(names["zanur-capture"], 1);
    ASSERT_TRUE(host::core::send_command(started->handle.commands, host::core::command::Shutdown{}));
    EXPECT_TRUE(started->handle.task.wait_for(5s));
}

}  // namespace
}  // namespace zanur
