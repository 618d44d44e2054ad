// System-sound capture: what the default output device plays, as packets of 48 kHz stereo
// 16-bit PCM with their time since the start, from one thread ("zanur-audio") through a
// bounded queue of 64 packets. A source that leaves out this process's own sound is tried
// first; the loopback of the whole device is the fall-back.
#pragma once

#include "common/result.hpp"
#include "platform/audio/error.hpp"
#include "platform/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace zanur::audio {

struct SoundPacket {
    std::vector<std::uint8_t> pcm;  // interleaved stereo frames, 4 bytes each
    std::uint64_t timestamp_us = 0; // since the capture started, saturating
};

// One packet as the source holds it until released.
struct CapturedBuffer {
    const std::uint8_t* data = nullptr;  // null: the frames are silence
    std::uint32_t frames = 0;
    bool silent = false;
};

// A running capture stream of 2 × 16-bit channels at 48 kHz.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // The next packet, nothing when none is waiting; an error ends the capture.
    virtual Result<std::optional<CapturedBuffer>, AudioFailure> next_packet() = 0;
    // Gives the packet's buffer back (errors ignored).
    virtual void release(std::uint32_t frames) = 0;
    // Waits up to `limit` for more sound (an event-driven source wakes early).
    virtual void wait(std::chrono::milliseconds limit) = 0;
    virtual void stop() = 0;
};

// The backend's sound system for capture, made and used on the capture thread.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    // A stream without this process tree's own sound; its failure only means fall back.
    virtual Result<std::unique_ptr<CaptureSource>, AudioFailure> open_process_loopback() = 0;
    // The loopback of the default output device.
    virtual Result<std::unique_ptr<CaptureSource>, AudioFailure> open_endpoint_loopback() = 0;
};

using CaptureSystemFactory = std::function<Result<std::unique_ptr<CaptureSystem>, AudioFailure>()>;

enum class CaptureMode : std::uint8_t { PerProcess, Endpoint };
struct TimedOut {};
struct Ended {};
using Received = std::variant<SoundPacket, TimedOut, Ended>;

inline constexpr std::size_t PACKET_QUEUE_PLACES = 64;

class SoundCapture {
public:
    // Returns once the thread captures, or with "son système : step : system error", the
    // system's text of a thread that could not be made, or "fil audio interrompu".
    static Result<std::unique_ptr<SoundCapture>, platform::PlatformError> start(
        CaptureSystemFactory factory, std::chrono::milliseconds poll = std::chrono::milliseconds(10));
    // Stops and joins the thread.
    ~SoundCapture();
    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    // A packet; TimedOut; or Ended once the thread has stopped and every packet was taken.
    Received receive(std::chrono::milliseconds timeout);
    CaptureMode mode() const { return mode_; }

    struct Queue;

private:
    SoundCapture(std::shared_ptr<Queue> queue, std::shared_ptr<std::atomic<bool>> stop);
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<std::atomic<bool>> stop_;
    CaptureMode mode_ = CaptureMode::Endpoint;
    std::thread thread_;
};

}  // namespace zanur::audio
