// Per-connection estimate of delivery rate, round trip, queueing delay and send window,
// built from the host's own send records and the controller's frame acknowledgements.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace zanur::ratectl {

// One frame sent and not yet acknowledged.
struct SendRecord {
    std::uint32_t frame_id = 0;
    std::optional<std::int64_t> mark_time;  // when set, the round trip is measured from here
    std::int64_t bytes = 0;
    std::int64_t sent_time = 0;
    std::int64_t delivered_at_send = 0;
    std::int64_t delivered_time_at_send = 0;
    std::int64_t first_sent_time_at_send = 0;
    bool app_limited = false;
};

// Statistics of the QUIC transport under the connection, when there is one.
struct TransportSample {
    std::int64_t queue_delay = 0;  // kept >= 0
    std::int64_t base_rtt = 0;
    std::int64_t queued_bytes = 0;  // kept >= 0
    std::int64_t time = 0;
};

// Configuration given by the session; times in microseconds.
struct EstimatorConfig {
    std::int64_t min_window = 65'536;         // bytes
    std::int64_t min_rate_span = 1'000'000;   // shortest age of kept rate samples
    std::int64_t filter_window = 10'000'000;  // round-trip samples and maximum filter
    std::int64_t delay_floor = 30'000;
    std::int64_t record_expiry = 8'000'000;
};

// How far the send window is opened beyond the bandwidth-delay product.
enum class GainMode : std::uint8_t {
    High = 0,      // 3.0
    Low = 1,       // 1.5
    Adaptive = 2,  // 1.5 while congested, else 3.0
};

struct TimedRate {
    std::int64_t time;
    double rate;  // bytes per second
};

struct TimedValue {
    std::int64_t time;
    std::int64_t value;
};

// Whether delivery growth has stalled, and for how long it has not grown.
struct GrowthStall {
    bool stalled = false;
    std::int64_t since_growth = 0;
};

// Times are signed microseconds of one monotonic clock; rates are bytes per second.
class LinkEstimator {
public:
    explicit LinkEstimator(EstimatorConfig config = {});

    void on_frame_sent(std::uint32_t frame_id, std::int64_t bytes, std::int64_t now, bool app_limited);
    void mark_frame(std::uint32_t frame_id, std::int64_t time);
    // The round trip now − sent time when the frame was outstanding; `local_delay` is time
    // known to have been spent on this side.
    std::optional<std::int64_t> on_frame_acked(std::uint32_t frame_id, std::int64_t now, std::int64_t local_delay);
    bool drop_frame(std::uint32_t frame_id);
    std::size_t expire_records(std::int64_t now);
    // A frame that has left the host (it is marked) and whose acknowledgement has not come
    // within `loss_timeout` of leaving will not be acknowledged: the controller never read it
    // whole, or its answer was lost. It is forgotten, as a transport counts a packet lost, so
    // that the window and the figures built on what is in flight do not wait on it for ever.
    // A frame still waiting on this side is never counted lost (the record expiry still
    // applies to it). Returns how many records it forgot.
    std::size_t forget_lost(std::int64_t now);
    // When the next marked record would be counted lost; none without marked records.
    std::optional<std::int64_t> loss_deadline() const;
    // The first instant at which expire_records or forget_lost forgets a record (each keeps a
    // record exactly at its limit); none without records.
    std::optional<std::int64_t> unanswered_deadline() const;
    // Three of the longest round trips of the filter window, 1 s at least, doubled for each
    // loss in a row without an acknowledgement in between, and never beyond the record
    // expiry; the record expiry itself before any round trip is known.
    std::int64_t loss_timeout() const;
    void set_transport_sample(std::int64_t queue_delay, std::int64_t base_rtt, std::int64_t queued_bytes,
                              std::int64_t now);
    void set_gain_mode(GainMode mode) { gain_mode_ = mode; }

    // Acknowledgements are the only news of the queue, so with nothing in flight its last
    // measure would stand for ever. Once the link has been idle for as long as a delay sample
    // counts (twice the minimum round trip, 250 ms at least), the queue the samples saw has
    // drained: `drained_at` is that moment (none while frames are in flight, before any
    // acknowledgement, or once settled), and `settle_drained` forgets the queue's measures.
    std::optional<std::int64_t> drained_at() const;
    void settle_drained(std::int64_t now);

    std::int64_t window() const;
    bool fits_window(std::int64_t bytes) const;
    bool may_send(std::int64_t bytes, std::int64_t allowance) const;
    std::optional<std::int64_t> min_rtt() const;
    std::optional<double> max_rate() const;
    std::optional<double> bdp() const;
    std::int64_t excess_in_flight() const;
    std::optional<double> peak_rate(bool pressured) const;
    std::optional<std::int64_t> drain_time(std::int64_t bytes, std::int64_t now, bool pressured) const;
    std::optional<std::int64_t> transmit_time(std::int64_t bytes) const;
    std::int64_t smoothed_queue_delay() const;
    std::int64_t queue_delay() const;
    bool is_congested() const;
    bool is_congested_smoothed() const;
    std::optional<GrowthStall> growth_stalled(std::int64_t now) const;

    // Base round trip of a fresh transport sample, else the minimum round trip, halved.
    std::int64_t half_rtt() const;
    // Sum of the acknowledged bytes whose time lies less than `span` before now.
    std::optional<std::int64_t> acked_within(std::int64_t now, std::int64_t span) const;

    const EstimatorConfig& config() const { return config_; }
    std::optional<std::int64_t> delivered_time() const { return delivered_time_; }
    std::optional<std::int64_t> first_sent_time() const { return first_sent_time_; }
    std::optional<std::int64_t> growth_time() const { return growth_time_; }
    std::optional<double> smoothed_delay() const { return smoothed_delay_; }
    std::optional<std::int64_t> idle_since() const { return idle_since_; }
    std::optional<TransportSample> transport_sample() const { return transport_; }
    const std::deque<SendRecord>& records() const { return records_; }
    const std::deque<TimedRate>& rate_samples() const { return rate_samples_; }
    const std::deque<TimedRate>& max_filter() const { return max_filter_; }
    const std::deque<TimedValue>& acked_bytes() const { return acked_bytes_; }
    const std::deque<TimedValue>& delay_samples() const { return delay_samples_; }
    std::int64_t in_flight() const { return in_flight_; }
    std::int64_t delivered() const { return delivered_; }
    std::uint64_t ack_count() const { return ack_count_; }
    double full_rate() const { return full_rate_; }
    double average_frame_size() const { return average_frame_size_; }
    std::int64_t latest_time() const { return latest_; }
    bool warm() const { return warm_; }
    GainMode gain_mode() const { return gain_mode_; }

private:
    const TransportSample* fresh_transport() const;
    // The wait the transport sample shows for a frame handed over now.
    std::int64_t transport_queue_delay(const TransportSample& t) const;
    // The smoothed delay of the acknowledgements beyond the minimum round trip.
    std::int64_t acked_queue_delay() const;
    // The least delay of the latest acknowledgements beyond the minimum round trip.
    std::int64_t acked_recent_delay() const;
    std::int64_t delay_span() const;
    std::deque<SendRecord>::iterator find_record(std::uint32_t frame_id);
    void recompute_max_rate();

    EstimatorConfig config_;
    std::optional<std::int64_t> delivered_time_;
    std::optional<std::int64_t> first_sent_time_;
    std::optional<std::int64_t> first_ack_time_;
    std::optional<std::int64_t> growth_time_;
    std::optional<double> smoothed_delay_;
    std::optional<TransportSample> transport_;
    std::optional<std::int64_t> idle_since_;
    std::deque<SendRecord> records_;
    std::deque<TimedRate> rate_samples_;
    std::deque<TimedRate> max_filter_;  // rates strictly decreasing front to back
    std::deque<TimedValue> rtt_samples_;
    // Extremes of the sample deques, kept current whenever those deques change.
    std::int64_t min_rtt_ = 0;
    std::optional<double> max_rate_;
    std::deque<TimedValue> acked_bytes_;
    std::deque<TimedValue> delay_samples_;
    std::int64_t in_flight_ = 0;
    std::int64_t delivered_ = 0;
    std::uint64_t ack_count_ = 0;
    double full_rate_ = 0;
    double average_frame_size_ = 0;
    std::int64_t latest_ = 0;
    bool warm_ = false;
    bool drained_ = false;  // the idle queue was settled; cleared by the next send
    std::uint32_t losses_in_a_row_ = 0;  // loss rounds since the last acknowledgement
    GainMode gain_mode_ = GainMode::Adaptive;
};

}  // namespace zanur::ratectl
