// The cursor source's logic over a CursorSystem each backend supplies: the pointer's monitor
// and clamped position, and a cache of the current shape keyed by the system's handle and
// pointer size.
#pragma once

#include "platform/capture/cursor_shape.hpp"
#include "platform/capture/cursor_source.hpp"
#include "platform/display/screens.hpp"

#include <memory>
#include <optional>

namespace zanur::capture {

struct CursorInfo {
    bool showing = false;
    std::uint64_t handle = 0;  // 0: no pointer
    std::int32_t x = 0, y = 0;
};

class CursorSystem {
public:
    virtual ~CursorSystem() = default;
    virtual std::optional<CursorInfo> cursor_info() = 0;
    virtual std::vector<display::MonitorRecord> monitors() = 0;  // primary first
    virtual std::int32_t system_cursor_width() = 0;
    virtual std::optional<RawCursorShape> cursor_bitmaps(std::uint64_t handle) = 0;
    // The standard pointer kind of a handle (arrow 1, I-beam 2, hand 3 … help 13), else 0.
    virtual std::uint8_t standard_kind(std::uint64_t handle) = 0;
};

// The monitor a point is on: the first containing it, else the nearest, else index 0.
std::size_t monitor_for_point(const std::vector<display::MonitorRecord>& monitors, std::int32_t x, std::int32_t y);

std::unique_ptr<CursorSource> new_cursor_tracker(std::shared_ptr<CursorSystem> system);

}  // namespace zanur::capture
