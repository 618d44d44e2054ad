#include "logic/display_mode/display_mode_guard.hpp"

#include "common/saturating.hpp"

namespace zanur::display_mode {

std::string fmt_mode(const ModeSetting& m) {
    return std::to_string(m.width) + "x" + std::to_string(m.height) + "@" + std::to_string(m.hz);
}

DisplayModeGuard::DisplayModeGuard(std::chrono::milliseconds delay, std::shared_ptr<DisplayModeInterface> d,
                                   ClockHandle c)
    : revert_delay(delay), display(std::move(d)), clock(std::move(c)) {}

std::uint8_t apply_mode(DisplayModeGuard& g, const ModeSetting& requested) {
    if (g.previous) return apply_busy;
    auto current = g.display->current_mode();
    if (!current) return apply_failed;
    if (current.value() == requested) return apply_already_set;
    if (!g.display->set_mode(requested)) return apply_failed;
    if (!g.original) g.original = current.value();
    g.previous = current.value();
    g.armed = true;
    g.revert_at = sat_add(g.clock->now_ms(), g.revert_delay.count());
    return apply_changed;
}

std::uint8_t revert_if_due(DisplayModeGuard& g) {
    if (!g.armed || g.clock->now_ms() < g.revert_at) return revert_nothing_due;
    g.armed = false;
    auto previous = std::exchange(g.previous, std::nullopt);
    if (!previous) return revert_nothing_due;
    return g.display->set_mode(*previous) ? revert_done : revert_failed;
}

bool restore_original(DisplayModeGuard& g) {
    g.armed = false;
    g.previous.reset();
    if (!g.original) return true;
    if (!g.display->set_mode(*g.original)) return false;
    g.original.reset();
    return true;
}

void keep_current(DisplayModeGuard& g) {
    g.armed = false;
    g.previous.reset();
}

}  // namespace zanur::display_mode
