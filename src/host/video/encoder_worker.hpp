// The encoder of one display ("zanur-video-N"): takes frames, settings, keyframe requests and a
// stop from its channel, owns one VideoEncoder at a time and publishes every access unit to
// the subscribers of its encode session. When the picture settles it re-encodes the last frame
// a bounded number of times so that static content sharpens.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/blocking_channel.hpp"
#include "host/capture/thread.hpp"
#include "host/video/encoder_probe.hpp"
#include "host/video/frame_input.hpp"
#include "host/video/output_queue.hpp"
#include "host/video/settings.hpp"
#include "ratectl/video_budget.hpp"

namespace zanur::host::video {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Rect = zanur::capture::Rect;

// What the encoder thread's channel carries.
struct EncoderMessage {
    enum class Kind : std::uint8_t { Frame, KeyframeRequest, Settings, Stop };
    Kind kind = Kind::Stop;
    capture::FramePtr frame;         // Frame
    std::uint64_t capture_time = 0;  // Frame: µs, as the session gives it
    EncoderSettings settings;        // Settings

    static EncoderMessage new_frame(capture::FramePtr f, std::uint64_t at) { return {Kind::Frame, std::move(f), at, {}}; }
    static EncoderMessage keyframe() { return {Kind::KeyframeRequest, nullptr, 0, {}}; }
    static EncoderMessage new_settings(const EncoderSettings& s) { return {Kind::Settings, nullptr, 0, s}; }
    static EncoderMessage stop() { return {}; }
};
using EncoderSender = blocking_channel<EncoderMessage>::Sender;

// The first settle check runs this long after the last new frame, then every REFINE_EVERY.
inline constexpr auto SETTLE_DELAY = std::chrono::milliseconds(250);
inline constexpr auto REFINE_EVERY = std::chrono::milliseconds(200);
inline constexpr auto OUTPUT_POLL = std::chrono::milliseconds(2);
// How soon a frame the encoder left untaken is given again.
inline constexpr auto RESUBMIT_AFTER = std::chrono::milliseconds(10);
// An encoder counts a frame as pending for half a second only; a unit that comes out later (a
// loaded machine, a first frame) is still looked for this long, at this slower pace: on a still
// screen nothing else would make the thread collect it.
inline constexpr auto LATE_OUTPUT_POLL = std::chrono::milliseconds(20);
inline constexpr auto LATE_OUTPUT_WAIT = std::chrono::seconds(5);

// The size an encoder gets for a width × height picture, or none when a side is below 2.
std::optional<std::pair<std::uint32_t, std::uint32_t>> encoded_size(std::uint32_t width, std::uint32_t height);

// 32×32 blocks whose bytes differ between two pictures of one size, row by row; none when
// the two cannot be compared (the whole picture counts as changed).
std::optional<std::vector<Rect>> compare_blocks(const capture::ScreenFrame& a, const capture::ScreenFrame& b);

// A tile bitmap of a given picture size (bytes absent: none collected).
struct TileBits {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::vector<std::uint8_t>> bits;
};

struct PendingFrame {
    TileBits tiles;
    std::int64_t timestamp = 0;  // µs since the hub's start
    std::uint64_t capture_time = 0;
    std::shared_ptr<const FrameRef> frame_ref;
};

struct RefinementProbe {
    std::vector<ratectl::QualitySample> samples;
    Instant deadline;
    std::uint32_t count = 0;
    std::uint32_t limit = 0;
};

struct WorkerSetup {
    std::uint8_t display = 0;
    Instant start;  // every encoder timestamp is µs since here
    EncoderSettings settings;
    std::shared_ptr<EncoderFactory> factory;
    std::shared_ptr<SessionShared> shared;
};

// The encoder thread's state and its steps; the thread alone uses it (tests drive it directly).
class EncoderWorker {
public:
    explicit EncoderWorker(WorkerSetup setup);

    // Handles one batch of messages taken together; false when it held a stop.
    bool handle_batch(std::vector<EncoderMessage> batch, Instant now);
    // What a timed wake-up does: drain output, run the settle check when it is due.
    void on_wake(Instant now);
    // The next instant the thread must wake without a message, if any.
    std::optional<Instant> next_deadline(Instant now) const;

    bool has_encoder() const { return encoder_ != nullptr; }
    bool disabled() const { return disabled_; }
    bool probe_armed() const { return probe_.has_value(); }
    const EncoderSettings& settings() const { return settings_; }

private:
    void chain_damage(const capture::ScreenFrame& frame);
    void apply_settings(const EncoderSettings& next);
    void encode_new_frame(const capture::FramePtr& frame, std::uint64_t capture_time, Instant now);
    bool submit_frame(const capture::FramePtr& frame, std::uint64_t capture_time, Instant now);
    void drain_output(Instant now);
    void fold_pending();
    void publish(video_encode::EncodedUnit unit, bool timing_valid, double encode_ms, bool refined, Instant now);
    void fail(const std::string& text);
    void reset_tokens();
    std::int64_t timestamp(Instant now) const;
    void log_stats(Instant now);
    // Settle checks (refinement.cpp).
    void feed_budget(const capture::FramePtr& frame, const std::optional<std::vector<Rect>>& damage,
                     std::uint64_t damaged_area, Instant now);
    void run_probe(Instant now);
    bool try_sharper_encoder(double quality, Instant now);

    struct Stats {
        std::optional<Instant> last_line;
        double max_latency_ms = 0.0;
        std::uint32_t units = 0;
        std::uint32_t stalls = 0;
    };

    std::uint8_t display_;
    Instant start_;
    EncoderSettings settings_;
    std::shared_ptr<EncoderFactory> factory_;
    std::shared_ptr<SessionShared> shared_;
    std::unique_ptr<video_encode::VideoEncoder> encoder_;
    std::optional<std::uint64_t> last_sequence_;
    std::optional<std::vector<Rect>> damage_;  // none: the whole frame
    capture::FramePtr last_frame_;
    std::uint64_t last_capture_time_ = 0;
    std::deque<PendingFrame> pending_;
    TileBits tile_bits_;
    TileBits change_bits_;
    capture::FramePtr reference_frame_;
    std::shared_ptr<const FrameRef> frame_ref_;
    std::uint64_t changed_area_ = 0;
    ratectl::TokenBucket tokens_;
    std::optional<RefinementProbe> probe_;
    std::uint32_t error_count_ = 0;
    // When the encoder left the last frame untaken: when to give it again.
    std::optional<Instant> resubmit_at_;
    // Until when a unit submitted but not yet out is looked for after the encoder stopped
    // counting it as pending.
    std::optional<Instant> late_output_until_;
    bool force_keyframe_ = true;
    bool disabled_ = false;
    Stats stats_;
};

// Starts the display's thread "zanur-video-N" (detached) and returns the sender of its channel.
// When the system refuses the thread, the channel stays unread (a log line says so).
EncoderSender spawn_encoder(WorkerSetup setup);

}  // namespace zanur::host::video
