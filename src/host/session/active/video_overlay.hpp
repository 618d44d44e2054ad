// The tile overlay over the video: tiles of a display that stopped changing are sent once more,
// without loss, as refresh frames that the controller draws over the decoded picture. The video
// policy says which tiles have settled; one conversion thread at a time codes them, and the
// pieces go out only while no access unit waits. Pieces a newer access unit made obsolete are
// taken back out of the outgoing queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/video/output_queue.hpp"
#include "ratectl/video_policy.hpp"

namespace zanur::host::session::active {

struct ActiveSession;

// One coded message of the refresh under way, with the tiles it paints.
struct OverlayPiece {
    std::vector<std::uint8_t> message;
    std::vector<std::uint64_t> tiles;
};

// The refresh of one display under way: what the conversion made, sent piece by piece.
struct OverlayRecord {
    std::uint8_t display = 0;
    std::uint64_t pass = 0;  // the policy's token for the pass
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint64_t> not_sent;  // chosen but not coded: nothing to send for them
    std::deque<OverlayPiece> pieces;
    bool probe = false;  // a pass that probes an idle link: its pieces keep the floor's pace
};

// A refresh piece handed to the outgoing queues; `notifier` expires once it has left them.
struct QueuedOverlayPiece {
    std::weak_ptr<void> notifier;
    std::uint8_t display = 0;
    std::uint64_t pass = 0;
    std::uint32_t frame_id = 0;
    std::vector<std::uint64_t> tiles;
};

struct OverlayState {
    using Instant = std::chrono::steady_clock::time_point;

    bool requested = false;    // the controller's "overlay" choice
    bool job_pending = false;  // a conversion thread works for this session
    ratectl::VideoPolicy policy;
    std::map<std::uint8_t, std::shared_ptr<const video::FrameRef>> latest;  // source of the newest unit
    std::optional<OverlayRecord> record;
    std::optional<Instant> retry;  // the next overlay check
    std::vector<QueuedOverlayPiece> queued;
    std::uint32_t abandoned = 0;  // obsolete pieces since the last recovery line
    std::optional<Instant> last_recovery_line;
    std::optional<Instant> last_change;  // when a unit last changed the picture
    // The refresh as a probe of an idle link (refresh_probe_allowed): its pieces go out no
    // faster than the refresh's floor, and their answers judge the link for rate control.
    bool probe_job = false;                   // the conversion under way codes a probe pass
    std::optional<Instant> probe_next;        // when the floor's pace lets the next probe piece go
    std::vector<std::uint32_t> probe_frames;  // probe pieces sent and not answered yet

    // Forgets the tiles, the frames, the refresh under way and the next check.
    void clear();
};

// The displays, ascending, whose next refresh check is due at `now_us`.
std::vector<std::uint8_t> pending_displays(const ratectl::VideoPolicy& policy, std::int64_t now_us);

// The first queued refresh piece of `display` still waiting to be sent whose pass the policy
// no longer recognises; end() when none.
std::vector<QueuedOverlayPiece>::iterator find_other_stream(std::vector<QueuedOverlayPiece>& queued, std::uint8_t display,
                                                       const ratectl::VideoPolicy& policy);

// Whether the session's video may carry the overlay (asked for, video on, and not relayed
// unless images have their own QUIC stream).
bool overlay_allowed(const ActiveSession& s);

// What an access unit tells the overlay: the tiles it changed, its source picture, and the
// refresh pieces it made obsolete.
void note_unit(ActiveSession& s, const video::EncodedFrame& unit, std::chrono::steady_clock::time_point now);

// A conversion's result: the new refresh record (or nothing), and the job is over.
void on_overlay_output(ActiveSession& s, video::VideoOutput& output);

// Sends the next refresh piece when nothing else waits; run by the video flush when no unit is queued.
void flush_overlay(ActiveSession& s, std::chrono::steady_clock::time_point now);

// The deflated changed-tile bitmap to attach to a delta unit, when the overlay tracks its display.
std::optional<std::vector<std::uint8_t>> invalidation_map(const ActiveSession& s, const video::EncodedFrame& unit);

// The overlay check: starts a conversion of the settled tiles of a due display.
void overlay_refresh(ActiveSession& s, std::chrono::steady_clock::time_point now);

// Rate control hears of the link only through answers to what is sent. A verdict given in a
// congested moment (a target below the refresh's floor, the pressure flag, the video hold)
// would hold the refresh back for as long as nothing is sent, and on a still screen only the
// refresh would send. So when tiles wait and rate control alone holds their refresh back (the
// bitrate cap would let it run) over an idle link (nothing in flight, and the picture unchanged
// for a second: no video of its changes flows), the refresh goes at its floor as a probe: one
// pass at a time, no faster than the floor, and the answers to its pieces judge the link
// (`take_probe_answer`).
bool refresh_probe_allowed(const ActiveSession& s, std::chrono::steady_clock::time_point now);

// Whether `frame_id` is a probe piece waiting for its answer; it no longer waits.
bool take_probe_answer(OverlayState& o, std::uint32_t frame_id);

// When the loop must wake for the overlay, if ever.
std::optional<std::chrono::steady_clock::time_point> overlay_deadline(const ActiveSession& s,
                                                                      std::chrono::steady_clock::time_point now);

}  // namespace zanur::host::session::active
