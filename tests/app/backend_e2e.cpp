// The application object over the real engine on the simulated desktop: start, what the
// front end sees, the runtime's threads, a direct connection, and the bounded stop.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "app/app.hpp"
#include "app/engine_launcher.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/threads.hpp"
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"

namespace zanur::test {
namespace {

using namespace app;
using namespace std::chrono_literals;

host::engine::HostPlatform sim_platform() {
    auto backend = sim::open_sim_backend();
    auto& b = *backend;
    host::engine::HostPlatform p;
    p.capturer = b.new_capturer();
    p.input = b.new_injector();
    p.permissions = b.new_permission_probe();
    p.cursor_source = b.new_cursor_source();
    p.clock = std::make_shared<SystemClock>();
    p.random = std::make_unique<OsRandom>();
    return p;
}

struct Backend {
    ::zanur::test::TempDir scratch{"zanur-app-e2e"};
    std::filesystem::path home = scratch.path();
    AppEnvironment env;
    Runtime* runtime_seen = nullptr;

    Backend() {
        ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);  // the audit log goes here
        env = system_environment();
        LaunchOptions launch;
        launch.listen.port = 0;
        launch.listen.loopback_only = true;
        launch.platform = sim_platform;
        auto inner = engine_launcher(std::move(launch));
        env.launch_engine = [inner](host::context::EngineConfig c) {
            c.pbkdf2_iterations = 1000;  // a cheap verifier: the start is what is tested
            c.probe_encoders = false;
            return inner(std::move(c));
        };
        env.env = [] { return BackendEnv{}; };
        env.diagnostics = [](std::string_view) {};
        // The built-in rendezvous endpoints are not reachable from a test; the terminal test
        // runs the console against the service double.
        env.start_rendezvous = nullptr;
    }
};

// Pumps until an Identity arrives (bounded); returns every effect seen.
std::vector<UiEffect> pump_until_identity(App& app) {
    std::vector<UiEffect> seen;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        for (auto& e : app.pump()) seen.push_back(std::move(e));
        for (const auto& e : seen)
            if (std::holds_alternative<fx::Identity>(e)) return seen;
        std::this_thread::sleep_for(20ms);
    }
    return seen;
}

TEST(HostBackend, StartsTheEngineServesDirectConnectionsAndStopsCleanly) {
    Backend b;
    auto app = app::app_new(std::make_shared<settings::MemorySettingsStore>(), ConsoleOverride{}, b.env);
    ASSERT_TRUE(app->engine);
    EXPECT_EQ(thread_names()["zanur-host"], 2);

    auto seen = pump_until_identity(*app);
    const fx::Identity* id = nullptr;
    for (const auto& e : seen)
        if (auto* p = std::get_if<fx::Identity>(&e)) id = p;
    ASSERT_TRUE(id);
    EXPECT_EQ(id->id, "--- --- ---");
    EXPECT_FALSE(id->password.empty());
    ASSERT_TRUE(app->direct_address);
    // The identity seed is stored for the next start.
    EXPECT_EQ(app->store->get("vexoIdentitySeed").value_or("").size(), 64u);

    // The direct listener takes connections.
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::socket s(ctx);
    s.connect({boost::asio::ip::address_v4::loopback(), *app->engine->direct_port});
    EXPECT_TRUE(s.is_open());

    const auto before = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    EXPECT_EQ(thread_names()["zanur-host"], 0);
}

TEST(HostBackend, StopGivesUpOnARuntimeThreadStuckInBlockingWork) {
    Backend b;
    b.env.limits = StopLimits{300ms, 300ms, 300ms};
    auto app = app::app_new(std::make_shared<settings::MemorySettingsStore>(), ConsoleOverride{}, b.env);
    ASSERT_TRUE(app->runtime);
    (void)pump_until_identity(*app);

    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> stuck;
    boost::asio::post(app->runtime->context().get_executor(), [released, &stuck] {
        stuck.set_value();
        released.wait();
    });
    stuck.get_future().wait();

    const auto before = std::chrono::steady_clock::now();
    app.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, 2s);  // the engine's and the runtime's limits, not the stuck job
    release.set_value();
}

TEST(HostBackend, RestartsWhenTheExecutionSwitchChanges) {
    Backend b;
    auto store = std::make_shared<settings::MemorySettingsStore>();
    auto app = app::app_new(store, ConsoleOverride{}, b.env);
    (void)pump_until_identity(*app);
    app->update(cmd::SetAllowExec{false});
    ASSERT_TRUE(app->engine);
    EXPECT_EQ(thread_names()["zanur-host"], 2);  // the old runtime is gone, the new one runs
    (void)pump_until_identity(*app);
    EXPECT_TRUE(app->direct_address);
}

}  // namespace
}  // namespace zanur::test
