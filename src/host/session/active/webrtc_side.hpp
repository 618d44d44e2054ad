// The session's side of WebRTC: a controller may offer a data channel as a second path for
// video frames and a few latency-sensitive messages. The session answers through one driver
// per attempt, holds what arrives on the channel until the controller says "use", then sends
// video there, and gives the attempt up (back to the in-band stream, the session going on)
// when anything goes wrong.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/wake_handle.hpp"
#include "vexo-webrtc/driver.hpp"
#include "vexo/messages/rtc_signal.hpp"

namespace zanur::host::session::active {

struct ActiveSession;
using Instant = std::chrono::steady_clock::time_point;
using webrtc::CloseReason;

// Offers a session may start, whatever became of them.
inline constexpr std::uint32_t WEBRTC_ATTEMPT_LIMIT = 3;
// A channel in use that brings nothing for this long is taken for lost.
inline constexpr std::chrono::seconds WEBRTC_SILENCE_LIMIT{3};

struct WebRtcAttempt {
    std::uint32_t tid = 0;
    webrtc::DriverHandle driver;
    webrtc::SentFrameTracker sent;
    webrtc::ReceiveWindow window;
    Instant last_receive;
    bool in_use = false;
};

struct WebRtcState {
    std::optional<WebRtcAttempt> attempt;
    std::uint32_t attempts_started = 0;
    std::uint32_t highest_tid = 0;
    std::uint32_t frames_lost = 0;  // saturating
};

// A code-34 message from the controller (its body). Signalling only travels while the host
// announces WebRTC; the dispatcher checks that first.
void on_rtc_signal(ActiveSession& s, std::span<const std::uint8_t> body, Instant now);

// The next event of the current attempt's driver, handled; false when none was waiting.
bool poll_webrtc_driver(ActiveSession& s, Instant now);

// Gives the current attempt up; nothing happens without one. `reason` is told to the
// controller; none means the controller ended the attempt itself (nothing is sent back).
void fall_back_to_stream(ActiveSession& s, std::optional<CloseReason> reason, Instant now);

// The earliest instant at which the attempt's deadlines need the loop, or none.
std::optional<Instant> webrtc_deadline(const ActiveSession& s);

// The attempt's expiry: the silence and held-message limits, then frames whose acknowledgement
// is overdue count as lost.
void webrtc_timers(ActiveSession& s, Instant now);

// True while frames go over the data channel.
bool webrtc_in_use(const ActiveSession& s);

// The loop is woken by the current attempt's driver events.
void set_webrtc_waker(ActiveSession& s, const WakeHandle& wake);

// Sends one video frame message over the data channel: cut into pieces, after a timing record
// when the controller asked for frame timing. False when the message is too large to send.
bool send_frame_on_channel(ActiveSession& s, std::uint32_t frame_id, std::span<const std::uint8_t> message,
                           std::int64_t capture_us, bool app_limited, std::int64_t now_us);

}  // namespace zanur::host::session::active
