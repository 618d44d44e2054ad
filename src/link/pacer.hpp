// Pacer: spaces a connection's new stream data at a rate near what the path has delivered, so
// that a frame leaves as a train the bottleneck can take instead of a line-rate burst that
// overflows its queue. Pure logic, fed with the time.
//
// The delivery rate is measured over windows of a few smallest round trips (`window_rtts`),
// no shorter than `shortest_window` and no longer than `longest_window` (but at least one round
// trip), within one busy stretch of the path (a window never spans a moment with nothing in
// flight and nothing waiting, nor, cruising, one at which the sender ran out of data: the
// acknowledgements of the packets sent after that start a new stretch): acknowledgements that
// arrive bunched, or a burst sent at line rate, cannot make a short interval look fast.
// Cruising, a stretch shorter than a window (a frame smaller than what the path carries in one)
// is measured from its start once it spans `stretch_share` of a window, over no less time than
// its packets took to leave. A path
// of microseconds (loopback) is measured within a transfer of a few milliseconds; were its
// windows as long as a slow path's, only transfers slowed by something else would be measured,
// and the pace they set would hold every later transfer to it. The estimate is the largest rate
// of the last `horizon` windows measured while data was waiting to be sent; a window measured
// while the application had nothing more to send can raise the estimate (or give the first) but
// never lower it, so the quiet moments of a screen that hardly changes do not slow its next
// large change down.
//
// The pace goes through three phases:
// - start-up: the pace is `startup_gain` times the estimate, so what is delivered can double
//   each round, until the path shows it is full: `flat_rounds` rounds in a row that measured
//   the path while data waited and in which the estimate did not grow by `growth`, or a round
//   whose shortest round trip exceeds the smallest by `queue_signal` (a queue stood at the
//   bottleneck all through it; the shortest of a round, because a delayed acknowledgement
//   lengthens one);
// - drain: the pace is the estimate divided by `startup_gain`, until what is in flight fits
//   in what the path holds at the estimate (the queue start-up made is gone);
// - cruise: the pace follows the estimate with a cycle of gains (a round above it finds out
//   whether the path has more room, the next drains the queue that made, then at it); after a
//   round with a standing queue, the next is a draining one.
// A round lasts one window. Until the first window is measured, the connection's initial window
// (`initial_window`) leaves spread over `initial_spread` smallest round trips (the handshake's),
// not as one line-rate burst into the bottleneck's queue; with no round trip known yet, or no
// initial window given, nothing is paced.
//
//   Pacer pacer;
//   pacer.on_delivered(now, {acked_total, min_rtt, latest_rtt, in_flight, data_waiting, drained});
//   if (pacer.may_send(now)) {
//       send(packet);
//       pacer.on_sent(now, packet.size());
//       pacer.on_in_flight(now, acked_total, in_flight);
//   } else {
//       wake_at(pacer.next_send());
//   }
//   if (nothing_left_to_send) pacer.on_idle(acked_total, in_flight);
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace zanur::link {

struct PacerSettings {
    // 2 / ln 2: the smallest gain with which what is delivered can double every round.
    double startup_gain = 2.885;
    // A start-up round whose estimate grew by this share does not count as flat.
    double growth = 1.25;
    std::size_t flat_rounds = 3;
    // A round whose every round trip exceeds the smallest by this much (at least
    // `min_queue_signal`) shows a standing queue at the bottleneck: start-up has filled the path.
    double queue_signal = 0.25;  // of the smallest round trip
    std::chrono::nanoseconds min_queue_signal{std::chrono::milliseconds(4)};
    // The pace of each cruise round in turn, as a share of the estimate.
    std::array<double, 8> gains{1.25, 0.75, 1, 1, 1, 1, 1, 1};
    std::size_t drain_gain = 1;  // the gain of a cruise round after a round with a standing queue
    double window_rtts = 4;
    // A link thread acknowledges a turn's packets together: a window spans many turns.
    std::chrono::nanoseconds shortest_window{std::chrono::milliseconds(2)};
    // What acknowledgements bunched by a slow path's routers and receivers need.
    std::chrono::nanoseconds longest_window{std::chrono::milliseconds(40)};
    std::size_t horizon = 10;  // windows whose largest rate sets the estimate
    // A busy stretch shorter than a window is measured from its start once it spans this share
    // of a window (and at least `shortest_window`).
    double stretch_share = 0.25;
    // The pace never falls below this much per window: a first measure of a trickle (a few
    // hundred bytes of a session's start) would otherwise space packets seconds apart. Ten
    // packets a round trip, as a new TCP connection's first flight.
    std::uint64_t floor_bytes = 12'000;
    // What may be in flight, in paths' worths (at least the pace's gain).
    double flight_gain = 2;
    // Time's worth of bytes that may leave together after a pause.
    std::chrono::nanoseconds burst{std::chrono::milliseconds(1)};
    // Bursts of the pace that may be in flight on top of the path's worth (one leaving, one
    // being taken in, one whose acknowledgements are on their way back).
    double bursts_in_flight = 3;
    // What the connection may send before its first acknowledgement, bytes, and over how many
    // smallest round trips it leaves until the first window is measured (0 bytes: at once).
    // Nothing is known of the path yet: half of a 240,000-byte window a round trip is what a
    // 10 Mbit/s path of 40 ms holds with a 64 KiB queue, where the whole window in one round
    // trip overflows that queue by about a hundred packets; and by the second round trip the
    // first acknowledgements are back.
    std::uint64_t initial_window = 0;
    double initial_spread = 2;
};

enum class PacerPhase { startup, drain, cruise };

class Pacer {
public:
    using Timestamp = std::uint64_t;  // nanoseconds, as the connection counts time

    explicit Pacer(PacerSettings settings = {}) : settings_(settings) {}

    struct Delivery {
        std::uint64_t delivered = 0;             // bytes acknowledged so far
        std::chrono::nanoseconds min_rtt{0};     // smallest round trip seen (0 when none yet)
        std::chrono::nanoseconds latest_rtt{0};  // the newest round trip (0 when none yet)
        std::uint64_t in_flight = 0;             // bytes sent and not yet acknowledged or lost
        bool data_waiting = false;               // data was ready but held back (pace, window)
        bool drained = false;                    // nothing is in flight any more
    };
    // After every acknowledgement.
    void on_delivered(Timestamp now, const Delivery& d);
    // After a packet that counts in flight has left: `delivered` as last given to on_delivered
    // and what is in flight with it.
    void on_in_flight(Timestamp now, std::uint64_t delivered, std::uint64_t in_flight);
    // When the sender has nothing more to send: `delivered` as last given to on_delivered and
    // what is in flight now.
    void on_idle(std::uint64_t delivered, std::uint64_t in_flight);
    bool may_send(Timestamp now) const { return !pacing() || next_ <= now; }
    void on_sent(Timestamp now, std::size_t bytes);
    // When the next packet may leave; 0 while nothing is paced.
    Timestamp next_send() const { return pacing() ? next_ : 0; }
    // The pace in bytes per second: before the first window is measured, the initial window
    // over `initial_spread` smallest round trips; 0 while nothing is paced.
    double rate() const;
    bool pacing() const { return rate() > 0; }
    double gain() const;
    // The path's delivery rate as measured (bytes per second; 0 until measured).
    double estimate() const { return estimate_; }
    // The most that may be in flight: `flight_gain` times what the path holds at the estimate
    // over the smallest round trip, plus `bursts_in_flight` bursts of the pace (at least the
    // floor's worth). An estimate that leans high then builds a queue of at most that much less
    // one path's worth; none while nothing is measured. On a path of microseconds a path's worth
    // is less than a burst, and a turn's packets are acknowledged together: without the bursts
    // the cap, not the pace, would set the rate, and the slower delivery it measured would
    // shrink the cap further.
    std::uint64_t in_flight_cap() const;
    PacerPhase phase() const { return phase_; }

private:
    struct Sample {
        Timestamp at;
        std::uint64_t delivered;
    };
    struct WindowRate {
        Timestamp at;
        double rate;
    };

    void measure(Timestamp now, const Delivery& d, Timestamp window);
    // How long it took to send the packets whose deliveries took the delivered count from
    // `from` to `to` (0 when not known).
    Timestamp sending_time(std::uint64_t from, std::uint64_t to) const;
    // How long a stretch shorter than a window must last to be measured.
    Timestamp stretch_span(Timestamp window) const;
    double stretch_rate(const Sample& from, const Sample& to) const;
    void add_rate(Timestamp now, double rate);
    void end_round(Timestamp now, const Delivery& d, Timestamp window);

    PacerSettings settings_;
    std::deque<Sample> samples_;    // deliveries, oldest first
    Timestamp stretch_start_ = 0;   // the first delivery of the busy stretch
    // For each moment the sender ran out of data with packets in flight: what will have been
    // delivered once those packets are. Oldest first.
    static constexpr std::size_t max_idle_marks = 64;
    std::deque<std::uint64_t> idle_marks_;
    // Packets in flight, in the order sent: the delivered count once each is delivered, and
    // when it left.
    struct Sent {
        std::uint64_t delivered_at;
        Timestamp at;
    };
    static constexpr std::size_t max_sends = 4096;
    std::deque<Sent> sends_;
    std::deque<WindowRate> rates_;  // measured windows, oldest first
    double estimate_ = 0;           // bytes per second

    PacerPhase phase_ = PacerPhase::startup;
    Timestamp window_ = static_cast<Timestamp>(settings_.longest_window.count());
    std::chrono::nanoseconds min_rtt_{0};
    Timestamp round_end_ = 0;
    bool round_started_ = false;
    bool round_measured_ = false;  // a window measured with data waiting ended in this round
    std::chrono::nanoseconds round_min_rtt_{0};  // the shortest round trip of this round (0: none)
    double full_estimate_ = 0;          // start-up: the estimate that the next rounds must beat
    std::size_t flat_ = 0;              // start-up: flat rounds in a row
    std::size_t gain_ = 0;              // cruise: the gain in use

    Timestamp next_ = 0;
};

}  // namespace zanur::link
