// Lighten mode: while a controller watches, the desktop drops its wallpaper for a plain colour,
// its animations, and its coloured font smoothing. Every value is saved before it changes, put
// back when its switch goes off or the object is dropped, and kept in "host-lighten.state" so
// that the next start puts it back after a crash.
#pragma once

#include "platform/recovery/writer_identity.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zanur::display {

struct LightenOptions {
    bool wallpaper = false;
    bool animations = false;
    bool gray_text = false;
    friend bool operator==(const LightenOptions&, const LightenOptions&) = default;
};
// One byte per switch (0 or 1): wallpaper, animations, grayText, then 0.
std::uint32_t pack(LightenOptions o);
LightenOptions unpack(std::uint32_t v);

inline constexpr std::uint32_t PLAIN_BACKGROUND = 0x2B211C;  // RGB(28, 33, 43) as 0x00BBGGRR
inline constexpr std::uint32_t STANDARD_SMOOTHING = 1;
inline constexpr std::size_t EFFECT_COUNT = 8;
inline constexpr std::size_t MAX_WALLPAPER_UNITS = 260;
using Effects = std::array<std::int32_t, EFFECT_COUNT>;

// The desktop settings behind the switches; one per backend. Getters answer nothing when the
// value cannot be read; setters' failures are ignored by the caller.
class DesktopLook {
public:
    virtual ~DesktopLook() = default;
    virtual LightenOptions supported() = 0;
    virtual std::optional<std::u16string> wallpaper() = 0;
    virtual std::uint32_t background_colour() = 0;
    // In order: client-area animation, minimise and restore, menu, combo box, list-box smooth
    // scrolling, tooltip, selection fade, drag full windows.
    virtual std::optional<std::int32_t> effect(std::size_t index) = 0;
    virtual std::optional<std::uint32_t> font_smoothing() = 0;
    virtual void set_background_colour(std::uint32_t colour) = 0;
    virtual void set_wallpaper(const std::u16string& path) = 0;
    virtual void set_effect(std::size_t index, std::int32_t value) = 0;
    virtual void set_font_smoothing(std::uint32_t type) = 0;
};

class Lightener {
public:
    virtual ~Lightener() = default;
    virtual LightenOptions capabilities() = 0;
    virtual void apply(LightenOptions options) = 0;
};

// Recovers a state file a crashed host left (nothing: no state is kept), then returns the
// object; dropping it turns every switch off.
std::unique_ptr<Lightener> new_lightener(std::unique_ptr<DesktopLook> look,
                                         std::optional<std::filesystem::path> state_file);
std::optional<std::filesystem::path> lighten_state_path();

// The state file: "ZNRL", version 2, the writer and what was saved.
struct LightenState {
    recovery::WriterIdentity writer;
    bool wallpaper_saved = false;
    std::uint32_t colour = 0;
    bool effects_saved = false;
    Effects effects{};
    std::u16string wallpaper;
    bool smoothing_saved = false;
    std::uint32_t smoothing = 0;
    friend bool operator==(const LightenState&, const LightenState&) = default;
};
std::vector<std::uint8_t> encode_lighten_state(const LightenState& state);
std::optional<LightenState> decode_lighten_state(std::span<const std::uint8_t> bytes);

}  // namespace zanur::display
