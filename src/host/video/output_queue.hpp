// What the screen workers hand to one peer: a locked queue of video items (access units, fatal
// encoder errors and overlay tile images) with a wake-up for the peer's select loop, the access-unit record
// every subscriber shares, and the encode session's shared list of subscribers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/wake_handle.hpp"
#include "host/capture/thread.hpp"

namespace zanur::host::video {

// At most this many access units of one display wait in one subscriber's queue.
inline constexpr std::size_t MAX_QUEUED_UNITS = 60;

// The pixels an access unit was encoded from: the captured frame itself, or an owned copy of
// its reduced picture.
struct FrameRef {
    capture::FramePtr frame;                 // set when the pixels are the frame's own
    std::vector<std::uint8_t> scaled;        // else the reduced RGBA picture
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // RGBA rows of width × 4 bytes; null when a frame's read-back failed.
    const std::vector<std::uint8_t>* pixels() const { return frame ? frame->pixels() : &scaled; }
};

// One access unit, shared read-only by every subscriber.
struct EncodedFrame {
    bool timing_valid = false;
    double encode_ms = 0.0;
    std::vector<std::uint8_t> data;
    // Changed 64×64 tiles since the previous unit, row-major, least significant bit first;
    // only while tiles are tracked.
    std::optional<std::vector<std::uint8_t>> tiles;
    std::uint64_t capture_time = 0;  // µs, as the session submitted the newest frame
    std::shared_ptr<const FrameRef> frame_ref;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool keyframe = false;
    bool refined = false;
    bool droppable = false;  // upper temporal layer of a two-layer stream: may be skipped
    std::uint8_t codec = 0;
    std::uint8_t display = 0;
};

using EncodedFramePtr = std::shared_ptr<const EncodedFrame>;

struct VideoUnit {
    EncodedFramePtr frame;
};
struct VideoFailure {
    std::string text;
};
// Settled tiles of one display coded without loss, to be drawn over the video; `pass` is the
// refresh pass the tiles were chosen for.
struct Image {
    std::uint8_t display = 0;
    std::uint64_t pass = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::vector<std::uint8_t>> messages;    // tile messages, cheapest tiles first
    std::vector<std::vector<std::uint64_t>> tiles;      // the tiles of each message
    std::vector<std::uint64_t> not_sent;                // too busy to code without loss
};
// An overlay conversion that produced nothing (or never started).
struct ImageMissing {};
using VideoOutput = std::variant<VideoUnit, VideoFailure, Image, ImageMissing>;

// One peer's queue. Shared by its session and the encoder threads of its encode session.
class VideoSubscriber {
public:
    // The session's loop is woken after every push; pushes before this are found by its next poll.
    void set_waker(WakeHandle wake);
    void push(VideoOutput item);
    // Every queued item, in push order; the queue is empty afterwards.
    std::vector<VideoOutput> take_all();
    // Delivers one access unit with the per-display back-pressure; returns false when the
    // queue overflowed and the display now waits for a keyframe.
    bool deliver(const EncodedFramePtr& frame);
    bool waiting_for_keyframe(std::uint8_t display) const;

private:
    void notify();
    mutable std::mutex lock_;
    std::deque<VideoOutput> queue_;
    std::set<std::uint8_t> waiting_;
    WakeHandle wake_;
};

using SubscriberPtr = std::shared_ptr<VideoSubscriber>;

// The subscriber list and the displays owed a keyframe, of one encode session. The two
// locks are never held together.
class SessionShared {
public:
    void add(const SubscriberPtr& subscriber);
    void remove(const SubscriberPtr& subscriber);
    std::vector<SubscriberPtr> subscribers() const;
    // Marks the display; returns false when it was marked already (a keyframe is on its way).
    bool mark_keyframe_pending(std::uint8_t display);
    void keyframe_published(std::uint8_t display);
    bool keyframe_pending(std::uint8_t display) const;

private:
    mutable std::mutex list_lock_;
    std::vector<SubscriberPtr> list_;
    mutable std::mutex pending_lock_;
    std::set<std::uint8_t> pending_;
};

}  // namespace zanur::host::video
