// What the engine shares with every peer session, in four groups: the settings fixed at start,
// the services the sessions call, the tables they share with each other and the engine, and
// the channels that link them to the engine. The engine builds it once; the sessions keep it
// for their whole life. The mutable parts sit behind their own locks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "codec/shared_tile_messages.hpp"
#include "common/guarded.hpp"
#include "common/clock.hpp"
#include "common/watch.hpp"
#include "host/capture/frame_choice.hpp"
#include "host/capture/thread.hpp"
#include "host/context/engine_config.hpp"
#include "host/context/registry.hpp"
#include "host/context/session_features.hpp"
#include "host/context/unattended_access.hpp"
#include "host/core/peer_records.hpp"
#include "host/core/shared_verifier.hpp"
#include "host/input/context.hpp"
#include "host/net/admission.hpp"
#include "host/sound/devices.hpp"
#include "host/workers/requests.hpp"
#include "host/workers/watchers.hpp"
#include "logic/device_policy/device_policy.hpp"
#include "logic/access/permission.hpp"
#include "vexo/channel/lockout.hpp"

namespace zanur::host::video {
class VideoHub;
}  // namespace zanur::host::video

namespace zanur::host::context {

// Runs a job on the runtime's blocking pool; a job that never runs is dropped with what it holds.
using BlockingSpawner = std::function<void(std::function<void()>)>;

// What the local access state shows the sessions: the rights granted, the pause, and whether
// a request is waiting for the local user.
struct AccessView {
    access::PermissionSet permissions;
    bool paused = false;
    bool request_pending = false;
    bool operator==(const AccessView&) const = default;
};

// Values published to the sessions; the command loop fills them in.
struct HostStatus {
    bool operator==(const HostStatus&) const = default;
};
struct SessionStatus {
    bool participants_enabled = false;
    bool operator==(const SessionStatus&) const = default;
};

// Decided at start and read alone afterwards.
struct Settings {
    EngineConfig config;  // adjusted
    // What the sessions may offer (session_features.hpp).
    FeatureSwitches features = feature_switches(config);
    SessionFlags session_flags = context::session_flags(config);
    std::optional<std::vector<std::string>> video_codecs{};  // none: no video
    std::array<bool, 3> lighten_caps{};                      // all false without the lighten worker
    // Unattended mode: controllers authenticate with a ticket instead of the password.
    bool unattended_mode = false;
    device_policy::ClipboardPolicy clipboard_policy{true, true, true};
    std::chrono::steady_clock::time_point started_at{};
};

// What the sessions call: the threads, workers and devices the engine started.
struct Services {
    boost::asio::any_io_executor executor{};  // where the sessions run
    BlockingSpawner blocking{};
    capture::CaptureLink capture;  // the frames, state and commands of the capture thread
    std::shared_ptr<video::VideoHub> video_hub{};  // none: no video
    // Tile messages written once for every session that watches with the same settings.
    std::shared_ptr<codec::SharedTileMessages> tile_messages = std::make_shared<codec::SharedTileMessages>();
    // Taken by each session's refinement pass, so that passes run one at a time.
    std::shared_ptr<std::mutex> refinement_turn = std::make_shared<std::mutex>();
    // The frames those sessions took last, so that they encode the same frames.
    std::shared_ptr<capture::FrameChoice> frame_choice = std::make_shared<capture::FrameChoice>();
    std::shared_ptr<input::InputContext> input{};
    std::shared_ptr<UnattendedAccess> unattended{};  // none: unattended access is off
    std::shared_ptr<SharedClipboard> clipboard{};  // none: no host clipboard
    workers::WorkerSenders workers{};              // the display-mode, privacy and virtual-display workers
    sound::SoundDevices sound{};                   // system-sound capture and the microphone's output
};

// Kept together by the sessions and the engine, each behind its own lock.
struct SharedTables {
    SharedTables(RandomSource& seeds, std::chrono::milliseconds controller_ttl);

    guarded<vexo::channel::LockoutTracker> lockout;
    guarded<vexo::channel::ReplayCache> replay;
    guarded<ControllerRegistry> registry;
    std::shared_ptr<net::AdmissionCounters> admissions = std::make_shared<net::AdmissionCounters>();
    // The session code the sessions accept; none when no code is accepted.
    guarded<std::optional<std::string>> session_code;
    std::atomic<bool> accepting_sessions{true};
};

// The channels between the sessions and the engine: what they post to it, and what it publishes.
struct EngineLinks {
    core::PeerRecordSender peer_records;
    core::EventSender events;
    watch<core::SharedVerifier>::Receiver verifier;
    watch<HostStatus>::Receiver status;
    watch<SessionStatus>::Receiver session_status;
    watch<AccessView>::Receiver access_view;
    std::optional<watch<ControlView>::Receiver> control_view{};  // none: control is not exclusive
    std::optional<watch<std::shared_ptr<const workers::CursorSnapshot>>::Receiver> cursor{};
    std::optional<watch<std::uint8_t>::Receiver> text_focus{};
    std::shared_ptr<std::atomic<std::size_t>> text_focus_enable{};
};

// What a HostContext is built from, named at the call site:
//   HostContext{HostContextParts{.config = c, .seeds = seeds, .capture = capture, .verifier = ...}}
struct HostContextParts {
    EngineConfig config;
    RandomSource& seeds;  // for the lock-out and the replay cache; not kept
    const capture::CaptureHandle& capture;
    watch<core::SharedVerifier>::Receiver verifier;
    core::PeerRecordSender peer_records;
    core::EventSender events;
    watch<HostStatus>::Receiver status;
    watch<SessionStatus>::Receiver session_status;
    watch<AccessView>::Receiver access_view;
};

struct HostContext {
    explicit HostContext(HostContextParts parts);

    Settings settings;
    Services services;
    SharedTables tables;
    EngineLinks links;
};

}  // namespace zanur::host::context
