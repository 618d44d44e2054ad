// KeyboardLayout: the host's keyboard layout as the key path asks it (character to key and
// shift state, key to scan code, key and modifiers to character, CapsLock state).
#pragma once

#include <array>
#include <cstdint>

namespace zanur::input {

class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;
    // Low byte: virtual key; high byte: shift state (bit 0 Shift, bit 1 Ctrl, bit 2 Alt);
    // 0xFFFF when the layout has no key for the character.
    virtual std::uint16_t vk_key_scan(char16_t unit) = 0;
    // The key's scan code, 0 when it has none.
    virtual std::uint32_t map_vk_to_scan(std::uint16_t vk) = 0;
    // The character(s) the key gives under `state` (256 key states, bit 7 down, bit 0 toggled):
    // the number of units written, -1 for a dead key, 0 for none. Changes no system state.
    virtual int to_unicode(std::uint16_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                           std::array<char16_t, 4>& out) = 0;
    virtual bool caps_lock_toggled() = 0;
};

}  // namespace zanur::input
