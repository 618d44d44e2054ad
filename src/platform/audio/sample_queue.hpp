// The queue between the producer of played samples (the controller's microphone) and the
// audio output thread: it absorbs jitter (playback starts at 60 ms queued) and bounds
// latency (above 200 ms it is cut back to the newest 60 ms).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace zanur::audio {

inline constexpr std::size_t SAMPLE_RATE = 48'000;
inline constexpr std::size_t PRIMING_THRESHOLD = 2'880;
inline constexpr std::size_t LATENCY_CAP = 9'600;
inline constexpr std::size_t TRIM_TARGET = 2'880;
inline constexpr std::size_t SILENCE_LIMIT = 48'000;

class SampleQueue {
public:
    // Appends min(missing_frames, 1 s) of silence, then every whole 16-bit little-endian
    // sample of `pcm` (an odd last byte is ignored), then trims to the newest 60 ms when more
    // than 200 ms are queued.
    void push(std::span<const std::uint8_t> pcm, std::uint64_t missing_frames);

    // Fills `frames` stereo frames (2 × frames samples in `out`): each queued sample goes to
    // both channels. Nothing is taken until 60 ms are queued; an underrun fills the rest with
    // silence and waits for 60 ms again. Allocates nothing.
    void fill(std::span<std::int16_t> out, std::size_t frames);

    std::size_t size() const;
    bool primed() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::int16_t> samples_;
    bool primed_ = false;
};

}  // namespace zanur::audio
