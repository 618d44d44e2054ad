// The host engine's start: the platform objects it is given, the records it leaves behind
// (the HostContext shared with the sessions, EngineState owned by the command loop, EngineHandle
// kept by the shell) and `engine::run`, which builds them in a fixed order.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "admission/params.hpp"
#include "admission/waiting_line.hpp"
#include "common/clock.hpp"
#include "common/guarded.hpp"
#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "common/result.hpp"
#include "common/runtime.hpp"
#include "common/watch.hpp"
#include "codec/shared_tile_messages.hpp"
#include "host/engine/capture_demand.hpp"
#include "host/capture/thread.hpp"
#include "host/context/host_context.hpp"
#include "host/engine/attach.hpp"
#include "host/video/encoder_probe.hpp"
#include "host/core/engine_clock.hpp"
#include "host/core/engine_command.hpp"
#include "host/context/engine_config.hpp"
#include "host/core/host_event.hpp"
#include "host/core/peer_records.hpp"
#include "host/engine/recording_consent.hpp"
#include "host/net/hangup_watch.hpp"
#include "host/context/registry.hpp"
#include "host/context/session_features.hpp"
#include "host/core/shared_verifier.hpp"
#include "host/core/task_handle.hpp"
#include "host/workers/watchers.hpp"
#include "host/input/context.hpp"
#include "host/net/admission.hpp"
#include "host/net/incoming_connection.hpp"
#include "host/net/listen.hpp"
#include "host/sound/devices.hpp"
#include "host/session/active_end.hpp"
#include "host/session/session_args.hpp"
#include "host/workers/display_mode_worker.hpp"
#include "host/workers/lighten_pump.hpp"
#include "host/workers/privacy_worker.hpp"
#include "host/workers/requests.hpp"
#include "host/workers/virtual_display_worker.hpp"
#include "logic/access/access_state.hpp"
#include "logic/chat/chat_state.hpp"
#include "logic/display_mode/display_mode_guard.hpp"
#include "logic/device_policy/device_policy.hpp"
#include "logic/participants/participants.hpp"
#include "platform/capture/capturer.hpp"
#include "platform/capture/cursor_source.hpp"
#include "platform/input/input_injector.hpp"
#include "platform/input/local_activity.hpp"
#include "platform/permission/permission_probe.hpp"
#include "vexo/channel/identity.hpp"
#include "vexo/channel/lockout.hpp"
#include "vexo/channel/verifier.hpp"

namespace zanur::host::video {
class VideoHub;
}  // namespace zanur::host::video

namespace zanur::host::engine {

// The engine's instants: the command loop reads the clock once per turn and hands its `now`
// to every handler.
using Instant = core::Instant;

// Connections come from the engine's own listeners, or from a feed another component fills.
struct FeedConfig {
    mpsc<net::IncomingConnection>::Receiver feed;
};
using ListenConfig = std::variant<net::ListenSettings, FeedConfig>;

// The platform objects the engine is given. An absent object is a feature that is off.
struct HostPlatform {
    ListenConfig listen = net::ListenSettings{};
    std::unique_ptr<zanur::capture::Capturer> capturer;
    std::unique_ptr<zanur::input::InputInjector> input;
    std::unique_ptr<zanur::permission::PermissionProbe> permissions;
    ClockHandle clock;
    std::unique_ptr<RandomSource> random;
    std::unique_ptr<zanur::capture::CursorSource> cursor_source;
    std::shared_ptr<context::UnattendedAccess> unattended;  // none: unattended access is off
    std::shared_ptr<video::EncoderFactory> encoders;  // none: no video encoding
    std::shared_ptr<input::LocalOverlay> overlay;  // none: no drawing overlay, no input blocking
    std::unique_ptr<zanur::input::IdleProbe> idle;     // the desktop's idle time; none: no activity task
    std::unique_ptr<zanur::display::Lightener> lightener; // none: no lighten worker
    std::unique_ptr<clipboard::Clipboard> clipboard;  // none: no clipboard exchange
    sound::SoundDevices sound;                         // each empty: that sound feature is off
    std::unique_ptr<zanur::display::DisplayModeControl> display_modes;  // none: no display-mode worker
    std::unique_ptr<zanur::overlay::PrivacyShield> privacy_shield;      // none: no privacy worker
    std::unique_ptr<zanur::display::VirtualDisplayControl> virtual_display;  // none: no virtual screens
};

// What the command loop reports beyond its end: the handler fault that stopped it, if any.
class StopReport {
public:
    void record_fault(std::string text) { fault_.set(std::move(text)); }
    std::optional<std::string> fault() const { return fault_.get(); }

private:
    guarded<std::optional<std::string>> fault_;
};

// The two display flags shared with the display-mode worker.
struct DisplayFlags {
    std::shared_ptr<std::atomic<bool>> mode_changed = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> controller_changed = std::make_shared<std::atomic<bool>>(false);
};

// One live peer session as the engine sees it.
struct SessionEntry {
    core::SessionSender commands;
    std::shared_ptr<std::atomic<std::uint64_t>> last_activity;  // ms on the engine clock
};

// A connection that found every session place taken (or the budget of all spent), waiting in
// the line for the next place (accept_connection.cpp).
struct WaitingConnection {
    net::IncomingConnection connection;
    std::string key;  // its admission label
};

// The worker threads and tasks the engine starts (`run`) and stops (`shutdown`).
struct EngineWorkers {
    capture::CaptureHandle capture;
    std::optional<workers::CursorPoller> cursor_poller;
    std::optional<workers::TextFocusWatcher> text_focus;
    // "zanur-lighten": takes the sessions' merged lighten requests; none without a lightener.
    std::optional<workers::LightenPump> lighten;
    // "zanur-display", "zanur-privacy", "zanur-vdisplay"; none without their platform objects.
    std::optional<workers::DisplayModeWorker> display_mode;
    std::optional<workers::PrivacyWorker> privacy;
    std::optional<workers::VirtualDisplayWorker> virtual_display;
    core::TaskHandle listeners;  // or the feed forwarder
};

// What the engine publishes to the sessions and the window, with what it last published.
struct Publishers {
    watch<context::HostStatus>::Sender status;
    watch<context::SessionStatus>::Sender session_status;
    watch<context::AccessView>::Sender access_view;
    // Who holds control and until when a local-activity pause lasts (roster.cpp, commands.cpp).
    std::optional<watch<context::ControlView>::Sender> control_view{};
    template <class F>
    void modify_control_view(F&& change) {
        if (control_view) control_view->modify(std::forward<F>(change));
    }
    bool activity_pause = false;  // the control view shows a pause, lifted once the roster's deadline passed
    // The resumable controllers last shown (publish_resumable).
    std::optional<std::vector<context::RegistryId>> resumable = std::vector<context::RegistryId>{};
};

// The platform's two permission flags, as last reported (refresh_permission_state).
struct PlatformPermissions {
    std::unique_ptr<zanur::permission::PermissionProbe> probe;  // none: nothing to report
    std::optional<zanur::permission::PermissionStatus> last{};
};

// The password verifier's publication: each new password's derivation gets the next generation,
// and only a newer one than `latest` is published (access_effects.cpp).
struct VerifierPublication {
    std::shared_ptr<watch<core::SharedVerifier>::Sender> publisher;
    std::uint64_t next_generation = 1;
    std::shared_ptr<std::atomic<std::uint64_t>> latest = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// What the window lists about the participants: each live connection's short authentication
// string (sas_ready, connection_ended) and the rating tickets of the end recap (rating_ticket,
// session_ended).
struct WindowLists {
    std::vector<core::SasEntry> sas{};
    std::vector<core::RecapEntry> recap{};
};

// Owned by the command loop alone. Each group of fields is kept by the file that handles it.
struct EngineState {
    std::unique_ptr<access::AccessState> access;
    std::shared_ptr<context::HostContext> context;
    participants::Participants participants;
    EngineWorkers workers;
    Publishers publishers;
    PlatformPermissions platform_permissions;
    VerifierPublication verifier;
    DisplayFlags display_flags{};
    // Display modes asked for on the host itself (display_workers.cpp); none without a control.
    std::optional<display_mode::DisplayModeGuard> display_mode_guard{};
    std::optional<chat::ChatState> chat{};  // chat_relay.cpp
    // What each session is started with besides its connection (tests put their own).
    session::SessionSeams session_seams{};

    // The live sessions, by connection (accept_connection.cpp adds, connection_ended removes).
    std::map<core::ConnectionId, SessionEntry> sessions{};
    core::ConnectionId next_connection = 1;
    // The connections waiting for a place: their order in the line, and the connections by
    // number (accept_connection.cpp).
    admission::WaitingLine place_line{admission::session_line};
    std::map<core::ConnectionId, WaitingConnection> waiting_for_place{};
    // Which of them have been left by their clients, read once each time the line is served.
    net::HangupWatch waiting_hangups{};

    CaptureDemand capture_demand{};  // capture/demand.cpp
    AttachState attach{};                     // attach.cpp
    RecordingConsent recording{};             // recording_consent.cpp
    WindowLists window{};
};

// What the shell keeps to drive and stop the engine.
struct EngineHandle {
    core::CommandSender commands;  // the only strong sender of the command channel
    core::EventReceiver events;
    core::TaskHandle task;         // the command loop; it ends when the engine has stopped
    net::WeakInboxSender inbox;
    std::optional<std::uint16_t> direct_port;
    std::shared_ptr<StopReport> report = std::make_shared<StopReport>();
};

struct Started {
    EngineHandle handle;
    std::optional<std::uint16_t> quic_port;
};

enum class StartErrorKind : std::uint8_t {
    Listener = 0,  // the direct-connect listener could not be opened
    Other = 3,     // any other cause
};
struct EngineStartError {
    StartErrorKind kind = StartErrorKind::Other;
    std::string text;
};
inline std::string_view display_text(const EngineStartError& e) { return e.text; }

// What the command loop owns. Released in reverse order when it ends: the receivers first
// (later sends fail, queued items are dropped unhandled), then the engine state.
struct CommandLoopParts {
    EngineState state;
    net::InboxReceiver inbox;
    core::CommandReceiver commands;
    core::PeerRecordReceiver peer_records;
    capture::CaptureFailureReceiver capture_failures;
    std::shared_ptr<StopReport> report = std::make_shared<StopReport>();
};
using CommandLoop = std::function<boost::asio::awaitable<void>(CommandLoopParts)>;

// Starts the engine on `runtime` (call it from a runtime thread): channels, access state and
// password verifier, inbox and listeners, watcher and worker threads, shared records, the
// start-up host events, then the command loop. Everything it makes is owned afterwards by the
// command loop, the sessions, the worker threads or the returned handle.
boost::asio::awaitable<Result<Started, EngineStartError>> run(context::EngineConfig config, HostPlatform platform,
                                                              Runtime& runtime, CommandLoop loop = {});

// The engine's command loop with its own handlers (command_loop.hpp).
boost::asio::awaitable<void> run_default_command_loop(CommandLoopParts parts);

// Aborts the connection feed, tells every live session that the engine stops, stops and
// joins the worker threads, releases held keys and buttons, and emits EngineStopped, the
// engine's last event.
void shutdown(EngineState& state, Instant now);

struct StopOutcome {
    bool finished = false;              // false: the limit passed first
    std::optional<std::string> fault;   // the engine stopped because a handler failed
};

namespace api {

// Sends the Shutdown command and waits (blocking the calling thread, never a runtime thread) up to
// `limit` for the command loop to end, then releases the handle.
StopOutcome shutdown(EngineHandle handle, std::chrono::milliseconds limit);

}  // namespace api

// Asks the platform for its two permission flags and emits LocalFlagsChanged when `force` is set or
// they changed.
void refresh_permission_state(EngineState& state, bool force);

}  // namespace zanur::host::engine
