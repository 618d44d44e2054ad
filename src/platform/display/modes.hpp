// Display modes: list a screen's modes, switch a screen to another size for the controller
// (a temporary change, never stored by the system), and put every changed screen back, also
// after a crash through the state file "display-mode.state".
#pragma once

#include "common/result.hpp"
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

struct DisplayMode {
    double refresh_hz = 0;  // 0 when the system reports 0 or 1 (its "hardware default")
    std::uint32_t width = 0, height = 0;
    std::uint32_t pixel_width = 0, pixel_height = 0;
    bool hidpi = false;
    bool current = false;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// A screen's device name as recorded: 32 UTF-16 units, NUL-padded.
using DeviceName = std::array<char16_t, 32>;
DeviceName device_name(std::string_view utf8);
std::string device_name_text(const DeviceName& name);

// One mode as the system lists it.
struct ModeRecord {
    std::uint32_t width = 0, height = 0;
    double refresh_hz = 0;
    std::uint32_t bits_per_pixel = 0;
    std::uint64_t id = 0;  // the system's handle of the mode, for switching to it
    friend bool operator==(const ModeRecord&, const ModeRecord&) = default;
};

// The fields named in a change request, as the system's mode record marks them.
inline constexpr std::uint32_t FIELD_BITS_PER_PEL = 0x40000;
inline constexpr std::uint32_t FIELD_PELS_WIDTH = 0x80000;
inline constexpr std::uint32_t FIELD_PELS_HEIGHT = 0x100000;
inline constexpr std::uint32_t FIELD_DISPLAY_FREQUENCY = 0x400000;

// What the display-mode logic needs of the system; one per backend.
class DisplayModeSystem {
public:
    virtual ~DisplayModeSystem() = default;
    // Device names of the screens in screen-list order (primary first).
    virtual std::vector<DeviceName> screens() = 0;
    virtual std::optional<ModeRecord> current_settings(const DeviceName& device) = 0;
    // Every mode in the system's order, duplicates included; stops at the first failure.
    virtual std::vector<ModeRecord> enumerate(const DeviceName& device) = 0;
    // Asks for a temporary switch (or only tests it); 0 means success, else the system's code.
    virtual std::int32_t change(const DeviceName& device, const ModeRecord& mode, std::uint32_t fields,
                                bool test_only) = 0;
    // Puts the screen back to the mode the system keeps for it (results ignored).
    virtual void reset(const DeviceName& device) = 0;
};

// The platform object.
class DisplayModeControl {
public:
    virtual ~DisplayModeControl() = default;
    virtual std::vector<DisplayMode> modes(std::uint32_t screen) = 0;
    virtual Result<DisplayMode, std::string> set_mode(std::uint32_t screen, std::uint32_t width,
                                                      std::uint32_t height) = 0;
    virtual void restore() = 0;
};

// Runs the crash recovery of `state_file` (nothing: no state is kept), then returns the
// object with an empty list of changed screens; destroying it restores them.
std::unique_ptr<DisplayModeControl> new_display_mode_control(std::unique_ptr<DisplayModeSystem> system,
                                                             std::optional<std::filesystem::path> state_file);

// The state file's default place, from the environment.
std::optional<std::filesystem::path> display_mode_state_path();

// The state file: "ZDMS", version 1, the writer, and at most 64 device names.
struct DisplayModeState {
    recovery::WriterIdentity writer;
    std::vector<DeviceName> devices;
};
std::vector<std::uint8_t> encode_display_mode_state(const DisplayModeState& state);
// Nothing when the bytes are not a valid state file.
std::optional<DisplayModeState> decode_display_mode_state(std::span<const std::uint8_t> bytes);

// Modes of a screen with the given colour depth (0: any): zero sizes and repeats of the same
// size and refresh rate dropped, largest first (width, then height, then refresh rate).
std::vector<ModeRecord> filter_and_sort_modes(std::vector<ModeRecord> raw, std::uint32_t bits_per_pixel);

}  // namespace zanur::display
