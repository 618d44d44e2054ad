#include "host/session/active/overlay_apply.hpp"

#include <mutex>
#include <variant>

#include "host/input/context.hpp"

namespace zanur::host::session::active {

namespace {

namespace msg = vexo::messages;

// Runs `use` on the local overlay under the input lock; false when there is none.
template <class F>
bool with_overlay(ActiveSession& s, F&& use) {
    const auto& input = s.shared->services.input;
    if (!input) return false;
    std::lock_guard g(input->input_lock);
    if (!input->overlay) return false;
    use(*input->overlay);
    return true;
}

}  // namespace

void apply_overlay(ActiveSession& s, const msg::InputEvent& record) {
    const auto& input = s.shared->services.input;
    if (!input) return;
    const bool drawing = !std::holds_alternative<msg::LocalBlock>(record);
    if (drawing && input->suspended.load()) return;
    (void)with_overlay(s, [&](input::LocalOverlay& o) {
        if (const auto* p = std::get_if<msg::RemotePointer>(&record)) {
            if (p->visible)
                o.set_pointer(input::OverlayPointer{static_cast<std::uint8_t>(p->screen + 1), p->x, p->y});
            else
                o.set_pointer(input::OverlayPointer{0, 0, 0});
        } else if (const auto* d = std::get_if<msg::DrawShape>(&record)) {
            const input::OverlayDrawing drawing{static_cast<std::uint8_t>(d->tool), d->x1, d->y1, d->x2, d->y2, d->screen};
            o.add_drawing(s.connection, drawing);
        } else if (std::holds_alternative<msg::DrawClear>(record)) {
            o.clear_drawings(s.connection);
        } else if (const auto* b = std::get_if<msg::LocalBlock>(&record)) {
            o.set_input_blocked(b->block || b->black);
        }
    });
}

void restore_overlay(ActiveSession& s) {
    if (s.local_block == 0 && s.pointer_overlay == 0 && s.drawings == 0) return;
    (void)with_overlay(s, [&](input::LocalOverlay& o) {
        if (s.local_block != 0) o.set_input_blocked(false);
        if (s.pointer_overlay != 0) o.set_pointer(input::OverlayPointer{0, 0, 0});
        if (s.drawings != 0) o.clear_drawings(s.connection);
    });
    s.local_block = 0;
    s.pointer_overlay = 0;
    s.drawings = 0;
}

void lift_local_block(ActiveSession& s) {
    if (s.local_block == 0) return;
    (void)with_overlay(s, [](input::LocalOverlay& o) { o.set_input_blocked(false); });
    s.local_block = 0;
}

}  // namespace zanur::host::session::active
