// The answer to a controller's probe message.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace zanur::host::session::active {

// An 8-byte probe comes back with the host clock appended (big-endian microseconds since the
// engine started, saturating at 2^63 - 1); anything else is echoed.
std::vector<std::uint8_t> probe_answer(bool enabled, std::chrono::steady_clock::time_point started_at,
                                       std::span<const std::uint8_t> payload,
                                       std::chrono::steady_clock::time_point now);

}  // namespace zanur::host::session::active
