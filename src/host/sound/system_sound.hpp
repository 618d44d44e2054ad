// The session's system sound: one forwarder thread, "zanur-audio-fwd", per session that asked
// for sound, started over an opened loopback capture and stopped when the session drops its handle.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/mpsc.hpp"
#include "common/result.hpp"
#include "host/sound/forwarder.hpp"

namespace zanur::host::sound {

// Sets the forwarder's stop flag when dropped; the thread ends within STOP_POLL.
class ForwarderStop {
public:
    explicit ForwarderStop(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    ForwarderStop(ForwarderStop&&) noexcept = default;
    ForwarderStop& operator=(ForwarderStop&& o) noexcept;
    ForwarderStop(const ForwarderStop&) = delete;
    ForwarderStop& operator=(const ForwarderStop&) = delete;
    ~ForwarderStop();

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

struct SystemSoundHandle {
    mpsc<SoundChunk>::Receiver chunks;  // 16 places
    ForwarderStop stop;
};

// Opens the loopback capture and starts the forwarder on it; the error text is the platform's
// (the capture could not open) or the system's (the thread could not start).
Result<SystemSoundHandle, std::string> start_system_sound(const LoopbackOpener& open);

// The same with the forwarder's clock, sleep and log lines given (tests).
Result<SystemSoundHandle, std::string> start_system_sound(ForwarderWorld world, RetryPolicy policy,
                                                          std::chrono::milliseconds long_retry);

}  // namespace zanur::host::sound
