// What the participants need of the one capture thread, cursor worker and lighten worker,
// merged so that each worker hears only about changes; and the engine's answer to a capture
// failure.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/error.hpp"
#include "vexo/messages/control.hpp"

namespace zanur::host::engine {

struct EngineState;

using LightenFlags = vexo::messages::LightenRequest;  // wallpaper, animations, grey text

// What each session asked of the capture, cursor and lighten workers, and what was last sent.
struct CaptureDemand {
    std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> requests{};  // size, fps
    std::set<std::uint64_t> cursor_set{};  // the sessions that take the cursor as its own stream
    std::map<std::uint64_t, LightenFlags> lighten_requests{};
    bool running = false;
    // The connection the capture was made ready for while it waited for the local user's
    // answer, until it becomes a participant or ends.
    std::optional<std::uint64_t> warm_for{};
    bool warm = false;  // the capture thread was made ready and neither started nor stopped since
    bool disabled = false;  // after a capture failure, until the roster empties
    std::optional<std::uint64_t> hold{};  // a session holding the capture back until it releases it
    std::optional<std::pair<std::uint32_t, std::uint32_t>> last_request{};
    std::optional<std::pair<bool, bool>> last_cursor_flags{};  // stream, drawn
    std::optional<LightenFlags> last_lighten{};
    // The lighten worker's request; empty while there is no lighten worker.
    std::function<void(const LightenFlags&)> lighten_worker{};
};

// The merged capture request (largest size and largest rate over all requests), made safe:
// (65,536, 30) when there is none or the largest rate is 0.
std::pair<std::uint32_t, std::uint32_t> merge_capture_requests(
    const std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& requests);

// Drops what an ended connection asked; apply the requests afterwards.
void forget_connection(CaptureDemand& demand, std::uint64_t connection);

// Call after any change of the capture requests, the roster, the capture hold, the disabled
// flag or the pending attach request: starts, changes or stops the capture thread, and makes it
// ready while a first session waits for the local user's answer.
void apply_capture_request(EngineState& state);

// Call after any change of the cursor set or the roster: whether the cursor is streamed and
// whether it must be drawn into the images.
void apply_cursor_set(EngineState& state);

// Call after any change of the lighten requests or the roster.
void apply_lighten(EngineState& state);

// A failure reported by the capture thread.
void on_capture_failure(EngineState& state, platform::PlatformError error);

}  // namespace zanur::host::engine
