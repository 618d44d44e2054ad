// The controller's key ids: named keys (plane × 2^32 + code) and Unicode characters, and
// the virtual keys they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace zanur::input {

// Virtual keys the injector itself refers to.
inline constexpr std::uint16_t VK_SHIFT = 0x10;
inline constexpr std::uint16_t VK_CONTROL = 0x11;
inline constexpr std::uint16_t VK_MENU = 0x12;
inline constexpr std::uint16_t VK_CAPITAL = 0x14;
inline constexpr std::uint16_t VK_ESCAPE = 0x1B;
inline constexpr std::uint16_t VK_LWIN = 0x5B;
inline constexpr std::uint16_t VK_RWIN = 0x5C;
inline constexpr std::uint16_t VK_LSHIFT = 0xA0;
inline constexpr std::uint16_t VK_RSHIFT = 0xA1;
inline constexpr std::uint16_t VK_LCONTROL = 0xA2;
inline constexpr std::uint16_t VK_RCONTROL = 0xA3;
inline constexpr std::uint16_t VK_LMENU = 0xA4;
inline constexpr std::uint16_t VK_RMENU = 0xA5;

struct NamedKey {
    std::uint16_t vk;
};
struct CharacterKey {
    char32_t code_point;
};
struct IgnoredKey {};

using KeyId = std::variant<NamedKey, CharacterKey, IgnoredKey>;

// Named keys first (0x20 is both space and a character: it is the named key).
KeyId classify_key_id(std::uint64_t id);

// The named key's virtual key, if `id` is one of the named keys.
std::optional<std::uint16_t> named_key_vk(std::uint64_t id);

// The key id of a controller key name ("enter", "f5", "numpad0" ...), if it has one.
std::optional<std::uint64_t> key_id_for_name(std::string_view name);

// The 16 keys whose records carry the extended-key flag.
bool is_extended_key(std::uint16_t vk);

// Ctrl, Alt and Win keys (either side or generic): while one is held, keys go through as shortcuts.
bool is_command_modifier(std::uint16_t vk);

}  // namespace zanur::input
