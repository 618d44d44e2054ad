#include "platform/display/lighten.hpp"

#include "platform/recovery/le_bytes.hpp"
#include "platform/recovery/state_folder.hpp"

#include <cstring>

namespace zanur::display {

namespace {

using recovery::le::get_u16;
using recovery::le::get_u32;
using recovery::le::put_u16;
using recovery::le::put_u32;

constexpr std::uint8_t LIGHTEN_STATE_MAGIC[4] = {'Z', 'N', 'R', 'L'};
constexpr std::uint32_t LIGHTEN_STATE_VERSION = 2;
constexpr std::size_t FIXED = 67;
constexpr std::uint32_t MAX_PATH_UNITS = 32'767;

class Object final : public Lightener {
public:
    Object(std::unique_ptr<DesktopLook> look, std::optional<std::filesystem::path> state_file)
        : look_(std::move(look)), state_file_(std::move(state_file)) {}
    ~Object() override { apply({}); }

    LightenOptions capabilities() override { return look_->supported(); }

    void apply(LightenOptions wanted) override {
        // A switch the desktop cannot honour stays off.
        const LightenOptions can = look_->supported();
        const LightenOptions s{wanted.wallpaper && can.wallpaper, wanted.animations && can.animations,
                               wanted.gray_text && can.gray_text};
        const LightenOptions a = applied_;
        if (s.wallpaper && !a.wallpaper) {
            saved_.wallpaper = look_->wallpaper().value_or(u"");
            if (saved_.wallpaper.size() > MAX_WALLPAPER_UNITS) saved_.wallpaper.resize(MAX_WALLPAPER_UNITS);
            saved_.colour = look_->background_colour();
            saved_.wallpaper_saved = true;
        }
        if (s.animations && !a.animations) {
            for (std::size_t i = 0; i < EFFECT_COUNT; ++i) saved_.effects[i] = look_->effect(i).value_or(1);
            saved_.effects_saved = true;
        }
        if (s.gray_text && !a.gray_text) {
            saved_.smoothing = look_->font_smoothing().value_or(1);
            saved_.smoothing_saved = true;
        }
        // Saved to disk before anything changes, so a crash in between loses nothing.
        if (any_saved()) write_state();

        if (s.wallpaper && !a.wallpaper) {
            look_->set_background_colour(PLAIN_BACKGROUND);
            look_->set_wallpaper(u"");
        } else if (!s.wallpaper && a.wallpaper) {
            look_->set_background_colour(saved_.colour);
            look_->set_wallpaper(saved_.wallpaper);
            saved_.wallpaper_saved = false;
        }
        if (s.animations && !a.animations) {
            for (std::size_t i = 0; i < EFFECT_COUNT; ++i) look_->set_effect(i, 0);
        } else if (!s.animations && a.animations) {
            for (std::size_t i = 0; i < EFFECT_COUNT; ++i) look_->set_effect(i, saved_.effects[i]);
            saved_.effects_saved = false;
        }
        if (s.gray_text && !a.gray_text) {
            look_->set_font_smoothing(STANDARD_SMOOTHING);
        } else if (!s.gray_text && a.gray_text) {
            look_->set_font_smoothing(saved_.smoothing);
            saved_.smoothing_saved = false;
        }
        applied_ = s;
        if (any_saved()) {
            write_state();
        } else if (state_written_) {
            recovery::remove_file(*state_file_);
            state_written_ = false;
        }
    }

private:
    bool any_saved() const { return saved_.wallpaper_saved || saved_.effects_saved || saved_.smoothing_saved; }

    void write_state() {
        if (!state_file_) return;
        saved_.writer = recovery::own_identity();
        if (recovery::write_whole_file(*state_file_, encode_lighten_state(saved_))) state_written_ = true;
    }

    std::unique_ptr<DesktopLook> look_;
    std::optional<std::filesystem::path> state_file_;
    LightenState saved_;
    LightenOptions applied_;
    bool state_written_ = false;
};

void recover(DesktopLook& look, const std::filesystem::path& path) {
    const auto bytes = recovery::read_whole_file(path);
    if (!bytes) return;
    const auto state = decode_lighten_state(*bytes);
    if (!state) {
        recovery::remove_file(path);
        return;
    }
    if (recovery::writer_alive(state->writer)) return;
    if (state->wallpaper_saved) {
        look.set_background_colour(state->colour);
        look.set_wallpaper(state->wallpaper);
    }
    if (state->effects_saved)
        for (std::size_t i = 0; i < EFFECT_COUNT; ++i) look.set_effect(i, state->effects[i]);
    if (state->smoothing_saved) look.set_font_smoothing(state->smoothing);
    recovery::remove_file(path);
}

}  // namespace

std::uint32_t pack(LightenOptions o) {
    return static_cast<std::uint32_t>(o.wallpaper) | static_cast<std::uint32_t>(o.animations) << 8 |
           static_cast<std::uint32_t>(o.gray_text) << 16;
}

LightenOptions unpack(std::uint32_t v) { return {(v & 0xFF) != 0, ((v >> 8) & 0xFF) != 0, ((v >> 16) & 0xFF) != 0}; }

std::vector<std::uint8_t> encode_lighten_state(const LightenState& s) {
    std::vector<std::uint8_t> out(LIGHTEN_STATE_MAGIC, LIGHTEN_STATE_MAGIC + 4);
    put_u32(out, LIGHTEN_STATE_VERSION);
    put_u32(out, s.writer.pid);
    put_u32(out, static_cast<std::uint32_t>(s.writer.creation));
    put_u32(out, static_cast<std::uint32_t>(s.writer.creation >> 32));
    out.push_back(s.wallpaper_saved ? 1 : 0);
    put_u32(out, s.colour);
    out.push_back(s.effects_saved ? 1 : 0);
    for (std::int32_t e : s.effects) put_u32(out, static_cast<std::uint32_t>(e));
    const std::size_t n = std::min<std::size_t>(s.wallpaper.size(), MAX_PATH_UNITS);
    put_u32(out, static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) put_u16(out, s.wallpaper[i]);
    out.push_back(s.smoothing_saved ? 1 : 0);
    put_u32(out, s.smoothing);
    return out;
}

std::optional<LightenState> decode_lighten_state(std::span<const std::uint8_t> b) {
    if (b.size() < FIXED || std::memcmp(b.data(), LIGHTEN_STATE_MAGIC, 4) != 0 || get_u32(b, 4) != LIGHTEN_STATE_VERSION) return std::nullopt;
    const std::uint32_t n = get_u32(b, 58);
    if (n > MAX_PATH_UNITS || b.size() < FIXED + 2 * static_cast<std::size_t>(n)) return std::nullopt;
    LightenState s;
    s.writer = {get_u32(b, 8), static_cast<std::uint64_t>(get_u32(b, 16)) << 32 | get_u32(b, 12)};
    s.wallpaper_saved = b[20] != 0;
    s.colour = get_u32(b, 21);
    s.effects_saved = b[25] != 0;
    for (std::size_t i = 0; i < EFFECT_COUNT; ++i) s.effects[i] = static_cast<std::int32_t>(get_u32(b, 26 + 4 * i));
    for (std::uint32_t i = 0; i < n; ++i) s.wallpaper.push_back(static_cast<char16_t>(get_u16(b, 62 + 2 * i)));
    s.smoothing_saved = b[62 + 2 * n] != 0;
    s.smoothing = get_u32(b, 63 + 2 * n);
    return s;
}

std::optional<std::filesystem::path> lighten_state_path() { return recovery::state_file_path("host-lighten.state"); }

std::unique_ptr<Lightener> new_lightener(std::unique_ptr<DesktopLook> look,
                                         std::optional<std::filesystem::path> state_file) {
    if (state_file) recover(*look, *state_file);
    return std::make_unique<Object>(std::move(look), std::move(state_file));
}

}  // namespace zanur::display
