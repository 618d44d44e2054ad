// Builders shared by the interface tests: states at a given instant and the effects' shapes.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/reducer.hpp"

namespace zanur::test::ui_fixture {

using namespace zanur::ui;
using namespace std::chrono_literals;

inline const Instant t0 = Instant{} + 1000s;

inline UiState fresh() { return new_ui_state(2, settings::ThemeMode::System, t0, 2); }

inline Effects tick(UiState& s, std::chrono::nanoseconds after_t0) { return apply_event(s, msg::Tick{t0 + after_t0}); }

inline Effects backend(UiState& s, BackendUpdate u) { return apply_event(s, msg::Backend{std::move(u)}); }

inline app::fx::IncomingRequest request(std::chrono::milliseconds delay) {
    app::fx::IncomingRequest r;
    r.declared_name = "Alice";
    r.declared_id = "123 456 789";
    r.verification_words = {"a", "b", "c", "d", "e", "f"};
    r.safety_delay = delay;
    return r;
}

inline UiState in_session() {
    UiState s = fresh();
    backend(s, app::fx::SessionStarted{"Alice", access::PermissionSet{}, "c1", "Alice"});
    return s;
}

inline app::fx::ChatMessage chat(std::string id, bool from_host, chat::Status status = chat::Status::Sent) {
    app::fx::ChatMessage m;
    m.message.id = std::move(id);
    m.message.text = "hello";
    m.message.status = status;
    m.from_host = from_host;
    return m;
}

// The effects' kinds, in order.
inline std::vector<std::size_t> kinds(const Effects& effects) {
    std::vector<std::size_t> out;
    for (const auto& e : effects) out.push_back(e.index());
    return out;
}

// The AppCommand kinds the effects carry, in order.
inline std::vector<std::size_t> commands(const Effects& effects) {
    std::vector<std::size_t> out;
    for (const auto& e : effects)
        if (auto* a = std::get_if<effect::App>(&e)) out.push_back(a->command.index());
    return out;
}

// The one command of type C among the effects.
template <class C>
C only_command(const Effects& effects) {
    std::vector<C> found;
    for (const auto& e : effects)
        if (auto* a = std::get_if<effect::App>(&e))
            if (auto* c = std::get_if<C>(&a->command)) found.push_back(*c);
    if (found.size() != 1) throw std::runtime_error("expected exactly one command of the kind");
    return found.front();
}

constexpr std::size_t kind_app = 0, kind_clipboard = 1, kind_drag = 2, kind_focus = 5, kind_setup = 6,
                      kind_exit = 7, kind_install = 8, kind_cancel_download = 9, kind_restart = 10;

}  // namespace zanur::test::ui_fixture
