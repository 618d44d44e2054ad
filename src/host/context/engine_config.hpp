// EngineConfig: the host engine's configuration, its defaults, and the one adjustment step the
// engine applies to it before anything reads it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admission/params.hpp"
#include "host/files/access.hpp"
#include "logic/access/access_state.hpp"
#include "logic/audit_log/audit_log.hpp"
#include "logic/participants/participants.hpp"
#include "logic/access/permission.hpp"

namespace zanur::vexo::channel {
struct HostIdentity;
}

namespace zanur::host::context {

using Millis = std::chrono::milliseconds;

// A source of the local user's idle time (none when it cannot be read).
class ActivityProbe {
public:
    virtual ~ActivityProbe() = default;
    virtual std::optional<Millis> idle_time() = 0;
};

// Whether and how the local-activity task samples the local user's input.
struct LocalActivity {
    enum class Mode : std::uint8_t { Off, Default, Custom };
    Mode mode = Mode::Off;
    std::shared_ptr<ActivityProbe> probe;  // Custom only
    Millis period{100};                    // Custom only; Default samples every 100 ms
};

// Narrowing of files and permissions imposed by a launch policy.
struct Restrictions {
    std::optional<std::uint64_t> max_file_size;
    std::vector<std::string> blocked_extensions;
    std::uint8_t denied = 0;  // bit 0 denies files, bit 1 the clipboard
};

inline constexpr std::uint8_t deny_files_bit = 0x01;
inline constexpr std::uint8_t deny_clipboard_bit = 0x02;

// Builds the audit sink handed to the access state; called once per engine start.
using AuditSinkFactory = std::function<std::unique_ptr<audit_log::AuditSink>()>;

struct EngineConfig {
    std::optional<std::string> observer_address;
    std::string implementation_label = "zanur-host";
    std::string software_name;     // filled by the host backend
    std::string software_version;  // filled by the host backend
    std::string privacy_title = "Maintenance en cours — ne pas éteindre l'ordinateur";
    std::string privacy_hint = "Ctrl + Alt + Échap : réafficher l'écran";
    // Where the virtual-display worker keeps its crash record; none keeps it in memory.
    std::optional<std::filesystem::path> state_dir;
    access::AccessConfig access = access::default_limits();

    // Protocol durations, every one configurable so that tests can run with short ones.
    Millis attach_timeout{120'000};
    Millis handshake_timeout{10'000};
    Millis inactivity_timeout{10'000};
    Millis silence_threshold{3'000};
    Millis refusal_delay{300};
    Millis controller_ttl{180'000};  // how long a cut controller stays resumable
    Millis image_start_delay{1'500};
    Millis session_tick{10'000};
    Millis consent_timeout{30'000};

    // The roster's limits; absent disables joining (the engine then uses 0, 2, 60 s, 10 s, 3 s).
    std::optional<participants::ParticipantsConfig> participants = participants::ParticipantsConfig{};
    // The roster's extra places in fixed-limits mode.
    std::uint32_t participants_extra = 0;
    std::optional<Millis> activity_pause_length;

    std::shared_ptr<const vexo::channel::HostIdentity> identity;

    // Session places, in all and for one source (see admission/params.hpp).
    std::uint64_t admission_limit = admission::session_places.places;
    std::uint64_t admission_limit_per_label = admission::session_places.per_source;
    // Handshake starts each source may have the host make (see admission/params.hpp).
    admission::Budget admission_budget = admission::per_source_starts;

    std::optional<std::uint32_t> pbkdf2_iterations;           // none: the verifier's own default
    std::optional<std::uint32_t> temporary_code_iterations;   // none: the verifier's own default

    LocalActivity local_activity;
    AuditSinkFactory audit_sink_factory;  // empty: the audit log stays in memory

    // Workers and background work started by the engine.
    bool probe_encoders = true;
    bool hw444_main = false;  // put the 4:4:4 encoder's codecs in front
    bool display_mode_worker = true;
    bool virtual_display = true;
    bool cursor = true;
    bool lighten = true;
    bool privacy = true;

    // Session features.
    access::PermissionSet default_permissions = access::PermissionSet::all();
    bool allow_exec = false;
    bool host_power = false;
    bool view_only = false;
    bool webrtc = true;
    // What each WebRTC attempt's driver starts with: the observed-address service ("host:port")
    // and the local IPv4 addresses of its candidates (empty: the address of the default route).
    std::optional<std::string> webrtc_observer;
    std::vector<std::uint32_t> webrtc_addresses;
    bool multi_participant = false;
    bool auto_admit = true;
    bool hold_capture_at_start = true;
    bool recap_auto_close = false;  // the end recap closes at once instead of waiting for the user

    // Mode flags applied by `adjust`: unattended use keeps fixed roster limits and no
    // approval; restricted use takes files, command execution and the screen helpers away.
    bool fixed_limits_mode = false;
    // Controllers authenticate with an unattended ticket (code 35) instead of the password.
    bool unattended_mode = false;
    bool no_files_mode = false;
    std::optional<Restrictions> restrictions;
    std::shared_ptr<const files::FileAccess> file_access;
};

namespace engine_config {

// The defaults, with the host identity the backend passes in.
EngineConfig make_default(std::shared_ptr<const vexo::channel::HostIdentity> identity);

// Applies the two mode flags and the restrictions; every later reader sees only this result.
EngineConfig adjust(EngineConfig config);

}  // namespace engine_config

// The three session feature flags the engine copies for the sessions: files, clipboard, ai.
struct SessionFlags {
    bool files = true;
    bool clipboard = true;
    bool ai = true;
    bool operator==(const SessionFlags&) const = default;
};
SessionFlags session_flags(const EngineConfig& config);

}  // namespace zanur::host::context
