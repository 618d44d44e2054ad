// Input (code 18) and overlay (codes 21 to 23) messages from the controller, decoded into
// one InputEvent. Input is strict (a Protocol error); overlay messages are lenient (nothing).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "vexo/messages/control.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::messages {

enum class PointerAction : std::uint8_t { Move = 0, Down = 1, Up = 2 };
enum class DrawTool : std::uint8_t { Arrow = 0, Circle = 1, Highlight = 2 };

// Positions are fractions of the screen's width and height, 0 to 1.
struct PointerInput {
    PointerAction action;
    std::uint8_t button;   // 0..7
    std::uint8_t screen;   // 0..15
    double x, y;
    friend bool operator==(const PointerInput&, const PointerInput&) = default;
};
struct ScrollInput {
    double dx, dy;
    friend bool operator==(const ScrollInput&, const ScrollInput&) = default;
};
struct KeyInput {
    bool down;
    std::uint64_t key;   // below 2^40
    friend bool operator==(const KeyInput&, const KeyInput&) = default;
};
struct SpecialInput {
    SpecialKey key;
    friend bool operator==(const SpecialInput&, const SpecialInput&) = default;
};
struct RemotePointer {
    std::uint8_t screen;
    bool visible;
    double x, y;   // 0 when not visible
    friend bool operator==(const RemotePointer&, const RemotePointer&) = default;
};
struct DrawShape {
    std::uint8_t screen;
    DrawTool tool;
    double x1, y1, x2, y2;
    friend bool operator==(const DrawShape&, const DrawShape&) = default;
};
struct DrawClear {
    friend bool operator==(const DrawClear&, const DrawClear&) = default;
};
struct LocalBlock {
    bool block;
    bool black;
    friend bool operator==(const LocalBlock&, const LocalBlock&) = default;
};

// Alternatives in tag order 0..7.
using InputEvent =
    std::variant<PointerInput, ScrollInput, KeyInput, SpecialInput, RemotePointer, DrawShape, DrawClear, LocalBlock>;

inline constexpr std::size_t overlay_max_payload = 256;
inline constexpr std::uint64_t key_code_limit = std::uint64_t{1} << 40;
inline constexpr double scroll_limit = 100000.0;

// Code 18: a pointer, scroll, key or special event, or a Protocol error.
Result<InputEvent, VexoError> decode_input(std::span<const std::uint8_t> payload);
// Codes 21, 22, 23: a remote pointer, drawing or local block event; nothing when unusable.
std::optional<InputEvent> decode_overlay_input(std::uint8_t code, std::span<const std::uint8_t> payload);

// A number of any kind from 0 to 1 (negative zero counts as 0).
std::optional<double> is_unit_interval(const boost::json::value* v);
// A non-negative integer below 16 (0.0 is not an integer).
std::optional<std::uint8_t> screen_index(const boost::json::value* v);

}  // namespace zanur::vexo::messages
