// The input records the injector sends: one mouse or keyboard event each, laid out byte for
// byte as the 40-byte records of the Windows input queue, tagged as our own input.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace zanur::input {

// Marks every record we inject, so that local input filters let our own input pass.
inline constexpr std::uint32_t OWN_INPUT_TAG = 0x5A4E5552;

inline constexpr std::uint32_t INPUT_MOUSE = 0;
inline constexpr std::uint32_t INPUT_KEYBOARD = 1;

// Mouse flags.
inline constexpr std::uint32_t MOUSEEVENTF_MOVE = 0x0001;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTDOWN = 0x0002;
inline constexpr std::uint32_t MOUSEEVENTF_LEFTUP = 0x0004;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTDOWN = 0x0008;
inline constexpr std::uint32_t MOUSEEVENTF_RIGHTUP = 0x0010;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEDOWN = 0x0020;
inline constexpr std::uint32_t MOUSEEVENTF_MIDDLEUP = 0x0040;
inline constexpr std::uint32_t MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr std::uint32_t MOUSEEVENTF_HWHEEL = 0x1000;
inline constexpr std::uint32_t MOUSEEVENTF_VIRTUALDESK = 0x4000;
inline constexpr std::uint32_t MOUSEEVENTF_ABSOLUTE = 0x8000;

// Keyboard flags.
inline constexpr std::uint32_t KEYEVENTF_EXTENDEDKEY = 0x1;
inline constexpr std::uint32_t KEYEVENTF_KEYUP = 0x2;
inline constexpr std::uint32_t KEYEVENTF_UNICODE = 0x4;

struct InputRecord {
    std::uint32_t type = INPUT_MOUSE;
    // Mouse part.
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    std::uint32_t mouse_data = 0;  // a signed wheel delta where used
    // Keyboard part.
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    // Both.
    std::uint32_t flags = 0;

    static InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
        InputRecord r;
        r.type = INPUT_MOUSE;
        r.dx = dx;
        r.dy = dy;
        r.mouse_data = data;
        r.flags = flags;
        return r;
    }
    static InputRecord keyboard(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
        InputRecord r;
        r.type = INPUT_KEYBOARD;
        r.vk = vk;
        r.scan = scan;
        r.flags = flags;
        return r;
    }
    bool is_mouse() const { return type == INPUT_MOUSE; }
    bool key_up() const { return (flags & KEYEVENTF_KEYUP) != 0; }

    friend bool operator==(const InputRecord&, const InputRecord&) = default;
};

inline constexpr std::size_t RECORD_SIZE = 40;

// The record as the system's input queue takes it (little-endian, time 0, extra info = tag).
std::array<std::uint8_t, RECORD_SIZE> encode_record(const InputRecord& record);

// Several records back to back, in order.
std::vector<std::uint8_t> encode_records(std::span<const InputRecord> records);

}  // namespace zanur::input
