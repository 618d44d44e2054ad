// Control messages (code 20 both ways, code 16 host to controller): the controller's
// control object and the host's session description, link report and short notices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "vexo/messages/json.hpp"
#include "vexo/messages/quality_mode.hpp"

namespace zanur::vexo::messages {

enum class CursorMode : std::uint8_t { Plain = 0, Compressed = 1 };

enum class RecordAction : std::uint8_t { Request = 0, Accept = 1, Deny = 2, Stop = 3 };
std::string_view record_action_name(RecordAction a);

enum class SpecialKey : std::uint8_t {
    CtrlAltDel = 0,
    TaskManager = 1,
    ControlPanel = 2,
    LockScreen = 3,
    Restart = 4,
    RestartSafeMode = 5,
};
std::string_view special_key_name(SpecialKey k);
std::optional<SpecialKey> parse_special_key(std::string_view name);

struct LightenRequest {
    bool wallpaper = false;
    bool animations = false;
    bool gray_text = false;
    friend bool operator==(const LightenRequest&, const LightenRequest&) = default;
};

enum class QuicBindState : std::uint8_t { Absent, PresentWithoutBinding, PresentWithBinding };

// The controller's control object. Every member is optional; a wrong type or value only
// gives the member's default, never an error.
struct ControlMessage {
    std::optional<CursorMode> cursor;
    std::optional<QualityMode> quality;   // never Absent
    std::optional<std::string> frames;
    std::vector<std::string> codecs;
    bool overlay = false;
    bool live_tiles = false;
    bool keyframe = false;
    bool timing = false;
    bool link_report = false;
    std::optional<LightenRequest> lighten;
    QuicBindState quic = QuicBindState::Absent;
    Bytes quic_bind;   // the decoded "bind" when quic is PresentWithBinding
    std::optional<boost::json::value> display;    // raw, decoded by the display messages
    std::optional<boost::json::value> exec;       // raw, decoded by the command requests
    std::optional<bool> audio;
    std::optional<bool> mic;
    std::optional<RecordAction> record;
    std::optional<boost::json::value> privacy;    // raw
    std::optional<boost::json::value> vdisplay;   // raw
    std::optional<bool> text_focus;
    bool sas = false;
};

Result<ControlMessage, VexoError> decode_control(std::span<const std::uint8_t> payload);

struct SessionDescription {
    std::string encoder;
    std::vector<std::string> caps;
    std::uint32_t screens = 1;
    LightenRequest lighten;   // the features the host can lighten
    std::vector<std::string> video;
    std::string hostname;
    std::string os;
    std::optional<std::string> app_name;
    std::string app_version;
    std::optional<std::string> resume_id;
    std::uint32_t resume_window_s = 0;
};

struct LinkReport {
    std::uint64_t level = 0;
    std::uint64_t fps = 0;
    std::uint64_t width = 0;
    std::uint64_t target = 0;
    std::optional<std::uint64_t> delivered;
    std::uint64_t queue = 0;
    bool congested = false;
    std::optional<std::uint64_t> jpeg;
    std::optional<std::uint64_t> cap;
};

// Payloads without the code byte.
Result<Bytes, VexoError> encode_session_info(const SessionDescription& d);   // code 16
Result<Bytes, VexoError> encode_link_report(const LinkReport& r);            // code 20
Result<Bytes, VexoError> encode_record_state(RecordAction a);                // code 20
Result<Bytes, VexoError> encode_special_result(SpecialKey k, bool ok);       // code 20
Result<Bytes, VexoError> encode_quic_bind(std::optional<std::span<const std::uint8_t>> bind);   // code 20
Result<Bytes, VexoError> encode_text_field(bool focused);                    // code 20

}  // namespace zanur::vexo::messages
