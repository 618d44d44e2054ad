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

// Tiles wait for a refresh and nothing but rate control holds it back: the governor's
// pressure, the video hold, or a target below the refresh's floor that the bitrate cap would
// let it pass. Nothing is in flight for the overlay then (no job, no record, no queued unit).
bool refresh_held_by_rate(const ActiveSession& s);

// When the loop must wake for the overlay, if ever.
std::optional<std::chrono::steady_clock::time_point> overlay_deadline(const ActiveSession& s,
                                                                      std::chrono::steady_clock::time_point now);

}  // namespace zanur::host::session::active
