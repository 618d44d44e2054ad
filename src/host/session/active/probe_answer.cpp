#include "host/session/active/probe_answer.hpp"

#include <algorithm>
#include <limits>

#include "common/elapsed.hpp"

namespace zanur::host::session::active {

std::vector<std::uint8_t> probe_answer(bool enabled, std::chrono::steady_clock::time_point started_at,
                                       std::span<const std::uint8_t> payload,
                                       std::chrono::steady_clock::time_point now) {
    std::vector<std::uint8_t> out(payload.begin(), payload.end());
    if (!enabled || payload.size() != 8) return out;
    const std::uint64_t clock =
        std::min<std::uint64_t>(elapsed_us(started_at, now), std::numeric_limits<std::int64_t>::max());
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(clock >> (8 * i)));
    return out;
}

}  // namespace zanur::host::session::active
