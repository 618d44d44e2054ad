#include "platform/display/modes.hpp"
#include "common/text.hpp"

#include "platform/recovery/le_bytes.hpp"
#include "platform/recovery/state_folder.hpp"

#include <algorithm>
#include <cstring>

namespace zanur::display {

namespace le = recovery::le;

namespace {

constexpr std::uint8_t MODE_STATE_MAGIC[4] = {'Z', 'D', 'M', 'S'};
constexpr std::uint32_t MODE_STATE_VERSION = 1;
constexpr std::size_t HEADER = 24;
constexpr std::size_t NAME_BYTES = 64;
constexpr std::uint32_t MAX_NAMES = 64;

DisplayMode to_display_mode(const ModeRecord& m, bool current) {
    DisplayMode d;
    d.refresh_hz = (m.refresh_hz == 0 || m.refresh_hz == 1) ? 0.0 : m.refresh_hz;
    d.width = m.width;
    d.height = m.height;
    d.pixel_width = m.width;
    d.pixel_height = m.height;
    d.current = current;
    return d;
}

bool same_size_and_rate(const ModeRecord& a, const ModeRecord& b) {
    return a.width == b.width && a.height == b.height && a.refresh_hz == b.refresh_hz;
}

class Control final : public DisplayModeControl {
public:
    Control(std::unique_ptr<DisplayModeSystem> system, std::optional<std::filesystem::path> state_file)
        : system_(std::move(system)), state_file_(std::move(state_file)) {}
    ~Control() override { restore(); }

    std::vector<DisplayMode> modes(std::uint32_t screen) override {
        const auto device = device_of(screen);
        if (!device) return {};
        const auto current = system_->current_settings(*device);
        if (!current) return {};
        std::vector<DisplayMode> out;
        for (const ModeRecord& m : filter_and_sort_modes(system_->enumerate(*device), current->bits_per_pixel))
            out.push_back(to_display_mode(m, same_size_and_rate(m, *current)));
        return out;
    }

    Result<DisplayMode, std::string> set_mode(std::uint32_t screen, std::uint32_t width,
                                              std::uint32_t height) override {
        const auto device = device_of(screen);
        if (!device) return err(std::string("écran inconnu"));
        const auto current = system_->current_settings(*device);
        if (!current) return err(std::string("écran inconnu"));
        const auto sorted = filter_and_sort_modes(system_->enumerate(*device), current->bits_per_pixel);
        // Keep the screen's refresh rate when the size offers it, else its fastest one.
        const ModeRecord* chosen = nullptr;
        for (const ModeRecord& m : sorted) {
            if (m.width != width || m.height != height) continue;
            if (m.refresh_hz == current->refresh_hz) {
                chosen = &m;
                break;
            }
            if (!chosen) chosen = &m;
        }
        if (!chosen) return err(std::string("mode indisponible"));
        std::uint32_t fields = FIELD_BITS_PER_PEL | FIELD_PELS_WIDTH | FIELD_PELS_HEIGHT;
        if (chosen->refresh_hz >= 2) fields |= FIELD_DISPLAY_FREQUENCY;
        if (system_->change(*device, *chosen, fields, true) != 0) return err(std::string("mode refusé (test)"));
        if (const std::int32_t r = system_->change(*device, *chosen, fields, false); r != 0)
            return err("mode refusé (" + std::to_string(r) + ")");
        if (std::find(changed_.begin(), changed_.end(), *device) == changed_.end()) changed_.push_back(*device);
        if (state_file_) {
            DisplayModeState state{recovery::own_identity(), {}};
            const std::size_t n = std::min<std::size_t>(changed_.size(), MAX_NAMES);
            state.devices.assign(changed_.begin(), changed_.begin() + static_cast<std::ptrdiff_t>(n));
            (void)recovery::write_whole_file(*state_file_, encode_display_mode_state(state));
        }
        return to_display_mode(*chosen, true);
    }

    void restore() override {
        if (changed_.empty()) return;
        const auto devices = std::move(changed_);
        changed_.clear();
        for (const DeviceName& d : devices) system_->reset(d);
        if (state_file_) recovery::remove_file(*state_file_);
    }

private:
    std::optional<DeviceName> device_of(std::uint32_t screen) {
        auto list = system_->screens();
        if (screen >= list.size()) return std::nullopt;
        return list[screen];
    }

    std::unique_ptr<DisplayModeSystem> system_;
    std::optional<std::filesystem::path> state_file_;
    std::vector<DeviceName> changed_;
};

void recover(DisplayModeSystem& system, const std::filesystem::path& path) {
    const auto bytes = recovery::read_whole_file(path);
    if (!bytes) return;
    const auto state = decode_display_mode_state(*bytes);
    if (!state) {
        recovery::remove_file(path);
        return;
    }
    // A second host that still runs owns its changes.
    if (recovery::writer_alive(state->writer)) return;
    for (const DeviceName& d : state->devices) system.reset(d);
    recovery::remove_file(path);
}

}  // namespace

DeviceName device_name(std::string_view utf8) {
    DeviceName out{};
    std::size_t n = 0;
    auto put = [&](char16_t u) {
        if (n < out.size()) out[n++] = u;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) cp = c, len = 1;
        else if ((c >> 5) == 6) cp = c & 0x1F, len = 2;
        else if ((c >> 4) == 14) cp = c & 0x0F, len = 3;
        else cp = c & 0x07, len = 4;
        if (i + len > utf8.size()) break;
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // A pair that would not fit whole is left out rather than cut in half.
            if (n + 2 > out.size()) break;
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string device_name_text(const DeviceName& name) {
    std::size_t length = 0;
    while (length < name.size() && name[length] != 0) ++length;
    return text::utf16_to_utf8(std::u16string_view(name.data(), length));
}

std::vector<ModeRecord> filter_and_sort_modes(std::vector<ModeRecord> raw, std::uint32_t bits_per_pixel) {
    std::vector<ModeRecord> kept;
    for (const ModeRecord& m : raw) {
        if (m.width == 0 || m.height == 0) continue;
        if (bits_per_pixel != 0 && m.bits_per_pixel != bits_per_pixel) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const ModeRecord& k) { return same_size_and_rate(k, m); }))
            continue;
        kept.push_back(m);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const ModeRecord& a, const ModeRecord& b) {
        if (a.width != b.width) return a.width > b.width;
        if (a.height != b.height) return a.height > b.height;
        return a.refresh_hz > b.refresh_hz;
    });
    return kept;
}

std::vector<std::uint8_t> encode_display_mode_state(const DisplayModeState& state) {
    std::vector<std::uint8_t> out(MODE_STATE_MAGIC, MODE_STATE_MAGIC + 4);
    le::put_u32(out, MODE_STATE_VERSION);
    le::put_u32(out, state.writer.pid);
    le::put_u64(out, state.writer.creation);
    const std::size_t n = std::min<std::size_t>(state.devices.size(), MAX_NAMES);
    le::put_u32(out, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i)
        for (char16_t u : state.devices[i]) le::put_u16(out, u);
    return out;
}

std::optional<DisplayModeState> decode_display_mode_state(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < HEADER || std::memcmp(bytes.data(), MODE_STATE_MAGIC, 4) != 0 || le::get_u32(bytes, 4) != MODE_STATE_VERSION)
        return std::nullopt;
    const std::uint32_t n = le::get_u32(bytes, 20);
    if (n > MAX_NAMES || bytes.size() != HEADER + NAME_BYTES * n) return std::nullopt;
    DisplayModeState state;
    state.writer = recovery::WriterIdentity{recovery::le::get_u32(bytes, 8), recovery::le::get_u64(bytes, 12)};
    for (std::uint32_t i = 0; i < n; ++i) {
        DeviceName name{};
        for (std::size_t u = 0; u < name.size(); ++u) name[u] = le::get_u16(bytes, HEADER + NAME_BYTES * i + 2 * u);
        state.devices.push_back(name);
    }
    return state;
}

std::optional<std::filesystem::path> display_mode_state_path() { return recovery::state_file_path("display-mode.state"); }

std::unique_ptr<DisplayModeControl> new_display_mode_control(std::unique_ptr<DisplayModeSystem> system,
                                                             std::optional<std::filesystem::path> state_file) {
    if (state_file) recover(*system, *state_file);
    return std::make_unique<Control>(std::move(system), std::move(state_file));
}

}  // namespace zanur::display
