#include "app/ui/window_form.hpp"

#include <algorithm>

namespace zanur::ui {

namespace {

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
    case WindowLayout::Collapsed: return {28, 64};
    case WindowLayout::DockWithChat: return {340, 600};
    case WindowLayout::Dock:
    case WindowLayout::DockWithNotice: break;
    }
    const bool notice = has_notice(s);
    float height = 0;
    if (s.temp_code) height = notice ? 382 : 232;
    else if (s.presence != 0) height = notice ? 310 : 160;
    else height = notice ? 354 : 204;
    if (s.screen_share_consent != 0) height += 144;
    return {300, height};
}

WindowSize fitted(WindowSize form, WindowSize room) {
    if (room.width <= 0 || room.height <= 0) return form;
    return {std::min(form.width, room.width), std::min(form.height, room.height)};
}

}  // namespace zanur::ui
