// The video send path of an active session: the switch into and out of video ("frames":
// "video"), the subscription to the host's video hub with the encoder request built from rate
// control, captured frames handed to the hub, the access units taken from the session's queue,
// key-frame requests, and the video frame messages queued for the link.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/session/active/video_overlay.hpp"
#include "host/video/output_queue.hpp"
#include "ratectl/rate_window.hpp"
#include "ratectl/send_limits.hpp"

namespace zanur::host::video {
class VideoHandle;
}

namespace zanur::host::session::active {

struct ActiveSession;

struct VideoPath {
    using Instant = std::chrono::steady_clock::time_point;

    VideoPath();
    ~VideoPath();
    VideoPath(VideoPath&&) noexcept;

    bool active = false;
    bool refused = false;                   // the pipeline failed in this session: images only
    std::vector<std::string> host_codecs;   // what the host encodes; empty: no video
    std::vector<std::string> negotiated;    // host ∩ controller
    std::unique_ptr<video::VideoHandle> subscription;
    std::deque<video::EncodedFramePtr> queue;  // units waiting to be sent
    std::set<std::uint8_t> awaiting_key;       // non-key units of these displays are dropped
    std::optional<Instant> reconfigure;
    ratectl::RateWindow sent_bytes{1'000'000};  // units taken from the pipeline
    std::uint32_t last_source_width = 0;
    OverlayState overlay;
    ratectl::HysteresisSwitch hold;  // keeps the frame rate down after congestion
    std::int64_t refresh_bitrate = 0;  // as the last governor step found it; 0: no refresh
    ratectl::FlushLimiter backoff;   // drops what cannot drain; engine-clock µs
    struct KeyMark {
        std::uint32_t id = 0;
        std::int64_t sent_us = 0;  // session clock
    };
    std::optional<KeyMark> last_key;  // the last key frame sent
};

// The "frames" member: "video" switches to video (returns false: handled here), with the tile
// overlay when `overlay` asks for it; a leave request returns to images. True when the image
// path carries on with the value.
bool switch_frames(ActiveSession& s, const std::string& text, bool leave, const std::vector<std::string>& codecs,
                   bool overlay, std::chrono::steady_clock::time_point now);

// Back to images, with a full image of every screen.
void leave_video(ActiveSession& s, std::chrono::steady_clock::time_point now);

// Drops the queued units and asks the encoders for a key frame on every screen.
void request_video_key_frame(ActiveSession& s, std::chrono::steady_clock::time_point now);

// Joins, updates or leaves the hub with the encoder request of the moment.
void configure_video(ActiveSession& s, std::chrono::steady_clock::time_point now);

// Leaves the hub: the encoders stop working for this session, and the hub chooses again for
// the sessions that remain.
void drop_video_subscription(ActiveSession& s);

// The bitrate to ask the encoders for, bit/s.
std::int64_t video_target_bitrate(const ActiveSession& s);
// The bitrate that sharpening settled content may use, bit/s.
std::int64_t video_refresh_bitrate(const ActiveSession& s);
// Whether the video hold keeps the frame rate down after congestion.
bool video_hold_on(const ActiveSession& s);

// Takes what the pipeline produced; false when nothing was waiting.
bool on_video_outputs(ActiveSession& s, std::chrono::steady_clock::time_point now);

// Queues as many waiting units as the link estimator admits, as video frame messages.
void flush_video(ActiveSession& s, std::chrono::steady_clock::time_point now);

// The video path's timers: the reconfigure deadline, then the overlay check (when due or unset).
void on_video_timers(ActiveSession& s, std::chrono::steady_clock::time_point now);
// The earliest of the video path's deadlines, if any.
std::optional<std::chrono::steady_clock::time_point> video_deadline(const ActiveSession& s,
                                                                    std::chrono::steady_clock::time_point now);

// Hands a captured frame to the hub (video mode).
void submit_video_frame(ActiveSession& s, const capture::FramePtr& frame, std::chrono::steady_clock::time_point now);

}  // namespace zanur::host::session::active
