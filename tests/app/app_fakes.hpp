// Test doubles for the application object: an engine made of bare channels that the test
// drives from the other end, a rendezvous service whose snapshot the test sets, and a
// settable clock.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/app.hpp"

namespace zanur::test {

// The far ends of one engine start.
struct FakeEngine {
    mpsc<host::core::EngineCommand>::Receiver commands;
    std::optional<mpsc<host::core::HostEvent>::Sender> events;
    mpsc<host::net::IncomingConnection>::Receiver inbox;
    std::optional<mpsc<host::net::IncomingConnection>::Sender> inbox_keeper;

    void emit(host::core::HostEvent e) { host::core::emit_event(*events, std::move(e)); }
    // Every command queued so far.
    std::vector<host::core::EngineCommand> drain();
    std::vector<std::uint8_t> drain_tags();
};

struct FakeLauncher {
    std::vector<host::context::EngineConfig> configs;
    std::deque<FakeEngine> engines;
    bool fail = false;
    app::EngineLauncher launcher();
};

class FakeRendezvous final : public app::RendezvousService {
public:
    void request_session_code() override { ++code_requests; }
    void revoke_session_code() override { ++code_revokes; }
    void reconnect_now() override { ++reconnects; }
    app::ServiceSnapshot snapshot() const override {
        std::lock_guard g(mutex);
        return current;
    }
    void shutdown(std::chrono::milliseconds limit) override { shutdown_limit = limit; }
    void set(app::ServiceSnapshot s) {
        std::lock_guard g(mutex);
        current = std::move(s);
    }

    int code_requests = 0, code_revokes = 0, reconnects = 0;
    std::optional<std::chrono::milliseconds> shutdown_limit;

private:
    mutable std::mutex mutex;
    app::ServiceSnapshot current;
};

class FixedClock final : public Clock {
public:
    std::int64_t now_ms() const override { return now.load(); }
    std::atomic<std::int64_t> now{1'700'000'000'000};
};

// An environment over the fakes: no real engine, no display, nothing written outside.
struct FakeWorld {
    FakeLauncher launcher;
    std::shared_ptr<FakeRendezvous> rendezvous;  // set to start one with the backend
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>();
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    bool local_system = false;
    app::BackendEnv env;
    std::vector<std::string> opened_urls;
    std::vector<std::string> diagnostics;
    app::ConsoleLanguage language = app::ConsoleLanguage::French;
    std::uint8_t screen_permission = 0;
    int rendezvous_starts = 0;

    app::AppEnvironment environment();
};

// The effects of type T among `effects`, in order.
template <class T>
std::vector<T> only(const std::vector<app::UiEffect>& effects) {
    std::vector<T> out;
    for (const auto& e : effects)
        if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    return out;
}

// The kind of each effect, in order.
inline std::vector<std::uint8_t> kinds(const std::vector<app::UiEffect>& effects) {
    std::vector<std::uint8_t> out;
    for (const auto& e : effects) out.push_back(app::kind(e));
    return out;
}

std::unique_ptr<app::App> new_app(FakeWorld& world, settings::StoreHandle store = nullptr,
                                  std::optional<app::ConsoleOverride> console = std::nullopt);

}  // namespace zanur::test
