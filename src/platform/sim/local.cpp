#include "platform/sim/local.hpp"

#include "platform/sim/desktop.hpp"

#include <algorithm>

namespace zanur::sim {

namespace {

// The chain of one kind, newest first, as the system calls it.
std::vector<input::HookFlags*> chain(SimDesktop& d, input::HookKind kind) {
    std::lock_guard g(d.lock);
    std::vector<input::HookFlags*> out;
    for (auto it = d.local.hooks.rbegin(); it != d.local.hooks.rend(); ++it)
        if (it->kind == kind) out.push_back(it->flags);
    return out;
}

}  // namespace

bool feed_key(SimDesktop& desktop, std::uint32_t message, const input::KeyboardHookEvent& event) {
    // Procedures run without the desktop's lock: they only touch atomics and post messages.
    for (input::HookFlags* flags : chain(desktop, input::HookKind::Keyboard))
        if (input::keyboard_proc(input::HC_ACTION, message, &event, *flags) == input::HookVerdict::Swallow)
            return false;
    return true;
}

bool feed_mouse(SimDesktop& desktop, std::uint32_t message, const input::MouseHookEvent& event) {
    for (input::HookFlags* flags : chain(desktop, input::HookKind::Mouse))
        if (input::mouse_proc(input::HC_ACTION, message, &event, *flags) == input::HookVerdict::Swallow) return false;
    return true;
}

void display_changed(SimDesktop& desktop) {
    // Under the lock, so that a listener cannot go away while it is called; listeners only post.
    std::lock_guard g(desktop.lock);
    for (auto& [id, fn] : desktop.local.display_listeners) fn();
}

std::vector<std::uint8_t> composed_view(SimDesktop& desktop, std::size_t index, bool for_capture) {
    std::lock_guard g(desktop.lock);
    const SimMonitor& m = desktop.monitors.at(index);
    const std::int32_t mw = m.record.right - m.record.left, mh = m.record.bottom - m.record.top;
    std::vector<std::uint8_t> out = m.bgra;
    for (const SimWindow& w : desktop.local.windows) {
        if (!w.shown || (for_capture && w.excluded_from_capture)) continue;
        const std::int32_t x0 = std::max(w.left, m.record.left), x1 = std::min(w.left + w.width, m.record.right);
        const std::int32_t y0 = std::max(w.top, m.record.top), y1 = std::min(w.top + w.height, m.record.bottom);
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x) {
                std::uint8_t* d = &out[(std::size_t(y - m.record.top) * std::size_t(mw) + std::size_t(x - m.record.left)) * 4];
                if (!w.pixels.empty()) {
                    const std::uint8_t* s = &w.pixels[(std::size_t(y - w.top) * std::size_t(w.width) + std::size_t(x - w.left)) * 4];
                    const unsigned keep = 255u - s[3];
                    for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(255u, s[k] + (d[k] * keep + 127) / 255));
                } else if (w.opaque) {
                    d[0] = d[1] = d[2] = 0;
                }
            }
    }
    (void)mh;
    return out;
}

std::vector<SimWindow> shown_windows(SimDesktop& desktop, const std::string& window_class) {
    std::lock_guard g(desktop.lock);
    std::vector<SimWindow> out;
    for (const SimWindow& w : desktop.local.windows)
        if (w.shown && w.window_class == window_class) out.push_back(w);
    return out;
}

}  // namespace zanur::sim
