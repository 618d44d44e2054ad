// The state of a session's active phase, owned by the session task from acceptance to the
// end: transport, rate control, send queues, image and video paths, timers and the channels the
// select loop polls. `on_timers` runs the deadlines that have passed.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/broadcast.hpp"
#include "common/interval.hpp"
#include "common/mpsc.hpp"
#include "common/oneshot.hpp"
#include "common/watch.hpp"
#include "host/capture/capture_thread.hpp"
#include "host/engine/engine.hpp"
#include "host/engine/host_event.hpp"
#include "host/engine/peer_records.hpp"
#include "host/engine/registry.hpp"
#include "host/files/worker_files.hpp"
#include "host/net/byte_transport.hpp"
#include "host/session/active/outgoing.hpp"
#include "host/session/session_args.hpp"
#include "platform/sound_capture.hpp"
#include "ratectl/link_estimator.hpp"
#include "ratectl/quality_mode.hpp"
#include "ratectl/rate_governor.hpp"
#include "ratectl/rate_window.hpp"
#include "ratectl/send_limits.hpp"
#include "vexo/channel/records.hpp"

// Records of other modules.
namespace zanur::webrtc {
struct Attempt;
}
namespace zanur::video {
struct Subscription;
struct OverlayState;
}  // namespace zanur::video
namespace zanur::audio {
struct ControllerMic;
}

namespace zanur::host::session::active {

// Records owned by the send paths and side channels; each path defines its own.
struct ExtrasState;
struct ConversionCache;
struct TileStates;
struct JobResult;

using Instant = std::chrono::steady_clock::time_point;

// Lists the image and video paths keep for their statistics, and their lengths.
inline constexpr std::size_t CONVERSION_TIMES_LIMIT = 30;
inline constexpr std::size_t FRAME_SIZES_LIMIT = 30;
inline constexpr std::size_t VIDEO_STATS_LIMIT = 30;
inline constexpr std::size_t TILE_FRAME_SIZES_LIMIT = 5;

// The largest clipboard text exchanged either way.
inline constexpr std::size_t CLIPBOARD_MAX_BYTES = 1'048'576;

inline constexpr std::chrono::seconds STATISTICS_PERIOD{10};
inline constexpr std::chrono::seconds CLIPBOARD_PERIOD{1};
inline constexpr std::chrono::milliseconds TEXT_FIELD_PERIOD{100};
inline constexpr std::chrono::milliseconds BLOCKED_MARK_AGE{250};

// The goodbye code the host sends when the controller went silent for too long.
inline constexpr std::uint8_t GOODBYE_INACTIVITY = 3;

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

struct QuicLossTracker {
    bool started = false;
    std::uint32_t level = 0;
    std::optional<std::int64_t> last_exit;
};

// Video pacing state: the hold that keeps the frame rate down after congestion, the backoff of
// queue flushes, and the deadlines of the video path.
struct VideoTiming {
    ratectl::HysteresisSwitch hold{200'000, 60'000, 300'000, 1'000'000};
    ratectl::FlushLimiter backoff{1'000'000, 2'000'000, 16'000'000, 4'194'304, 2'000'000};
    std::optional<std::uint32_t> awaited_frame;
    ratectl::RateWindow sent_bytes{1'000'000};
    std::optional<Instant> reconfigure_deadline;
    std::optional<Instant> overlay_deadline;
    bool overlay_output_pending = false;
    std::int64_t refresh_bitrate = 0;
};

struct VideoState {
    bool on = false;
    bool overlay_requested = false;
    std::shared_ptr<video::Subscription> subscription;  // none: not subscribed
    std::vector<std::string> encodable;                 // the host's codec ids; empty: no video
    std::vector<std::string> negotiated;
    std::set<std::uint8_t> awaiting_key_frame;
    std::shared_ptr<video::OverlayState> overlay;
    // Told by the video pipeline when outputs are ready; none without a pipeline.
    std::optional<mpsc<std::uint8_t>::Receiver> outputs_ready;
};

struct Statistics {
    std::deque<std::int64_t> conversion_times;  // limit CONVERSION_TIMES_LIMIT
    std::deque<std::int64_t> frame_sizes;       // limit FRAME_SIZES_LIMIT
    std::deque<std::int64_t> video;             // limit VIDEO_STATS_LIMIT
    std::deque<std::int64_t> tile_frame_sizes;  // limit TILE_FRAME_SIZES_LIMIT
};

// Deadlines of the loop; an unset one never passes.
struct Timers {
    Instant statistics;
    Instant clipboard;
    Instant inactivity;
    std::optional<Instant> quic_retry;
    std::optional<Instant> image_start;  // the image stream turns on here
    std::optional<Instant> tile_refresh;
    std::optional<Instant> estimator_blocked;  // when the estimator blocked sending
    std::optional<Instant> link_report;
    std::optional<Instant> text_field;
};

struct WebRtcState {
    std::shared_ptr<webrtc::Attempt> attempt;  // none: no attempt
    std::uint32_t frames_lost = 0;             // on the data channel, saturating
    // The attempt driver's events; present while an attempt runs.
    std::optional<mpsc<std::uint8_t>::Receiver> driver_events;
};

struct ImagePath {
    std::map<std::uint8_t, capture::FramePtr> pending_frames;  // by display
    std::map<std::uint8_t, std::uint64_t> capture_times;      // µs, by display
    std::uint32_t frame_id = 0;
    std::optional<std::uint8_t> last_display;  // the display served last
    std::uint32_t last_source_width = 65'536;
    std::shared_ptr<active::ConversionCache> conversion_cache;
    std::shared_ptr<active::TileStates> tile_states;
    bool stream_on = true;
    bool frames_negotiated = false;
    bool tile_mode = false;
    bool force_full = false;
    bool quic_images_bound = false;
    bool tiles_negotiable = false;
    std::uint8_t last_text_field = 2;  // 0 none focused, 1 focused, 2 unknown
    vexo::messages::QualityMode quality = vexo::messages::QualityMode::Auto;
    // The job converting frames on the blocking pool; its result comes back here.
    std::optional<oneshot<std::shared_ptr<active::JobResult>>::Receiver> job;
    std::deque<FramePiece> quic_queue;  // frame pieces for the QUIC image stream
};

struct SoundCounters {
    std::uint32_t next_sequence = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t blocks_sent = 0;
    std::uint64_t blocks_dropped = 0;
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

struct ActiveSession {
    ActiveSession(engine::ConnectionId id, vexo::channel::ChannelKeys channel_keys, std::shared_ptr<engine::HostContext> host,
                  session::TransportRecord record, engine::SessionReceiver& command_receiver, Instant now);
    ~ActiveSession();
    ActiveSession(const ActiveSession&) = delete;
    ActiveSession& operator=(const ActiveSession&) = delete;

    // Connection.
    engine::ConnectionId connection;
    vexo::channel::ChannelKeys keys;  // wiped when dropped
    std::shared_ptr<engine::HostContext> shared;
    engine::SessionReceiver& commands;
    watch<engine::AccessView>::Receiver access;
    std::optional<watch<engine::ControlView>::Receiver> control;
    std::shared_ptr<std::atomic<std::uint64_t>> last_activity;  // ms on the engine clock
    bool device_key_present = false;          // decides whether resume data is announced
    std::optional<vexo::channel::SasCode> sas;         // kept until the controller asks for the words

    // Transport, as the connection came.
    session::TransportRecord transport;

    // Rate control. Pacing lives in `outgoing` (set_pacing).
    ratectl::LinkEstimator estimator;
    std::uint8_t congestion_hint = 2;  // none
    ratectl::RateGovernor governor;
    QuicLossTracker quic_loss;
    engine::ArrivalTracker arrival;
    ratectl::RateWindow blocked_time{1'000'000};

    std::shared_ptr<active::ExtrasState> extras;

    VideoTiming video_timing;
    VideoState video;

    Outgoing outgoing{estimator};
    std::shared_ptr<WriteInFlight> write = std::make_shared<WriteInFlight>();
    Statistics stats;

    // Session clock: times in the active phase are µs since `start`.
    Instant start;
    Instant next_image_job;
    Timers timers;
    std::optional<Interval> tick;  // created by the announcement

    WebRtcState webrtc;
    std::optional<std::string> last_clipboard;  // shared by the clipboard poll and apply
    ImagePath image;
    std::pair<std::uint32_t, std::uint32_t> announced_geometry{0, 0};
    SoundCounters sound;

    // Sources of the select loop.
    std::optional<broadcast<capture::FramePtr>::Receiver> captured;   // none: no capture link
    std::optional<mpsc<SoundChunk>::Receiver> system_sound;          // held while sound is forwarded

    // File worker: started on the first file request.
    std::unique_ptr<files::WorkerHandle> file_worker;  // none when the host offers no files
    std::optional<mpsc<FileReplyBatch>::Receiver> file_replies;
    std::uint32_t file_requests_in_flight = 0;

    // Dispatch state.
    bool chat_on = false;
    bool participants_on = false;
    bool rating_on = false;
    ChatIdWindow chat_ids;
    std::uint32_t drawings = 0;          // strokes since the last clear; at most 100
    std::uint8_t pointer_overlay = 0;    // last value applied through code 21
    std::uint8_t local_block = 0;        // last value applied through code 23
    bool input_error_reported = false;
    bool timing_requested = false;       // the controller asked for frame timing
    std::shared_ptr<audio::ControllerMic> microphone;  // the controller's microphone, when open
    std::bitset<256> unserved_noted;     // codes already logged as not served

    bool queue_overflowed = false;  // a message found the control queue full: the session ends
    std::optional<std::uint8_t> goodbye;  // the goodbye code sent at the end, if any
};

// Builds the active state once the controller is accepted.
std::shared_ptr<ActiveSession> new_session(engine::ConnectionId id, vexo::channel::ChannelKeys keys,
                                           std::shared_ptr<engine::HostContext> shared, session::TransportRecord record,
                                           engine::SessionReceiver& commands);

// Microseconds on the session clock at `now`, saturating.
std::int64_t session_us(const ActiveSession& s, Instant now);

// Queues [code][payload] on the control queue. A full queue (a controller that stopped
// reading) drops the message and reports false.
bool queue_message(ActiveSession& s, std::uint8_t code, std::span<const std::uint8_t> payload);

// Runs every deadline that has passed: blocked-time mark, tile refresh, link report, text
// field, statistics, clipboard, video reconfigure and overlay, WebRTC expiry.
void on_timers(ActiveSession& s);

// The clipboard poll on its own (part of on_timers), at `now`.
void poll_clipboard(ActiveSession& s);

// The earliest of the twelve wake-up instants, or none.
std::optional<Instant> wakeup_instant(const ActiveSession& s, Instant now, std::optional<Instant> video_deadline,
                                      std::optional<Instant> webrtc_deadline);

}  // namespace zanur::host::session::active
