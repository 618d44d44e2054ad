// The simulated machine's sound: an output device that records every frame played and can be
// scripted to refuse opening or to fail while playing, and a capture device fed by the test.
#pragma once

#include "platform/audio/output.hpp"
#include "platform/audio/sound_capture.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zanur::sim {

struct SimCapturePacket {
    std::vector<std::uint8_t> pcm;  // empty with `silent`: frames of silence
    std::uint32_t frames = 0;
    bool silent = false;
};

struct SimSound {
    std::mutex lock;
    std::condition_variable changed;

    // Output.
    std::optional<audio::AudioFailure> enumerator_failure;
    std::deque<std::optional<audio::AudioFailure>> open_script;  // per attempt; empty: success
    std::uint32_t buffer_frames = 4'800;
    std::uint32_t padding = 0;              // frames the device says it still holds
    std::deque<std::uint64_t> device_lives; // render passes each newly opened device survives; empty: all
    std::vector<std::int16_t> played;       // every stereo frame released to the device
    std::uint64_t open_attempts = 0, stops = 0;
    bool default_changed = false;           // the default device changed (taken by the output)
    std::int64_t clock_ms = 0;              // advanced by tests' sleeps
    std::vector<std::int64_t> open_times;   // clock_ms at each open attempt

    // Capture.
    bool process_loopback_available = true;
    std::optional<audio::AudioFailure> endpoint_failure;
    std::deque<SimCapturePacket> to_capture;
    bool fail_when_drained = false;         // the device disappears once `to_capture` is empty
    std::uint64_t capture_polls = 0;        // packet requests made by the capture thread
};

audio::OutputSystemFactory output_system_factory(std::shared_ptr<SimSound> sound);
audio::CaptureSystemFactory capture_system_factory(std::shared_ptr<SimSound> sound);

}  // namespace zanur::sim
