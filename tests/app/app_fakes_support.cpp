#include "app_fakes.hpp"

namespace zanur::test {

std::vector<host::core::EngineCommand> FakeEngine::drain() {
    std::vector<host::core::EngineCommand> out;
    while (auto c = commands.try_recv()) out.push_back(std::move(c.value()));
    return out;
}

std::vector<std::uint8_t> FakeEngine::drain_tags() {
    std::vector<std::uint8_t> out;
    for (const auto& c : drain()) out.push_back(host::core::tag(c));
    return out;
}

app::EngineLauncher FakeLauncher::launcher() {
    return [this](host::context::EngineConfig config) -> std::optional<app::LaunchedEngine> {
        configs.push_back(std::move(config));
        if (fail) return std::nullopt;
        auto [cmd_tx, cmd_rx] = mpsc<host::core::EngineCommand>::unbounded();
        auto [ev_tx, ev_rx] = mpsc<host::core::HostEvent>::unbounded();
        auto [in_tx, in_rx] = mpsc<host::net::IncomingConnection>::bounded(host::net::inbox_capacity);
        auto weak = in_tx.downgrade();
        engines.push_back(FakeEngine{std::move(cmd_rx), std::move(ev_tx), std::move(in_rx), std::move(in_tx)});
        return app::LaunchedEngine{nullptr,
                                   host::engine::EngineHandle{std::move(cmd_tx), std::move(ev_rx), {}, std::move(weak), {}}};
    };
}

app::AppEnvironment FakeWorld::environment() {
    app::AppEnvironment e;
    e.launch_engine = launcher.launcher();
    if (rendezvous)
        e.start_rendezvous = [this](Runtime*, settings::StoreHandle,
                                    std::shared_ptr<app::ConnectionHandler>) -> std::shared_ptr<app::RendezvousService> {
            ++rendezvous_starts;
            return rendezvous;
        };
    e.checks.is_local_system = [this] { return local_system; };
    e.clock = clock;
    e.steady_now = [this] { return steady; };
    e.random = std::make_shared<OsRandom>();
    e.env = [this] { return env; };
    e.open_url = [this](const std::string& u) { opened_urls.push_back(u); };
    e.screen_permission = [this] { return screen_permission; };
    e.diagnostics = [this](std::string_view l) { diagnostics.emplace_back(l); };
    e.language = language;
    e.limits = app::StopLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                               std::chrono::milliseconds(300)};
    return e;
}

std::unique_ptr<app::App> new_app(FakeWorld& world, settings::StoreHandle store,
                                  std::optional<app::ConsoleOverride> console) {
    if (!store) store = std::make_shared<settings::MemorySettingsStore>();
    return app::app_new(std::move(store), std::move(console), world.environment());
}

}  // namespace zanur::test
