// Keyboard layouts of the simulated desktop: tables of keys with their characters per
// shift level, enough to answer the key path's questions as a real layout would.
#pragma once

#include "platform/input/keyboard_layout.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zanur::sim {

struct SimKey {
    std::uint16_t vk = 0;
    std::uint16_t scan = 0;
    char16_t normal = 0;
    char16_t shifted = 0;
    char16_t altgr = 0;
    bool caps = false;        // CapsLock swaps normal and shifted
    bool dead_normal = false;  // the normal character is a dead key
};

class SimKeyboardLayout final : public input::KeyboardLayout {
public:
    // "us" or "de"; any other name gives "us".
    explicit SimKeyboardLayout(std::string_view name);

    std::uint16_t vk_key_scan(char16_t unit) override;
    std::uint32_t map_vk_to_scan(std::uint16_t vk) override;
    int to_unicode(std::uint16_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                   std::array<char16_t, 4>& out) override;
    bool caps_lock_toggled() override { return caps_lock; }

    bool caps_lock = false;

private:
    std::vector<SimKey> keys_;
};

}  // namespace zanur::sim
