// The system-sound forwarder's body: reads the loopback capture's chunks, puts them on one
// never-decreasing microsecond timeline and hands them to the session without ever waiting for
// it. A lost capture is restarted with a short series of retries, then every `long_retry` for as
// long as the session wants sound. Time and sleeping come from outside, so that tests run the
// restarts on a clock of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/mpsc.hpp"
#include "host/sound/devices.hpp"

namespace zanur::host::sound {

// One chunk for the session: the capture's bytes unchanged and the time on the forwarder's timeline.
using SoundChunk = audio::SoundPacket;

inline constexpr std::size_t SOUND_CHANNEL_PLACES = 16;
// The longest the forwarder waits before it looks at the stop flag again.
inline constexpr std::chrono::milliseconds STOP_POLL{50};
inline constexpr std::chrono::seconds LONG_RETRY{30};

struct RetryPolicy {
    std::chrono::milliseconds retry_delay{1000};  // before each restart attempt
    std::chrono::milliseconds settle_time{5000};  // a loss this soon after a restart is the same interruption
    std::uint32_t max_attempts = 10;              // restart attempts per interruption before the slow retries
};

enum class ForwarderEnd : std::uint8_t { Stopped, Closed };

// What the forwarder reaches outside itself.
struct ForwarderWorld {
    LoopbackOpener open;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void(std::string_view)> log;  // host log lines
};

// The system's clock and sleep, host log lines on standard error.
ForwarderWorld system_world(LoopbackOpener open);

// Runs until the stop flag is seen (Stopped) or the session's receiver is gone when a chunk is
// handed over (Closed); the last capture is closed on return.
ForwarderEnd run_system_sound_capture(std::unique_ptr<LoopbackCapture> capture, const std::atomic<bool>& stop,
                                      RetryPolicy policy, std::chrono::milliseconds long_retry,
                                      mpsc<SoundChunk>::Sender& out, const ForwarderWorld& world);

}  // namespace zanur::host::sound
