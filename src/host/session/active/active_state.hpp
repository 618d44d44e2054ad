// The state of a session's active phase, owned by the session task from acceptance to the
// end. Each part lives with the file that handles it: the image path (image_path.hpp), rate
// control (rate_control.hpp), the outgoing queues (outgoing.hpp) and the side channels
// (side_channel.hpp). What is left here is the connection, the loop's own timers, what the
// controller switched on, system sound and the file worker. `on_timers` runs the deadlines
// that have passed.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/interval.hpp"
#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "common/steady_time.hpp"
#include "common/watch.hpp"
#include "host/context/host_context.hpp"
#include "host/core/host_event.hpp"
#include "host/core/peer_records.hpp"
#include "host/files/worker.hpp"
#include "host/net/byte_transport.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/video_path.hpp"
#include "host/session/active/outgoing.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/session_args.hpp"
#include "host/sound/mic_player.hpp"
#include "host/sound/system_sound.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/audio/sound_capture.hpp"
#include "vexo/channel/records.hpp"

namespace zanur::host::session::active {

// The side channels' state (side_channel.hpp).
struct ExtrasState;
// WebRTC attempts (webrtc_side.hpp); none until the controller's first offer.
struct WebRtcState;

using Instant = std::chrono::steady_clock::time_point;

// The largest clipboard text exchanged either way.
inline constexpr std::size_t CLIPBOARD_MAX_BYTES = 1'048'576;

inline constexpr std::chrono::seconds STATISTICS_PERIOD{10};
inline constexpr std::chrono::seconds CLIPBOARD_PERIOD{1};
inline constexpr std::chrono::milliseconds TEXT_FIELD_PERIOD{100};

// A reply batch of the session's file worker: whole messages to send, transfer events for the
// host's interface, whether the worker failed for good, and whether it answers a request.
using FileReplyBatch = files::ReplyBatch;

// A system-sound chunk from the sound worker: sample bytes (4 per frame, 48 kHz) and the
// capture time in microseconds.
using SoundChunk = audio::SoundPacket;

// The write of the write buffer's unwritten tail, running beside the loop. The buffer is not
// refilled while it runs, so the bytes it writes stay where they are.
struct WriteInFlight {
    bool running = false;
    std::optional<Result<std::size_t, net::TransportError>> done;
};

// The loop's own deadlines.
struct Timers {
    Instant statistics;
    Instant clipboard;
    Instant inactivity;
    std::optional<Instant> text_field;  // unset while the controller wants no text-field reports
};

// Chat ids received from this controller, the 4,096 newest.
class ChatIdWindow {
public:
    static constexpr std::size_t LIMIT = 4096;
    // True when the id was new (and is now held); false when it was seen before.
    bool insert(const std::string& id);
    bool contains(const std::string& id) const { return ids_.contains(id); }
    std::size_t size() const { return order_.size(); }

private:
    std::set<std::string> ids_;
    std::deque<std::string> order_;
};

// What the controller switched on and what the dispatcher remembers between its messages.
struct ControllerState {
    bool chat_on = false;
    bool participants_on = false;
    bool rating_on = false;
    ChatIdWindow chat_ids;
    bool input_error_reported = false;
    bool timing_requested = false;    // the controller asked for frame timing
    std::bitset<256> unserved_noted;  // codes already logged as not served
};

// System sound forwarded to the controller.
struct SystemSound {
    std::optional<mpsc<SoundChunk>::Receiver> chunks;  // held while sound is forwarded
    std::optional<sound::ForwarderStop> forwarder;     // stops the forwarder thread when dropped
    std::uint32_t next_sequence = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t blocks_sent = 0;
    std::uint64_t blocks_dropped = 0;
};

// The session's file worker, started on the first file request.
struct SessionFiles {
    std::unique_ptr<files::WorkerHandle> worker;  // none when the host offers no files
    std::optional<mpsc<FileReplyBatch>::Receiver> replies;
    std::uint32_t requests_in_flight = 0;
};

struct ActiveSession {
    ActiveSession(core::ConnectionId id, vexo::channel::ChannelKeys channel_keys, std::shared_ptr<context::HostContext> host,
                  session::TransportRecord record, core::SessionReceiver& command_receiver,
                  std::shared_ptr<const SteadyTime> time);
    ~ActiveSession();
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    // Connection.
    core::ConnectionId connection;
    vexo::channel::ChannelKeys keys;  // wiped when dropped
    std::shared_ptr<context::HostContext> shared;
    session::WebRtcStart start_webrtc;  // none: the real driver
    core::SessionReceiver& commands;
    watch<context::AccessView>::Receiver access;
    std::optional<watch<context::ControlView>::Receiver> control;
    std::shared_ptr<std::atomic<std::uint64_t>> last_activity;  // ms on the engine clock
    bool device_key_present = false;                  // decides whether resume data is announced
    std::optional<vexo::channel::SasCode> sas;        // kept until the controller asks for the words
    std::string participant_name;  // the name the other participants know it by (core::participant_name)
    // The last roster the engine sent names no other participant, so none would get a copy of
    // this controller's chat lines; false until the first roster comes.
    bool alone_in_session = false;
    session::TransportRecord transport;               // as the connection came

    // Session clock: the loop's timers run on `time`; times in the active phase are µs since
    // `start`, the present of `time` when the session was built.
    std::shared_ptr<const SteadyTime> time;
    Instant start;
    Timers timers;
    std::optional<Interval> tick;  // created by the announcement

    RateControl rate;
    Outgoing outgoing{rate.estimator};  // pacing is set by rate control
    std::shared_ptr<WriteInFlight> write = std::make_shared<WriteInFlight>();
    ImagePath image;
    VideoPath video;
    std::shared_ptr<active::ExtrasState> extras;
    std::shared_ptr<active::WebRtcState> webrtc;

    ControllerState controller;
    std::optional<std::string> last_clipboard;  // shared by the clipboard poll and apply
    // The clipboard read under way on the blocking pool. A read asks the text's owner, another
    // program that may be slow or hung, and waits up to seconds for it: never on the session's
    // own thread, which the runtime shares with every other session and the engine.
    std::optional<oneshot<std::optional<clipboard::ClipboardText>>::Receiver> clipboard_read;
    SystemSound sound;
    std::optional<sound::MicPlayer> mic;  // the controller's microphone, while it is on
    SessionFiles files;

    // What this session shows or blocks on the host's screen (overlay_apply.cpp).
    std::uint32_t drawings = 0;        // strokes since the last clear; at most 100
    std::uint8_t pointer_overlay = 0;  // last value applied through the pointer-overlay message
    std::uint8_t local_block = 0;      // last value applied through the local-input-block message

    bool queue_overflowed = false;        // a message found the control queue full: the session ends
    std::optional<core::GoodbyeCode> goodbye;  // the goodbye code sent at the end, if any
};

// Builds the active state once the controller is accepted, at the present of `time` (the
// system's steady clock; tests give a manual one).
std::shared_ptr<ActiveSession> new_session(core::ConnectionId id, vexo::channel::ChannelKeys keys,
                                           std::shared_ptr<context::HostContext> shared, session::TransportRecord record,
                                           core::SessionReceiver& commands,
                                           std::shared_ptr<const SteadyTime> time = system_steady_time());

// Microseconds on the session clock at `now`, saturating.
std::int64_t session_us(const ActiveSession& s, Instant now);

// Stops forwarding system sound (the forwarder thread ends by itself).
void stop_system_sound(SystemSound& sound);

// Queues [code][payload] on the control queue. A full queue (a controller that stopped
// reading) drops the message and reports false.
bool queue_message(ActiveSession& s, std::uint8_t code, std::span<const std::uint8_t> payload);

// Runs every deadline that has passed at `now`: blocked-time mark, tile refresh, link report,
// text field, statistics, clipboard, the WebRTC attempt's expiry.
void on_timers(ActiveSession& s, Instant now);

// The clipboard poll on its own (part of on_timers): starts a read of the host clipboard on the
// blocking pool when the session may send the controller its text and no read is under way.
void poll_clipboard(ActiveSession& s);
// The poll's read once it has come back: a new text goes to the controller. False while no
// result waits.
bool take_clipboard_read(ActiveSession& s);

// The earliest of the session's wake-up instants (the next image job, the blocked-time mark,
// pacing, the tile refresh, the link report, the text field, statistics, the clipboard, the
// WebRTC attempt), or none.
std::optional<Instant> wakeup_instant(const ActiveSession& s, Instant now);

}  // namespace zanur::host::session::active
