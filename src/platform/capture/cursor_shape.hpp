// Pointer shapes: RGBA pixels from the system's mask and colour bitmaps, the 128-pixel cap,
// and the content hash that identifies a shape.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zanur::capture {

// The bitmaps of a pointer as the system hands them over, as 32-bit pixels (4 bytes each).
struct RawCursorShape {
    std::uint32_t hot_x = 0, hot_y = 0;
    std::uint32_t width = 0;
    std::uint32_t mask_height = 0;      // twice the height for a monochrome pointer (AND over XOR)
    std::vector<std::uint8_t> mask;     // width·mask_height·4 bytes; first byte ≥ 0x80 = set
    std::vector<std::uint8_t> color;    // BGRA width·height·4 bytes; empty for a monochrome pointer
};

struct PointerShape {
    std::vector<std::uint8_t> rgba;
    double scale = 1.0;
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::uint8_t kind = 0;
};

inline constexpr std::uint32_t MAX_CURSOR_SIDE = 128;

// Nothing when the bitmaps are missing, too large (over 256) or incomplete.
std::optional<PointerShape> build_cursor_shape(const RawCursorShape& raw, std::int32_t system_cursor_width,
                                              std::uint8_t kind);

// 32-bit FNV-1a over the sizes, hot spot, scale·256 and pixels, with the kind mixed in; never 0.
std::uint32_t cursor_shape_id(std::uint32_t width, std::uint32_t height, std::uint32_t hot_x, std::uint32_t hot_y,
                              double scale, const std::vector<std::uint8_t>& rgba, std::uint8_t kind);

}  // namespace zanur::capture
