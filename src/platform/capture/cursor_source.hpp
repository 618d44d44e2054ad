// CursorSource: where the local pointer is, on which monitor, whether it shows, and its shape
// (sent once per shape, identified afterwards by a content hash).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zanur::capture {

struct CursorState {
    std::optional<std::vector<std::uint8_t>> shape;  // RGBA, only when the caller lacks this shape
    double scale = 1.0;
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::uint8_t kind = 0;
    std::size_t screen = 0;
    double x = 0, y = 0;  // relative to the monitor's top-left corner
    std::uint32_t monitor_w = 0, monitor_h = 0;
    std::uint32_t current_id = 0;  // the id the caller now holds; 0 when hidden or shapeless
    bool visible = false;
};

class CursorSource {
public:
    virtual ~CursorSource() = default;
    // `known_id` is the current_id the caller received last (0 at first).
    virtual std::optional<CursorState> current_cursor(std::uint32_t known_id) = 0;
};

}  // namespace zanur::capture
