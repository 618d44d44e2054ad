// Input on an X display through XTest: absolute pointer moves over the root window, buttons,
// wheel clicks, keys by the layout's key codes, and characters the layout lacks typed through
// spare key codes bound to them for the purpose.
#include "platform/input/injector.hpp"
#include "platform/input/text_focus.hpp"
#include "platform/x11/keyboard.hpp"
#include "platform/x11/systems.hpp"

#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <deque>

namespace zanur::x11 {

namespace {

constexpr std::size_t SPARE_SLOTS = 8;

// X has no accessibility service we can rely on, nor a caret: the probe never sees a text field.
class NoFocusSystem final : public input::FocusSystem {
public:
    bool create_automation() override { return false; }
    std::optional<input::FocusedElement> focused_element() override { return std::nullopt; }
    input::CaretInfo caret() override { return {}; }
};

class X11InputSystem final : public input::InputSystem {
public:
    X11InputSystem(std::unique_ptr<Connection> c, bool local_system)
        : c_(std::move(c)), keyboard_(*c_), local_system_(local_system) {
        int ev = 0, er = 0, major = 0, minor = 0;
        xtest_ = XTestQueryExtension(c_->display(), &ev, &er, &major, &minor);
        find_spare_keycodes();
    }

    ~X11InputSystem() override {
        // Give the borrowed key codes back to the layout.
        Display* dpy = c_->display();
        for (const Slot& s : slots_) {
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(dpy, s.keycode, 2, none, 1);
        }
        XSync(dpy, False);
    }

    std::vector<display::MonitorRecord> monitors() override { return x11::monitors(c_->display(), c_->root()); }

    input::VirtualScreen virtual_screen() override {
        XWindowAttributes a{};
        XGetWindowAttributes(c_->display(), c_->root(), &a);
        return {0, 0, a.width, a.height};
    }

    bool switch_to_input_desktop() override { return false; }

    std::uint32_t send_input(std::span<const input::InputRecord> records) override {
        if (!xtest_) return 0;
        Display* dpy = c_->display();
        ErrorTrap trap(dpy);
        const input::VirtualScreen vs = virtual_screen();
        for (const input::InputRecord& r : records) {
            if (r.is_mouse())
                send_mouse(r, vs);
            else if (r.flags & input::KEYEVENTF_UNICODE)
                send_unicode(r.scan, !(r.flags & input::KEYEVENTF_KEYUP));
            else if (const KeyCode kc = keyboard_.keycode_for_vk(r.vk))
                XTestFakeKeyEvent(dpy, kc, !(r.flags & input::KEYEVENTF_KEYUP), CurrentTime);
        }
        return trap.failed() ? 0 : static_cast<std::uint32_t>(records.size());
    }

    input::KeyboardLayout& keyboard() override { return keyboard_; }

    bool runs_as_local_system() override { return local_system_; }
    // No machine policy and no secure attention sequence on an X display.
    bool sas_policy_open() override { return false; }
    std::optional<std::uint32_t> sas_policy_read() override { return std::nullopt; }
    bool sas_policy_write(std::optional<std::uint32_t>) override { return false; }
    void sas_policy_close() override {}
    input::ActionOutcome send_sas() override { return input::ActionOutcome::Unsupported; }
    input::ActionOutcome open_control_panel() override { return input::ActionOutcome::Unsupported; }
    input::ActionOutcome lock_workstation() override { return input::ActionOutcome::Unsupported; }

    std::unique_ptr<input::TextFocusProbe> new_text_focus_probe() override {
        return input::new_text_focus_probe(std::make_shared<NoFocusSystem>());
    }

private:
    struct Slot {
        KeyCode keycode;
        KeySym bound = NoSymbol;
    };

    void find_spare_keycodes() {
        Display* dpy = c_->display();
        int min_kc = 0, max_kc = 0, per = 0;
        XDisplayKeycodes(dpy, &min_kc, &max_kc);
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
        if (!map) return;
        // Unused key codes from the top of the range.
        for (int kc = max_kc; kc >= min_kc && slots_.size() < SPARE_SLOTS; --kc) {
            bool empty = true;
            for (int i = 0; i < per; ++i) empty = empty && map[(kc - min_kc) * per + i] == NoSymbol;
            if (empty) slots_.push_back({static_cast<KeyCode>(kc)});
        }
        XFree(map);
    }

    void send_mouse(const input::InputRecord& r, const input::VirtualScreen& vs) {
        Display* dpy = c_->display();
        const std::uint32_t f = r.flags;
        if (f & input::MOUSEEVENTF_ABSOLUTE)
            XTestFakeMotionEvent(dpy, c_->screen(), vs.x + input::denormalise(r.dx, vs.width),
                                 vs.y + input::denormalise(r.dy, vs.height), CurrentTime);
        if (f & input::MOUSEEVENTF_LEFTDOWN) XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        if (f & input::MOUSEEVENTF_LEFTUP) XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
        if (f & input::MOUSEEVENTF_MIDDLEDOWN) XTestFakeButtonEvent(dpy, 2, True, CurrentTime);
        if (f & input::MOUSEEVENTF_MIDDLEUP) XTestFakeButtonEvent(dpy, 2, False, CurrentTime);
        if (f & input::MOUSEEVENTF_RIGHTDOWN) XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
        if (f & input::MOUSEEVENTF_RIGHTUP) XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
        // X wheels click in whole notches (buttons 4/5 vertical, 6/7 horizontal); smaller
        // deltas add up until they make one.
        if (f & input::MOUSEEVENTF_WHEEL) wheel(wheel_y_, static_cast<std::int32_t>(r.mouse_data), 4, 5);
        if (f & input::MOUSEEVENTF_HWHEEL) wheel(wheel_x_, static_cast<std::int32_t>(r.mouse_data), 7, 6);
    }

    void wheel(std::int64_t& acc, std::int32_t delta, unsigned positive_button, unsigned negative_button) {
        Display* dpy = c_->display();
        acc += delta;
        while (acc >= 120) {
            XTestFakeButtonEvent(dpy, positive_button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, positive_button, False, CurrentTime);
            acc -= 120;
        }
        while (acc <= -120) {
            XTestFakeButtonEvent(dpy, negative_button, True, CurrentTime);
            XTestFakeButtonEvent(dpy, negative_button, False, CurrentTime);
            acc += 120;
        }
    }

    // UTF-16 units arrive one record at a time: a high surrogate waits for its low half.
    void send_unicode(char16_t unit, bool down) {
        std::optional<char16_t>& pending = down ? high_down_ : high_up_;
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            pending = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (!pending) return;
            cp = 0x10000 + ((char32_t(*pending) - 0xD800) << 10) + (unit - 0xDC00);
        }
        pending.reset();
        const KeySym sym = xkb_utf32_to_keysym(cp);
        if (sym == NoSymbol) return;
        const KeyCode kc = down ? bind(sym) : bound_keycode(sym);
        if (kc) XTestFakeKeyEvent(c_->display(), kc, down, CurrentTime);
    }

    KeyCode bound_keycode(KeySym sym) {
        for (const Slot& s : slots_)
            if (s.bound == sym) return s.keycode;
        return 0;
    }

    // Binds a spare key code to the character at both levels, so held Shift keys do not
    // change it, reusing a binding when there is one and else the least recently bound slot.
    KeyCode bind(KeySym sym) {
        if (slots_.empty()) return 0;
        if (const KeyCode kc = bound_keycode(sym)) return kc;
        Display* dpy = c_->display();
        Slot& slot = slots_[next_slot_];
        next_slot_ = (next_slot_ + 1) % slots_.size();
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(dpy, slot.keycode, 2, syms, 1);
        // The server must hold the new mapping before the key event refers to it.
        XSync(dpy, False);
        slot.bound = sym;
        return slot.keycode;
    }

    std::unique_ptr<Connection> c_;
    Keyboard keyboard_;
    bool local_system_;
    bool xtest_ = false;
    std::int64_t wheel_y_ = 0, wheel_x_ = 0;
    std::vector<Slot> slots_;
    std::size_t next_slot_ = 0;
    std::optional<char16_t> high_down_, high_up_;
};

}  // namespace

std::shared_ptr<input::InputSystem> new_input_system(std::unique_ptr<Connection> connection,
                                                     bool runs_as_local_system) {
    return std::make_shared<X11InputSystem>(std::move(connection), runs_as_local_system);
}

}  // namespace zanur::x11
