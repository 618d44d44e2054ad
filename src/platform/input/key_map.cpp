#include "platform/input/key_map.hpp"

#include <array>

namespace zanur::input {

namespace {

struct NamedEntry {
    std::string_view name;
    std::uint64_t id;
    std::uint16_t vk;
};

constexpr std::uint64_t key(std::uint64_t plane, std::uint64_t code) { return (plane << 32) | code; }

constexpr std::array<NamedEntry, 57> named = {{
    {"enter", key(1, 0xD), 0x0D},
    {"numpadEnter", key(2, 0x20D), 0x0D},
    {"numpad0", key(2, 0x230), 0x60},
    {"numpad1", key(2, 0x231), 0x61},
    {"numpad2", key(2, 0x232), 0x62},
    {"numpad3", key(2, 0x233), 0x63},
    {"numpad4", key(2, 0x234), 0x64},
    {"numpad5", key(2, 0x235), 0x65},
    {"numpad6", key(2, 0x236), 0x66},
    {"numpad7", key(2, 0x237), 0x67},
    {"numpad8", key(2, 0x238), 0x68},
    {"numpad9", key(2, 0x239), 0x69},
    {"numpadMultiply", key(2, 0x22A), 0x6A},
    {"numpadAdd", key(2, 0x22B), 0x6B},
    {"numpadSubtract", key(2, 0x22D), 0x6D},
    {"numpadDecimal", key(2, 0x22E), 0x6E},
    {"numpadDivide", key(2, 0x22F), 0x6F},
    {"numLock", key(1, 0x10A), 0x90},
    {"tab", key(1, 0x9), 0x09},
    {"space", key(0, 0x20), 0x20},
    {"backspace", key(1, 0x8), 0x08},
    {"escape", key(1, 0x1B), 0x1B},
    {"delete", key(1, 0x7F), 0x2E},
    {"insert", key(1, 0x407), 0x2D},
    {"home", key(1, 0x306), 0x24},
    {"end", key(1, 0x305), 0x23},
    {"pageUp", key(1, 0x308), 0x21},
    {"pageDown", key(1, 0x307), 0x22},
    {"arrowLeft", key(1, 0x302), 0x25},
    {"arrowUp", key(1, 0x304), 0x26},
    {"arrowRight", key(1, 0x303), 0x27},
    {"arrowDown", key(1, 0x301), 0x28},
    {"capsLock", key(1, 0x104), 0x14},
    {"shiftLeft", key(2, 0x102), 0xA0},
    {"shiftRight", key(2, 0x103), 0xA1},
    {"controlLeft", key(2, 0x100), 0xA2},
    {"controlRight", key(2, 0x101), 0xA3},
    {"altLeft", key(2, 0x104), 0xA4},
    {"altRight", key(2, 0x105), 0xA5},
    {"metaLeft", key(2, 0x106), 0x5B},
    {"metaRight", key(2, 0x107), 0x5C},
    {"shift", key(2, 0x1F2), 0xA0},
    {"control", key(2, 0x1F0), 0xA2},
    {"alt", key(2, 0x1F4), 0xA4},
    {"meta", key(2, 0x1F6), 0x5B},
    {"f1", key(1, 0x801), 0x70},
    {"f2", key(1, 0x802), 0x71},
    {"f3", key(1, 0x803), 0x72},
    {"f4", key(1, 0x804), 0x73},
    {"f5", key(1, 0x805), 0x74},
    {"f6", key(1, 0x806), 0x75},
    {"f7", key(1, 0x807), 0x76},
    {"f8", key(1, 0x808), 0x77},
    {"f9", key(1, 0x809), 0x78},
    {"f10", key(1, 0x80A), 0x79},
    {"f11", key(1, 0x80B), 0x7A},
    {"f12", key(1, 0x80C), 0x7B},
}};

}  // namespace

std::optional<std::uint16_t> named_key_vk(std::uint64_t id) {
    for (const NamedEntry& e : named)
        if (e.id == id) return e.vk;
    return std::nullopt;
}

std::optional<std::uint64_t> key_id_for_name(std::string_view name) {
    for (const NamedEntry& e : named)
        if (e.name == name) return e.id;
    return std::nullopt;
}

KeyId classify_key_id(std::uint64_t id) {
    if (const auto vk = named_key_vk(id)) return NamedKey{*vk};
    if (id >= 32 && id <= 0x10FFFF && id != 127 && !(id >= 0xD800 && id <= 0xDFFF))
        return CharacterKey{static_cast<char32_t>(id)};
    return IgnoredKey{};
}

bool is_extended_key(std::uint16_t vk) {
    switch (vk) {
        case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x28:
        case 0x2D: case 0x2E: case 0x5B: case 0x5C: case 0x6F: case 0x90: case 0xA3: case 0xA5:
            return true;
        default:
            return false;
    }
}

bool is_command_modifier(std::uint16_t vk) {
    switch (vk) {
        case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: case VK_MENU: case VK_LMENU: case VK_RMENU:
        case VK_LWIN: case VK_RWIN:
            return true;
        default:
            return false;
    }
}

}  // namespace zanur::input
