// The image send path of an active session: which captured frame is converted next and when,
// the conversion on the blocking pool, its output handed to the outgoing queues, the image
// mode the controller chooses, and the refinement of lossy tiles once the screen settles.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>

#include "common/broadcast.hpp"
#include "common/oneshot.hpp"
#include "host/capture/thread.hpp"
#include "host/session/active/image_geometry.hpp"
#include "host/session/active/image_job.hpp"
#include "vexo/messages/control.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

using Instant = std::chrono::steady_clock::time_point;

// Lists the image path keeps for its statistics, and their lengths.
inline constexpr std::size_t CONVERSION_TIMES_LIMIT = 30;
inline constexpr std::size_t FRAME_SIZES_LIMIT = 30;
inline constexpr std::size_t TILE_FRAME_SIZES_LIMIT = 5;

struct ImageStatistics {
    std::deque<std::int64_t> conversion_times;  // limit CONVERSION_TIMES_LIMIT
    std::deque<std::int64_t> frame_sizes;       // limit FRAME_SIZES_LIMIT
    std::deque<std::int64_t> tile_frame_sizes;  // limit TILE_FRAME_SIZES_LIMIT
};

// A display whose newest captured frame is still to be sent. Only its sequence is noted: the frame
// stays with the capture's latest frames until a job takes it, so that a frame no job wants is
// held by nobody but the capture, which then writes its next picture into that frame's buffer.
struct PendingFrame {
    std::uint64_t sequence = 0;  // the newest frame noted
    bool again = false;          // sent even when the session sent that very frame already
};

// The image path's part of the session.
struct ImagePath {
    using Instant = std::chrono::steady_clock::time_point;

    std::optional<broadcast<capture::FramePtr>::Receiver> captured;  // none: no capture link
    std::map<std::uint8_t, PendingFrame> pending_frames;             // by display
    std::map<std::uint8_t, std::uint64_t> capture_times;             // µs, by display
    std::map<std::uint8_t, std::uint64_t> last_sequences;            // of the last frame taken, by display
    std::uint32_t frame_id = 0;
    std::optional<std::uint8_t> last_display;  // the display served last
    std::uint32_t last_source_width = 65'536;
    std::shared_ptr<ConversionCache> conversion_cache;
    std::shared_ptr<TileStates> tile_states;
    bool stream_on = true;
    bool frames_negotiated = false;
    bool tile_mode = false;
    bool force_full = false;
    bool tiles_negotiable = false;
    std::uint8_t last_text_field = 2;  // 0 none focused, 1 focused, 2 unknown
    vexo::messages::QualityMode quality = vexo::messages::QualityMode::Auto;
    // The job converting frames on the blocking pool; its result comes back here.
    std::optional<oneshot<std::shared_ptr<JobResult>>::Receiver> job;
    Instant next_job;                     // no job starts before
    std::optional<Instant> stream_start;  // the image stream turns on here
    std::optional<Instant> tile_refresh;  // lossy tiles are refined here
    ImageStatistics stats;
};

// Lossy tiles are refined this long after the last tile frame; retried after a busy link.
inline constexpr std::int64_t REFRESH_AFTER_MS = 420;
inline constexpr std::int64_t REFRESH_RETRY_MS = 200;

// A newly captured frame: its display is noted as having one to send, and the next job takes
// the newest frame of that display then (nothing while the session is paused; video takes the
// frame itself).
void on_captured_frame(active::ActiveSession& s, capture::FramePtr frame, Instant now);

// Queues the newest captured frame of every screen again, as after a capture: what the
// controller asked to see anew (a key frame, the periodic refresh, a new screen layout, a change
// of access such as the end of a pause) goes out even on a screen that has not changed since.
void refresh_all(active::ActiveSession& s, Instant now);

// Starts at most one conversion when a frame waits and the link, the pace and the legacy
// acknowledgement allow it.
void start_job(active::ActiveSession& s, Instant now);

// The session's current target (width, fps).
Geometry target_geometry(const active::ActiveSession& s);

// The result of the job in flight; null when the job failed.
void on_job_done(active::ActiveSession& s, std::shared_ptr<JobResult> result, Instant now);

// The refinement of lossy tiles, run when its deadline has passed.
void tile_refresh(active::ActiveSession& s, Instant now);

// The "quic", "frames" and "linkReport" members of a control message.
void on_control(active::ActiveSession& s, const vexo::messages::ControlMessage& message, Instant now);

}  // namespace zanur::host::session::active
