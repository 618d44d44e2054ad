// InputInjector: the controller's pointer, wheel, keys and text reproduced on the local desktop;
// TextFocusProbe: whether the focused element takes text.
#pragma once

#include "common/result.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace zanur::input {

enum class PointerAction : std::uint8_t { Move = 0, Down = 1, Up = 2 };
enum class MouseButton : std::uint8_t { Left = 0, Middle = 1, Right = 2 };

// The controller's button number: 1 is the middle button, 2 the right one, any other the left.
MouseButton mouse_button_from_controller(std::uint64_t number);

struct PointerInput {
    double x = 0;  // fraction of the screen width, 0 = left edge, 1 = right edge
    double y = 0;  // fraction of the screen height, 0 = top, 1 = bottom
    std::uint64_t screen = 0;
    PointerAction action = PointerAction::Move;
    MouseButton button = MouseButton::Left;
};

enum class SpecialKey : std::uint8_t {
    CtrlAltDel = 0,
    TaskManager = 1,
    ControlPanel = 2,
    LockScreen = 3,
    Restart = 4,
    RestartSafeMode = 5,
};

// A callable probe; it keeps what it set up between calls.
class TextFocusProbe {
public:
    virtual ~TextFocusProbe() = default;
    virtual bool text_field_focused() = 0;
    bool operator()() { return text_field_focused(); }
};

class InputInjector {
public:
    virtual ~InputInjector() = default;
    virtual Result<void, platform::PlatformError> move_pointer(const PointerInput& input) = 0;
    virtual Result<void, platform::PlatformError> scroll(double dx, double dy) = 0;
    virtual Result<void, platform::PlatformError> key(std::uint64_t key_id, bool down) = 0;
    virtual Result<void, platform::PlatformError> type_text(std::string_view utf8) = 0;
    virtual Result<bool, platform::PlatformError> special_action(SpecialKey key) = 0;
    virtual bool runs_as_local_system() = 0;
    // Releases every button and key the injector holds down (when control ends or changes hands).
    virtual void release_all() = 0;
    virtual std::unique_ptr<TextFocusProbe> new_text_focus_probe() = 0;
};

}  // namespace zanur::input
