// The image send path of an active session: which captured frame is converted next and when,
// the conversion on the blocking pool, its output handed to the outgoing queues, the image
// mode the controller chooses, and the refinement of lossy tiles once the screen settles.
#pragma once

#include <cstdint>
#include <memory>

#include "host/capture/capture_thread.hpp"
#include "host/session/active/image_geometry.hpp"
#include "host/session/active/image_job.hpp"
#include "vexo/messages/control.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

// Lossy tiles are refined this long after the last tile frame; retried after a busy link.
inline constexpr std::int64_t REFRESH_AFTER_MS = 420;
inline constexpr std::int64_t REFRESH_RETRY_MS = 200;

// A newly captured frame: kept as the newest of its display until a job takes it (dropped
// while the session is paused or sends video).
void on_captured_frame(active::ActiveSession& s, capture::FramePtr frame);

// Queues the newest captured frame of every screen again, as after a capture: what the
// controller asked to see anew (a key frame, the periodic refresh, a new screen layout, a change
// of access such as the end of a pause) goes out even on a screen that has not changed since.
void refresh_all(active::ActiveSession& s);

// Starts at most one conversion when a frame waits and the link, the pace and the legacy
// acknowledgement allow it.
void start_job(active::ActiveSession& s);

// The session's current target (width, fps).
Geometry target_geometry(const active::ActiveSession& s);

// The result of the job in flight; null when the job failed.
void on_job_done(active::ActiveSession& s, std::shared_ptr<JobResult> result);

// The refinement of lossy tiles, run when its deadline has passed.
void tile_refresh(active::ActiveSession& s);

// The "quic", "frames" and "linkReport" members of a control message.
void on_control(active::ActiveSession& s, const vexo::messages::ControlMessage& message);

// Microseconds since the engine started, saturating: the clock of capture times.
std::int64_t engine_us(const active::ActiveSession& s);

}  // namespace zanur::host::session::active
