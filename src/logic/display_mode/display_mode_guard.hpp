// Provisional display-mode changes: a changed mode is put back after a delay unless kept,
// and the screen's first mode is restored when the session ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace zanur::display_mode {

// What the guard sets and puts back: a size and a whole refresh rate, not one of the modes a
// screen lists (zanur::display::DisplayMode).
struct ModeSetting {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t hz = 0;
    bool operator==(const ModeSetting&) const = default;
};

// "1920x1080@60".
std::string fmt_mode(const ModeSetting& m);

// What the guard needs of the screen.
class DisplayModeInterface {
public:
    virtual ~DisplayModeInterface() = default;
    virtual Result<ModeSetting, std::string> current_mode() = 0;
    virtual Result<void, std::string> set_mode(const ModeSetting& m) = 0;
};

struct DisplayModeGuard {
    DisplayModeGuard(std::chrono::milliseconds revert_delay, std::shared_ptr<DisplayModeInterface> display,
                     ClockHandle clock);

    bool armed = false;
    std::int64_t revert_at = 0;
    std::optional<ModeSetting> original;
    std::optional<ModeSetting> previous;
    std::chrono::milliseconds revert_delay;
    std::shared_ptr<DisplayModeInterface> display;
    ClockHandle clock;
};

inline constexpr std::uint8_t apply_changed = 0;
inline constexpr std::uint8_t apply_failed = 1;
inline constexpr std::uint8_t apply_busy = 2;
inline constexpr std::uint8_t apply_already_set = 3;
std::uint8_t apply_mode(DisplayModeGuard& g, const ModeSetting& requested);

inline constexpr std::uint8_t revert_nothing_due = 0;
inline constexpr std::uint8_t revert_done = 1;
inline constexpr std::uint8_t revert_failed = 2;
std::uint8_t revert_if_due(DisplayModeGuard& g);

bool restore_original(DisplayModeGuard& g);
void keep_current(DisplayModeGuard& g);

}  // namespace zanur::display_mode
