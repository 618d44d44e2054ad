// A deterministic link simulator for rate-control tests: a bottleneck of scheduled rates
// with a FIFO queue and a fixed base round trip, driven by a sender that behaves like the
// peer session (send records, a window-gated send queue, acknowledgements feeding the
// estimator and the governor, the window's gain set from the governor's verdict, the fastest
// rung only on a direct QUIC path whose minimum round trip is known and under 40 ms, and in
// video the send rate measured from what the encoder produced, queued or not). The video
// hold's cut of the frame rate is not modelled.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ratectl/link_estimator.hpp"
#include "ratectl/quality_mode.hpp"
#include "ratectl/rate_governor.hpp"
#include "ratectl/rate_window.hpp"

namespace zanur::test {

struct RateStep {
    std::int64_t at;       // µs
    double bits_per_second;
};

struct SimConfig {
    std::vector<RateStep> bottleneck;  // first step at 0
    std::int64_t base_rtt = 40'000;
    bool video = true;
    ratectl::LadderKind kind = ratectl::LadderKind::Standard;
    ratectl::GovernorConfig governor;
    bool levels_enabled = false;
    std::int64_t max_bitrate = 8'000'000;  // what the session writes in video mode
    std::uint32_t frame_width = 1920;
    // Tile mode: bytes of one frame at level 0; each level makes frames smaller.
    std::int64_t tile_frame_bytes = 40'000;
    double encoder_overshoot = 1.0;    // video frames are this much larger than asked
    // A QUIC-like transport reports its queueing delay and the bytes waiting to be sent.
    bool transport_samples = false;
    std::int64_t send_rate_window = 500'000;
    std::int64_t busy_window = 1'000'000;
    // Acknowledgements due in [from, to) never come (a controller that drops what it cannot
    // read, or a path that loses the answers).
    std::optional<std::pair<std::int64_t, std::int64_t>> acks_lost;
};

// What happened on the path, for the tests to judge.
struct SimSample {
    std::int64_t time;
    double estimate_bps;           // estimator's maximum rate × 8, 0 without one
    std::int64_t output_bps;       // governor output
    double target_bps;
    std::uint64_t rung;
    std::uint64_t level;
    std::int64_t hold;
    bool pressure;
    std::int64_t bottleneck_queue_delay;  // µs a frame sent now would wait at the bottleneck
    std::int64_t session_queue_bytes;
};

class LinkSim {
public:
    explicit LinkSim(SimConfig config);

    // Runs until `end` µs, recording one sample per acknowledgement.
    void run_until(std::int64_t end);

    const std::vector<SimSample>& samples() const { return samples_; }
    const ratectl::LinkEstimator& estimator() const { return est_; }
    const ratectl::RateGovernor& governor() const { return gov_; }
    double bottleneck_at(std::int64_t t) const;
    // Every time the hold changed, with its new value.
    const std::vector<std::pair<std::int64_t, std::int64_t>>& hold_changes() const { return hold_changes_; }
    std::uint64_t frames_sent() const { return frames_sent_; }
    // When each frame left, in order.
    const std::vector<std::int64_t>& send_times() const { return send_times_; }

    // Last sample at or before t.
    const SimSample& at(std::int64_t t) const;

private:
    struct InFlight {
        std::uint32_t id;
        std::int64_t ack_at;
        std::int64_t queued_for;  // µs spent waiting at the bottleneck
    };
    struct Queued {
        std::uint32_t id;
        std::int64_t bytes;
        std::int64_t made;
    };

    void produce_frame(std::int64_t now);
    void pump(std::int64_t now);
    void on_ack(const InFlight& f);
    std::int64_t transmit(std::int64_t now, std::int64_t bytes);
    std::int64_t frame_interval() const;

    SimConfig cfg_;
    ratectl::LinkEstimator est_;
    ratectl::RateGovernor gov_;
    ratectl::RateWindow send_window_;
    ratectl::RateWindow busy_window_;
    std::deque<InFlight> in_flight_;
    std::deque<Queued> session_queue_;
    std::int64_t link_free_at_ = 0;
    std::int64_t next_frame_at_ = 0;
    std::int64_t now_ = 0;
    std::uint32_t next_id_ = 1;
    std::uint64_t frames_sent_ = 0;
    std::vector<std::int64_t> send_times_;
    std::vector<SimSample> samples_;
    std::vector<std::pair<std::int64_t, std::int64_t>> hold_changes_;
};

}  // namespace zanur::test
