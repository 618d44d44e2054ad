// Colour: red, green, blue and alpha in 0..1, the form every kit style and canvas program uses.
#pragma once

#include <cstdint>

namespace zanur::ui::canvas {

struct Colour {
    float r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Colour&) const = default;
};

// An opaque colour from a 0xRRGGBB value (each 8-bit channel divided by 255).
constexpr Colour rgb(std::uint32_t hex) {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
            static_cast<float>(hex & 0xff) / 255.0f, 1.0f};
}

// The same colour with its alpha replaced (not multiplied).
constexpr Colour with_alpha(Colour c, float alpha) {
    c.a = alpha;
    return c;
}

inline constexpr Colour white{1, 1, 1, 1};
inline constexpr Colour black{0, 0, 0, 1};

}  // namespace zanur::ui::canvas
