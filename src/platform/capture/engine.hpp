// The capturer's logic, shared by every backend: per-monitor state, the fast path with its
// retry delays, CPU and shared-image modes, sequence numbers, and the slow-grab fall-back.
#pragma once

#include "platform/capture/system.hpp"
#include "platform/capture/capturer.hpp"

#include <memory>

namespace zanur::capture {

// Retry delays of the fast path after a failure.
inline constexpr std::int64_t RETRY_SHORT_MS = 500;
inline constexpr std::int64_t RETRY_LONG_MS = 5000;
// How long the first acquisition after a duplication waits for an image.
inline constexpr std::uint32_t FIRST_ACQUIRE_WAIT_MS = 100;
inline constexpr std::size_t TEXTURE_POOL_SIZE = 8;

// Limits 65,536 and 30, not started, pointer drawn, shared images not preferred.
std::unique_ptr<Capturer> new_capture_engine(std::shared_ptr<CaptureSystem> system);

}  // namespace zanur::capture
