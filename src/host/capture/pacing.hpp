// When the capture thread runs its next pass: the regular frame interval, a short burst after
// the controller's input, and a credit of at most two frames so bursts cannot outrun the rate.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/screens.hpp"

namespace zanur::host::capture {

using CaptureInstant = std::chrono::steady_clock::time_point;

// Frame interval for a wanted rate: 1 s / max(fps, 1), in whole microseconds.
std::chrono::microseconds capture_interval(std::uint32_t fps);

class CapturePacing {
public:
    explicit CapturePacing(CaptureInstant now, std::uint32_t fps = 30);

    // A fresh start: the next regular frame one interval from now, no burst, full credit.
    void restart(CaptureInstant now);
    // As restart, with the first pass due at once: a (re)started capture has nothing to show yet.
    void restart_now(CaptureInstant now);
    // A new rate; the next regular frame keeps its instant.
    void set_fps(std::uint32_t fps) { interval_ = capture_interval(fps); }
    // Input was injected: capture 8, 16 and 33 ms from now.
    void poke(CaptureInstant now);

    // The earliest instant the next pass may start.
    CaptureInstant deadline() const;
    // Books a pass that started at `pass_start`; `produced` when it yielded at least one frame.
    void after_pass(CaptureInstant pass_start, bool produced);

    std::chrono::microseconds interval() const { return interval_; }
    double credit() const { return credit_; }
    std::optional<CaptureInstant> last_frame_pass() const { return last_frame_pass_; }
    CaptureInstant next_due() const { return next_due_; }

private:
    std::chrono::microseconds interval_;
    CaptureInstant next_due_;
    CaptureInstant last_tick_;
    std::optional<CaptureInstant> last_pass_;
    std::optional<CaptureInstant> last_frame_pass_;
    std::deque<CaptureInstant> burst_;
    double credit_ = 2.0;
};

// A period of failed capture: when it began and when it was last written to the log.
struct CaptureFailure {
    CaptureInstant since;
    CaptureInstant last_report;
};

// The reminder line of a failure that lasts, at most once per 10 s (moves `last_report`).
std::optional<std::string> failure_reminder(CaptureFailure& failure, CaptureInstant now);

// How a fresh screen list differs from the published one.
enum class ScreensChange : std::uint8_t {
    None = 0,      // equal, or the fresh list is empty (nothing to publish)
    Geometry = 1,  // same screens in the same order; position, size, scale or primary changed
    Set = 2,       // a screen appeared, disappeared or was replaced: capture must restart
};
ScreensChange compare_screens(const std::vector<zanur::display::ScreenInfo>& published,
                              const std::vector<zanur::display::ScreenInfo>& fresh);

}  // namespace zanur::host::capture
