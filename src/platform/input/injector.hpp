// The injector: builds the input records for pointer, wheel, keys and text, keeps the held
// buttons and keys and the modifier changes to undo, and sends through an InputSystem.
#pragma once

#include "platform/input/input_injector.hpp"
#include "platform/input/records.hpp"
#include "platform/input/system.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zanur::input {

class Injector final : public InputInjector {
public:
    explicit Injector(std::shared_ptr<InputSystem> system);

    Result<void, platform::PlatformError> move_pointer(const PointerInput& input) override;
    Result<void, platform::PlatformError> scroll(double dx, double dy) override;
    Result<void, platform::PlatformError> key(std::uint64_t key_id, bool down) override;
    Result<void, platform::PlatformError> type_text(std::string_view utf8) override;
    Result<bool, platform::PlatformError> special_action(SpecialKey key) override;
    bool runs_as_local_system() override;
    void release_all() override;
    std::unique_ptr<TextFocusProbe> new_text_focus_probe() override;

    // Held state, for the owner's diagnostics and tests.
    const std::set<std::uint8_t>& held_buttons() const { return held_buttons_; }
    const std::set<std::uint16_t>& held_keys() const { return held_keys_; }
    const std::map<std::uint16_t, std::vector<std::pair<std::uint16_t, bool>>>& adjustments() const {
        return adjustments_;
    }

private:
    InputRecord key_record(std::uint16_t vk, bool down);
    Result<void, platform::PlatformError> send(const std::vector<InputRecord>& records);
    Result<void, platform::PlatformError> send_virtual_key(std::uint16_t vk, std::uint8_t shift_state, bool down);
    std::optional<bool> shift_needed_under_capslock(char16_t c, bool shift, std::uint16_t vk, bool altgr);
    bool command_modifier_held() const;

    std::shared_ptr<InputSystem> system_;
    std::set<std::uint8_t> held_buttons_;
    std::set<std::uint16_t> held_keys_;
    std::map<std::uint16_t, std::vector<std::pair<std::uint16_t, bool>>> adjustments_;
    std::optional<bool> local_system_;
};

// Pointer position normalised to 0..65535 over the virtual screen.
struct NormalisedPoint {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const NormalisedPoint&, const NormalisedPoint&) = default;
};
NormalisedPoint normalise_pointer(const display::MonitorRecord& monitor, VirtualScreen virtual_screen, double x,
                                  double y);

// The pixel a normalised coordinate addresses on an axis of `size` pixels.
std::int32_t denormalise(std::int32_t normalised, std::int32_t size);

// UTF-16 code units of UTF-8 text; malformed bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace zanur::input
