#include "platform/input/injector.hpp"

#include "platform/input/key_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace zanur::input {

using platform::PlatformError;

MouseButton mouse_button_from_controller(std::uint64_t number) {
    if (number == 1) return MouseButton::Middle;
    if (number == 2) return MouseButton::Right;
    return MouseButton::Left;
}

namespace {

std::int32_t round_saturating_i32(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

double clamp_fraction(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

std::uint32_t button_flags(PointerAction action, MouseButton button) {
    constexpr std::uint32_t base = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
    switch (action) {
        case PointerAction::Move: return base;
        case PointerAction::Down:
            return base | (button == MouseButton::Left     ? MOUSEEVENTF_LEFTDOWN
                           : button == MouseButton::Middle ? MOUSEEVENTF_MIDDLEDOWN
                                                           : MOUSEEVENTF_RIGHTDOWN);
        case PointerAction::Up:
            return base | (button == MouseButton::Left     ? MOUSEEVENTF_LEFTUP
                           : button == MouseButton::Middle ? MOUSEEVENTF_MIDDLEUP
                                                           : MOUSEEVENTF_RIGHTUP);
    }
    return base;
}

std::uint32_t release_flag(std::uint8_t button) {
    switch (static_cast<MouseButton>(button)) {
        case MouseButton::Left: return MOUSEEVENTF_LEFTUP;
        case MouseButton::Middle: return MOUSEEVENTF_MIDDLEUP;
        case MouseButton::Right: return MOUSEEVENTF_RIGHTUP;
    }
    return MOUSEEVENTF_LEFTUP;
}

constexpr std::uint16_t shift_keys[3] = {VK_LSHIFT, VK_SHIFT, VK_RSHIFT};

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b0 < 0x80) { cp = b0; len = 1; }
        else if (b0 >= 0xC2 && b0 < 0xE0) { cp = b0 & 0x1F; len = 2; }
        else if (b0 >= 0xE0 && b0 < 0xF0) { cp = b0 & 0x0F; len = 3; }
        else if (b0 >= 0xF0 && b0 < 0xF5) { cp = b0 & 0x07; len = 4; }
        bool ok = len != 0 && i + len <= s.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (!ok) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        append_utf16(out, cp);
        i += len;
    }
    return out;
}

NormalisedPoint normalise_pointer(const display::MonitorRecord& m, VirtualScreen vs, double x, double y) {
    const std::int64_t vw = vs.width < 3 ? 2 : vs.width;
    const std::int64_t vh = vs.height < 3 ? 2 : vs.height;
    x = clamp_fraction(x);
    y = clamp_fraction(y);
    const double span_x = std::max<double>(0, double(m.right) - m.left - 1);
    const double span_y = std::max<double>(0, double(m.bottom) - m.top - 1);
    double px = std::round(m.left + span_x * x - vs.x);
    double py = std::round(m.top + span_y * y - vs.y);
    px = std::clamp<double>(px, 0, double(vw - 1));
    py = std::clamp<double>(py, 0, double(vh - 1));
    const double nx = std::floor((px + 0.5) * 65536.0 / double(vw));
    const double ny = std::floor((py + 0.5) * 65536.0 / double(vh));
    return NormalisedPoint{static_cast<std::int32_t>(std::min(nx, 65535.0)),
                           static_cast<std::int32_t>(std::min(ny, 65535.0))};
}

std::int32_t denormalise(std::int32_t normalised, std::int32_t size) {
    if (size <= 0) return 0;
    const std::int64_t p = (std::int64_t{normalised} * size) >> 16;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(p, 0, size - 1));
}

Injector::Injector(std::shared_ptr<InputSystem> system) : system_(std::move(system)) {}

InputRecord Injector::key_record(std::uint16_t vk, bool down) {
    const std::uint32_t scan = system_->keyboard().map_vk_to_scan(vk);
    std::uint32_t flags = down ? 0 : KEYEVENTF_KEYUP;
    if (is_extended_key(vk)) flags |= KEYEVENTF_EXTENDEDKEY;
    return InputRecord::keyboard(vk, scan > 0xFFFF ? 0 : static_cast<std::uint16_t>(scan), flags);
}

Result<void, PlatformError> Injector::send(const std::vector<InputRecord>& records) {
    if (records.empty()) return {};
    system_->switch_to_input_desktop();
    const std::uint32_t inserted = system_->send_input(records);
    if (inserted < records.size())
        return err(PlatformError::injection_failed("SendInput a injecté " + std::to_string(inserted) +
                                                   " événement(s) sur " + std::to_string(records.size()) +
                                                   " (entrée bloquée par le système ?)"));
    return {};
}

Result<void, PlatformError> Injector::move_pointer(const PointerInput& in) {
    const auto monitors = system_->monitors();
    if (in.screen >= monitors.size()) return err(PlatformError::screen_missing(in.screen));
    const auto& m = monitors[static_cast<std::size_t>(in.screen)];
    const VirtualScreen vs = system_->virtual_screen();
    const std::uint32_t flags = button_flags(in.action, in.button);
    if (in.action == PointerAction::Down) held_buttons_.insert(static_cast<std::uint8_t>(in.button));
    if (in.action == PointerAction::Up) held_buttons_.erase(static_cast<std::uint8_t>(in.button));
    const NormalisedPoint p = normalise_pointer(m, vs, in.x, in.y);
    return send({InputRecord::mouse(p.x, p.y, 0, flags)});
}

Result<void, PlatformError> Injector::scroll(double dx, double dy) {
    std::vector<InputRecord> records;
    if (dy != 0)
        records.push_back(InputRecord::mouse(0, 0, static_cast<std::uint32_t>(round_saturating_i32(-3.0 * dy)),
                                             MOUSEEVENTF_WHEEL));
    if (dx != 0)
        records.push_back(InputRecord::mouse(0, 0, static_cast<std::uint32_t>(round_saturating_i32(3.0 * dx)),
                                             MOUSEEVENTF_HWHEEL));
    return send(records);
}

Result<void, PlatformError> Injector::type_text(std::string_view utf8) {
    std::vector<InputRecord> records;
    for (char16_t u : utf8_to_utf16(utf8)) {
        records.push_back(InputRecord::keyboard(0, u, KEYEVENTF_UNICODE));
        records.push_back(InputRecord::keyboard(0, u, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return send(records);
}

bool Injector::command_modifier_held() const {
    return std::any_of(held_keys_.begin(), held_keys_.end(), [](std::uint16_t vk) { return is_command_modifier(vk); });
}

std::optional<bool> Injector::shift_needed_under_capslock(char16_t c, bool shift, std::uint16_t vk, bool altgr) {
    KeyboardLayout& layout = system_->keyboard();
    auto gives = [&](bool with_shift) {
        std::array<std::uint8_t, 256> state{};
        state[VK_CAPITAL] = 0x01;
        if (with_shift) state[VK_SHIFT] = state[VK_LSHIFT] = 0x80;
        if (altgr) state[VK_CONTROL] = state[VK_MENU] = state[VK_LCONTROL] = state[VK_RMENU] = 0x80;
        std::array<char16_t, 4> out{};
        const int n = layout.to_unicode(vk, layout.map_vk_to_scan(vk), state, out);
        return (n == 1 || n == -1) && out[0] == c;
    };
    if (gives(shift)) return shift;
    if (gives(!shift)) return !shift;
    return std::nullopt;
}

Result<void, PlatformError> Injector::send_virtual_key(std::uint16_t vk, std::uint8_t s, bool down) {
    std::vector<InputRecord> records;
    if (down) {
        const bool repeat = held_keys_.count(vk) != 0;
        if (!repeat && !command_modifier_held() && s != 0xFF) {
            std::vector<std::pair<std::uint16_t, bool>> changes;
            const bool shift_held = std::any_of(std::begin(shift_keys), std::end(shift_keys),
                                                [&](std::uint16_t k) { return held_keys_.count(k) != 0; });
            if (shift_held) {
                if (!(s & 1)) {
                    // The character wants no Shift: lift the held ones around it.
                    for (std::uint16_t k : shift_keys)
                        if (held_keys_.count(k)) {
                            records.push_back(key_record(k, false));
                            changes.emplace_back(k, true);
                        }
                }
            } else if (s & 1) {
                records.push_back(InputRecord::keyboard(
                    VK_LSHIFT, static_cast<std::uint16_t>(system_->keyboard().map_vk_to_scan(VK_LSHIFT)), 0));
                changes.emplace_back(VK_LSHIFT, false);
            }
            if ((s & 6) == 6) {
                records.push_back(InputRecord::keyboard(
                    VK_RMENU, static_cast<std::uint16_t>(system_->keyboard().map_vk_to_scan(VK_RMENU)),
                    KEYEVENTF_EXTENDEDKEY));
                changes.emplace_back(VK_RMENU, false);
            }
            if (!changes.empty()) adjustments_[vk] = std::move(changes);
        }
        records.push_back(key_record(vk, true));
    } else {
        records.push_back(key_record(vk, false));
        if (auto it = adjustments_.find(vk); it != adjustments_.end()) {
            const auto changes = std::move(it->second);
            adjustments_.erase(it);
            for (const auto& [k, re_press] : changes) records.push_back(key_record(k, re_press));
        }
    }
    auto sent = send(records);
    if (!sent.ok()) return sent;
    if (down)
        held_keys_.insert(vk);
    else
        held_keys_.erase(vk);
    return {};
}

Result<void, PlatformError> Injector::key(std::uint64_t key_id, bool down) {
    const KeyId id = classify_key_id(key_id);
    if (std::holds_alternative<IgnoredKey>(id)) return {};
    if (const auto* named = std::get_if<NamedKey>(&id)) return send_virtual_key(named->vk, 0, down);

    const char32_t cp = std::get<CharacterKey>(id).code_point;
    std::u16string units;
    append_utf16(units, cp);
    if (units.size() == 1) {
        const char16_t c = units[0];
        const std::uint16_t scan = system_->keyboard().vk_key_scan(c);
        const std::uint16_t vk = scan & 0xFF;
        std::uint8_t s = static_cast<std::uint8_t>(scan >> 8);
        if (scan != 0xFFFF && vk != 0) {
            if (s != 0xFF && !command_modifier_held() && system_->keyboard().caps_lock_toggled()) {
                if (const auto shift = shift_needed_under_capslock(c, s & 1, vk, (s & 6) == 6))
                    s = static_cast<std::uint8_t>((s & ~1u) | (*shift ? 1u : 0u));
            }
            return send_virtual_key(vk, s, down);
        }
    }
    // Characters the layout cannot type go in as Unicode input.
    std::vector<InputRecord> records;
    for (char16_t u : units)
        records.push_back(InputRecord::keyboard(0, u, KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP)));
    return send(records);
}

Result<bool, PlatformError> Injector::special_action(SpecialKey key) {
    auto outcome = [](ActionOutcome o) -> Result<bool, PlatformError> {
        if (o == ActionOutcome::Unsupported) return err(PlatformError::unsupported());
        return o == ActionOutcome::Done;
    };
    switch (key) {
        case SpecialKey::CtrlAltDel: {
            if (!runs_as_local_system()) return false;
            // The policy lets a service raise the secure attention sequence. It is a machine-wide
            // setting, so whatever we change is put back once the sequence has been sent.
            std::optional<std::optional<std::uint32_t>> previous;
            if (system_->sas_policy_open()) {
                const std::optional<std::uint32_t> value = system_->sas_policy_read();
                const std::uint32_t current = value.value_or(0);
                if (!(current & 1) && system_->sas_policy_write(current | 1)) previous = value;
                system_->sas_policy_close();
            }
            const ActionOutcome sent = system_->send_sas();
            if (previous && system_->sas_policy_open()) {
                system_->sas_policy_write(*previous);
                system_->sas_policy_close();
            }
            return outcome(sent);
        }
        case SpecialKey::TaskManager: {
            const std::vector<InputRecord> records = {key_record(VK_LCONTROL, true), key_record(VK_LSHIFT, true),
                                                      key_record(VK_ESCAPE, true),   key_record(VK_ESCAPE, false),
                                                      key_record(VK_LSHIFT, false),  key_record(VK_LCONTROL, false)};
            auto sent = send(records);
            if (!sent.ok()) return err(sent.error());
            return true;
        }
        case SpecialKey::ControlPanel: return outcome(system_->open_control_panel());
        case SpecialKey::LockScreen: return outcome(system_->lock_workstation());
        case SpecialKey::Restart:
        case SpecialKey::RestartSafeMode: return false;
    }
    return false;
}

bool Injector::runs_as_local_system() {
    if (!local_system_) local_system_ = system_->runs_as_local_system();
    return *local_system_;
}

void Injector::release_all() {
    const auto buttons = std::exchange(held_buttons_, {});
    const auto keys = std::exchange(held_keys_, {});
    const auto adjustments = std::exchange(adjustments_, {});
    std::vector<InputRecord> records;
    for (std::uint8_t b : buttons) records.push_back(InputRecord::mouse(0, 0, 0, release_flag(b)));
    for (std::uint16_t k : keys) records.push_back(key_record(k, false));
    for (const auto& [vk, changes] : adjustments)
        for (const auto& [k, re_press] : changes)
            if (!re_press) records.push_back(key_record(k, false));
    (void)send(records);  // a short insertion changes nothing here: the state is already clear
}

std::unique_ptr<TextFocusProbe> Injector::new_text_focus_probe() { return system_->new_text_focus_probe(); }

}  // namespace zanur::input
