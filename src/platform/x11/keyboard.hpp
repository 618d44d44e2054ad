// The X keyboard layout (XKB) as the key path asks it: which key and level types a character,
// the virtual key of each key, and what a key gives under Shift, AltGr and CapsLock.
#pragma once

#include "platform/input/keyboard_layout.hpp"
#include "platform/x11/connection.hpp"

#include <X11/XKBlib.h>

#include <array>
#include <cstdint>

namespace zanur::x11 {

class Keyboard final : public input::KeyboardLayout {
public:
    explicit Keyboard(Connection& connection);
    ~Keyboard() override;

    std::uint16_t vk_key_scan(char16_t unit) override;
    std::uint32_t map_vk_to_scan(std::uint16_t vk) override;
    int to_unicode(std::uint16_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                   std::array<char16_t, 4>& out) override;
    bool caps_lock_toggled() override;

    // The key that sends a virtual key (0 when the layout has none).
    KeyCode keycode_for_vk(std::uint16_t vk);
    // Rereads the layout when the server reported a change (or `force`).
    void refresh(bool force = false);

private:
    std::uint16_t vk_for_keycode(KeyCode kc);
    unsigned level3_mask();
    unsigned group();

    Connection& c_;
    XkbDescPtr xkb_ = nullptr;
    int xkb_event_ = -1;
    std::array<KeyCode, 256> vk_to_keycode_{};
};

}  // namespace zanur::x11
