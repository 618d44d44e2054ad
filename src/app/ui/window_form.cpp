#include "app/ui/window_form.hpp"

#include <algorithm>
#include <cmath>

#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

// The recording tab's form before its words are measured: another size than the bare tab's, so
// that the window is placed again when a recording starts or ends while the panel is folded.
constexpr float recording_tab_form_width = 120;

bool docked(const UiState& s) { return s.session && s.screen == Screen::Session && s.session->dock_mode; }

bool has_notice(const UiState& s) {
    const ActiveSession& a = *s.session;
    return a.recording_request || a.recording || a.privacy != Privacy::Off || s.join_request || a.control_request ||
           a.participants.size() >= 2;
}

}  // namespace

WindowLayout window_layout(const UiState& s) {
    if (!docked(s)) return WindowLayout::Normal;
    if (s.session->dock_collapsed) return WindowLayout::Collapsed;
    if (s.session->chat_open) return WindowLayout::DockWithChat;
    if (has_notice(s)) return WindowLayout::DockWithNotice;
    return WindowLayout::Dock;
}

WindowSize window_size_for(const UiState& s) {
    switch (window_layout(s)) {
    case WindowLayout::Normal: return normal_window_size;
    // While a recording is under way the tab says so, as wide as its words (window_size_in measures them).
    case WindowLayout::Collapsed: return {s.session->recording ? recording_tab_form_width : folded_tab_width, 64};
    case WindowLayout::DockWithChat: return {340, 600};
    case WindowLayout::Dock:
    case WindowLayout::DockWithNotice: break;
    }
    const bool notice = has_notice(s);
    float height = 0;
    // A refused code is said where the code would stand, and gets its room.
    const bool code_refused = s.temp_code_unavailable && s.presence == 0;
    if (s.temp_code || code_refused) height = notice ? 382 : 232;
    else if (s.presence != 0) height = notice ? 310 : 160;
    else height = notice ? 354 : 204;
    if (s.screen_share_consent != 0) height += 144;
    return {300, height};
}

WindowSize window_size_in(const UiState& s, WindowSize room, const kit::TextMeasurer& measurer) {
    WindowSize form = window_size_for(s);
    const WindowLayout layout = window_layout(s);
    if (layout == WindowLayout::Collapsed) form.width = dock_tab_width(s, measurer);
    if (layout != WindowLayout::Normal && layout != WindowLayout::Collapsed) {
        // Whole pixels, as the window has them: a fraction short would not hold the designed form.
        const float needed = std::ceil(kit::least_height(docked_session_view(s, palette_of(s)), form.width, measurer));
        form.height = std::max(form.height, needed);
    }
    return fitted(form, room);
}

WindowSize fitted(WindowSize form, WindowSize room) {
    if (room.width <= 0 || room.height <= 0) return form;
    return {std::min(form.width, room.width), std::min(form.height, room.height)};
}

}  // namespace zanur::ui
