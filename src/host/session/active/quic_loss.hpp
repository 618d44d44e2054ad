// The loss history of a QUIC link: every 2 s (and at least 200 packets) the share of packets
// lost; a lasting loss above 2 % puts the link in loss mode, which the rate governor treats as
// a slow path, and it leaves only after several calm samples, more of them each time the link
// falls back into loss soon after leaving it.
#pragma once

#include <cstdint>
#include <optional>

namespace zanur::host::session::active {

struct LossHistory {
    bool started = false;
    std::int64_t last_sample_us = 0;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
    double ratio = 0;
    bool loss_mode = false;
    std::uint8_t calm = 0;
    std::uint8_t level = 0;
    std::optional<std::int64_t> last_exit_us;
};

// Feeds the connection's packet counters at `now_us` (session µs).
void sample_loss(LossHistory& h, std::int64_t now_us, std::uint64_t packets_sent, std::uint64_t packets_lost);

}  // namespace zanur::host::session::active
