// Display-mode, virtual-display and privacy requests (members of the control object) and
// the host's replies and screen list (code-20 messages named after each family).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::messages::display_msg {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t min_mode_side = 64;
inline constexpr std::uint32_t max_mode_side = 16'384;
inline constexpr std::size_t max_screens = 16;
inline constexpr std::size_t max_privacy_message_units = 200;   // UTF-16 code units

enum class DisplayMatch : std::uint8_t { Nearest = 0, Fit = 1 };
std::optional<DisplayMatch> parse_match(std::string_view text);

namespace display {
struct Restore { friend bool operator==(const Restore&, const Restore&) = default; };
struct Set {
    std::uint32_t screen = 0;
    std::uint32_t width = 0, height = 0;
    DisplayMatch match = DisplayMatch::Nearest;
    friend bool operator==(const Set&, const Set&) = default;
};
struct Invalid { friend bool operator==(const Invalid&, const Invalid&) = default; };
}  // namespace display
using DisplayRequest = std::variant<display::Restore, display::Set, display::Invalid>;

// `screens_known` is clamped to 1..16 before the screen index is checked against it.
DisplayRequest decode_display_request(const boost::json::value& value, std::size_t screens_known);

struct DisplayResult {
    std::optional<std::string> error;
    std::optional<std::uint32_t> screen, width, height;
    bool ok = false;
    bool restored = false;
};
DisplayResult display_error(std::string_view text);
Result<Bytes, VexoError> encode_display_reply(const DisplayResult& result);

enum class VdisplayOp : std::uint8_t { None, Add, Remove };

namespace vdisplay {
struct Add {
    std::uint32_t width = 0, height = 0;
    std::uint32_t refresh = 60;
    bool replace = false;
    friend bool operator==(const Add&, const Add&) = default;
};
struct Remove {
    std::optional<std::uint32_t> id;   // none: every virtual display
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct Invalid {
    VdisplayOp op = VdisplayOp::None;
    friend bool operator==(const Invalid&, const Invalid&) = default;
};
}  // namespace vdisplay
using VdisplayRequest = std::variant<vdisplay::Add, vdisplay::Remove, vdisplay::Invalid>;

VdisplayRequest decode_vdisplay(const boost::json::value& value);
bool is_valid_vdisplay_mode(std::uint32_t width, std::uint32_t height, std::uint32_t refresh);

struct VdisplayInfo {
    std::uint32_t id = 0, width = 0, height = 0, refresh = 0;
    bool replace = false;
    bool automatic = false;   // added by the host because no physical screen was present
};

struct VdisplayResult {
    std::optional<std::string> error;
    std::vector<VdisplayInfo> displays;
    std::optional<std::uint32_t> id;
    bool ok = false;
    VdisplayOp op = VdisplayOp::None;
};
VdisplayResult vdisplay_ok(std::vector<VdisplayInfo> displays);
VdisplayResult vdisplay_result(VdisplayOp op, std::string_view error, std::vector<VdisplayInfo> displays);
Result<Bytes, VexoError> encode_vdisplay_reply(const VdisplayResult& result);

namespace privacy {
struct Off { friend bool operator==(const Off&, const Off&) = default; };
struct On {
    std::optional<std::string> message;   // trimmed, not empty
    bool block_input = false;
    friend bool operator==(const On&, const On&) = default;
};
struct Invalid { friend bool operator==(const Invalid&, const Invalid&) = default; };
}  // namespace privacy
using PrivacyRequest = std::variant<privacy::Off, privacy::On, privacy::Invalid>;

PrivacyRequest decode_privacy_request(const boost::json::value& value);

struct PrivacyResult {
    std::optional<std::string> reason;
    std::optional<std::string> error;
    bool ok = false;
    bool on = false;
    bool block_input = false;
};
PrivacyResult privacy_error(std::string_view text, bool on);
Result<Bytes, VexoError> encode_privacy_reply(const PrivacyResult& result);

struct ScreenEntry {
    double x = 0, y = 0, w = 1, h = 1;
    double scale = 1;
    std::uint32_t pw = 1, ph = 1;
    bool primary = false;
};
// {"screens":[...]} with at most the first 16 screens.
Result<Bytes, VexoError> encode_screens(std::span<const ScreenEntry> screens);

}  // namespace zanur::vexo::messages::display_msg
