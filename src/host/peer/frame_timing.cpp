#include "host/peer/frame_timing.hpp"

namespace zanur::timing {

std::vector<std::uint8_t> frame_timing_message(std::uint32_t frame_id, std::int64_t time_us) {
    const std::uint64_t t = time_us < 0 ? 0 : std::uint64_t(time_us);
    std::vector<std::uint8_t> m;
    m.reserve(13);
    m.push_back(FRAME_TIMING_CODE);
    for (int s = 24; s >= 0; s -= 8) m.push_back(std::uint8_t(frame_id >> s));
    for (int s = 56; s >= 0; s -= 8) m.push_back(std::uint8_t(t >> s));
    return m;
}

}  // namespace zanur::timing
