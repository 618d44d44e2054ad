// The text-focus probe: asks the accessibility tree first and the foreground thread's caret
// second whether the focused element takes text, over a FocusSystem each backend supplies.
#pragma once

#include "platform/input/input_injector.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace zanur::input {

enum class ValueState : std::uint8_t { Writable, ReadOnly, Unknown };

struct FocusedElement {
    std::int32_t control_type = 0;  // 50004 edit, 50003 combo box, 50030 document, 0 when unreadable
    ValueState value = ValueState::Unknown;
};

struct CaretInfo {
    bool has_foreground_window = false;
    bool thread_info_read = false;
    bool caret_window = false;
    bool caret_blinking = false;
};

class FocusSystem {
public:
    virtual ~FocusSystem() = default;
    // Sets up the accessibility client once; false when it is not available.
    virtual bool create_automation() = 0;
    // The focused element, or nothing when there is none or the query failed.
    virtual std::optional<FocusedElement> focused_element() = 0;
    virtual CaretInfo caret() = 0;
};

inline constexpr std::int32_t CONTROL_TYPE_EDIT = 50004;
inline constexpr std::int32_t CONTROL_TYPE_COMBO_BOX = 50003;
inline constexpr std::int32_t CONTROL_TYPE_DOCUMENT = 50030;

// The decision, given what the automation answered (nothing when absent or failing) and a
// way to read the caret when the answer falls through to it.
template <class CaretFn>
bool decide_text_focus(const std::optional<FocusedElement>& element, CaretFn&& read_caret) {
    if (element) {
        if (element->control_type == CONTROL_TYPE_EDIT) return element->value != ValueState::ReadOnly;
        if ((element->control_type == CONTROL_TYPE_COMBO_BOX || element->control_type == CONTROL_TYPE_DOCUMENT) &&
            element->value == ValueState::Writable)
            return true;
    }
    const CaretInfo c = read_caret();
    if (!c.has_foreground_window || !c.thread_info_read) return false;
    return c.caret_window && c.caret_blinking;
}

// A probe over `system`: automation is set up at the first call and never retried.
std::unique_ptr<input::TextFocusProbe> new_text_focus_probe(std::shared_ptr<FocusSystem> system);

}  // namespace zanur::input
