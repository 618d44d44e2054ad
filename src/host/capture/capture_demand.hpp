// What the participants need of the one capture thread, cursor worker and lighten worker,
// merged so that each worker hears only about changes; and the engine's answer to a capture
// failure.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/platform_error.hpp"

namespace zanur::host::engine {
struct EngineState;
}

namespace zanur::host::capture {

using LightenFlags = std::array<std::uint8_t, 3>;  // wallpaper, animations, grey text

// The merged capture request (largest size and largest rate over all requests), made safe:
// (65,536, 30) when there is none or the largest rate is 0.
std::pair<std::uint32_t, std::uint32_t> merge_capture_requests(
    const std::map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>>& requests);

// Call after any change of the capture requests, the roster, the capture hold or the disabled
// flag: starts, changes or stops the capture thread.
void apply_capture_request(engine::EngineState& state);

// Call after any change of the cursor set or the roster: whether the cursor is streamed and
// whether it must be drawn into the images.
void apply_cursor_set(engine::EngineState& state);

// Call after any change of the lighten requests or the roster.
void apply_lighten(engine::EngineState& state);

// A failure reported by the capture thread.
void on_capture_failure(engine::EngineState& state, platform::PlatformError error);

}  // namespace zanur::host::capture
