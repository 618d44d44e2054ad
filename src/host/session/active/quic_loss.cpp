#include "host/session/active/quic_loss.hpp"

#include <algorithm>

namespace zanur::host::session::active {

namespace {

constexpr std::int64_t LOSS_SAMPLE_US = 2'000'000;
constexpr std::uint64_t LOSS_SAMPLE_PACKETS = 200;
constexpr std::uint64_t LOSS_ENTRY_PACKETS = 8;
constexpr double LOSS_ENTRY_RATIO = 0.02;
constexpr double LOSS_CALM_RATIO = 0.005;
// Falling back into loss within 15 minutes of leaving it raises the level.
constexpr std::int64_t LOSS_RELAPSE_US = 900'000'000;
constexpr std::uint8_t LOSS_MAX_LEVEL = 4;

}  // namespace

void sample_loss(LossHistory& h, std::int64_t now_us, std::uint64_t packets_sent, std::uint64_t packets_lost) {
    if (!h.started) {
        h.started = true;
        h.last_sample_us = now_us;
        h.sent = packets_sent;
        h.lost = packets_lost;
        return;
    }
    const std::uint64_t sent_delta = packets_sent > h.sent ? packets_sent - h.sent : 0;
    if (now_us - h.last_sample_us < LOSS_SAMPLE_US || sent_delta < LOSS_SAMPLE_PACKETS) return;
    const std::uint64_t lost_delta = packets_lost > h.lost ? packets_lost - h.lost : 0;
    h.ratio = double(lost_delta) / double(sent_delta);
    h.last_sample_us = now_us;
    h.sent = packets_sent;
    h.lost = packets_lost;
    if (!h.loss_mode) {
        if (lost_delta >= LOSS_ENTRY_PACKETS && h.ratio > LOSS_ENTRY_RATIO) {
            h.loss_mode = true;
            h.calm = 0;
            const bool relapse = h.last_exit_us && now_us - *h.last_exit_us < LOSS_RELAPSE_US;
            h.level = relapse ? std::uint8_t(std::min<int>(h.level + 1, LOSS_MAX_LEVEL)) : 0;
        }
        return;
    }
    if (h.ratio > LOSS_CALM_RATIO) {
        h.calm = 0;
        return;
    }
    if (h.calm < 255) ++h.calm;
    if (h.calm >= (3 << std::min<int>(h.level, LOSS_MAX_LEVEL))) {
        h.loss_mode = false;
        h.calm = 0;
        h.last_exit_us = now_us;
    }
}

}  // namespace zanur::host::session::active
