// The pacer on a clock of its own: what it measures from deliveries, how it finds the path's
// rate, and how it spaces packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "link/pacer.hpp"

namespace zanur::link {
namespace {

using namespace std::chrono_literals;
using Timestamp = Pacer::Timestamp;

constexpr Timestamp ms = 1'000'000;
constexpr double path_rate = 1'250'000;  // bytes per second (10 Mbit/s)

// Feeds deliveries at `rate` from `start` for `length`, acknowledged in bunches every `bunch`
// (1 ms: smoothly); returns the time after the last one.
Timestamp deliver(Pacer& pacer, std::uint64_t& total, Timestamp start, Timestamp length, double rate, Timestamp bunch,
                  bool data_waiting, std::uint64_t in_flight = 0) {
    Timestamp t = start;
    for (; t + bunch <= start + length; t += bunch) {
        total += static_cast<std::uint64_t>(rate * static_cast<double>(bunch) / 1e9);
        pacer.on_delivered(t + bunch, {total, 40ms, 40ms, in_flight, data_waiting, false});
    }
    return t;
}

// A sender behind a bottleneck of `capacity` bytes per second with an unbounded queue and a
// round trip of 40 ms beyond it, on 1 ms ticks. The sender always has data, or, with a frame
// size, a frame of that many bytes every `frame_every`; it is held by the pacer (its pace and
// what it lets be in flight) and by a congestion window that starts at 12,000 bytes and grows
// by what is acknowledged (a slow start that never meets a loss), so the pacer alone must keep
// the queue short.
struct BottleneckPath {
    explicit BottleneckPath(double capacity) : capacity(capacity) {}

    // Runs until `until`; returns the largest queue delay seen from `watch_from` on.
    Timestamp run(Pacer& pacer, Timestamp until, Timestamp watch_from = 0) {
        Timestamp worst = 0;
        for (; now < until; now += ms) {
            if (frame > 0 && now % frame_every == 0) unsent += frame;
            const bool waiting = frame == 0 || unsent > 0;
            while (!acks.empty() && acks.front().at <= now) {
                delivered += acks.front().bytes;
                in_flight -= acks.front().bytes;
                cwnd += acks.front().bytes;
                const auto rtt = std::chrono::nanoseconds(acks.front().at - acks.front().sent);
                min_rtt = min_rtt.count() == 0 ? rtt : std::min(min_rtt, rtt);
                pacer.on_delivered(now, {delivered, min_rtt, rtt, in_flight, waiting, in_flight == 0});
                acks.pop_front();
            }
            while ((frame == 0 || unsent > 0) && in_flight + packet <= std::min(cwnd, pacer.in_flight_cap()) &&
                   pacer.may_send(now)) {
                if (frame > 0) unsent -= std::min(unsent, packet);
                if (frame > 0 && unsent == 0) last_frame_sent = now;
                pacer.on_sent(now, packet);
                const double start = std::max(queue_free_at, static_cast<double>(now));
                queue_free_at = start + static_cast<double>(packet) * 1e9 / capacity;
                acks.push_back({now, static_cast<Timestamp>(queue_free_at) + 40 * ms, packet});
                in_flight += packet;
            }
            if (frame > 0 && unsent == 0) pacer.on_idle(delivered, in_flight);
            if (now >= watch_from && queue_free_at > static_cast<double>(now))
                worst = std::max(worst, static_cast<Timestamp>(queue_free_at) - now);
        }
        return worst;
    }

    struct Ack {
        Timestamp sent;
        Timestamp at;
        std::uint64_t bytes;
    };
    static constexpr std::uint64_t packet = 1200;
    double capacity;
    Timestamp now = 0;
    double queue_free_at = 0;  // when the bottleneck has sent what it holds
    std::deque<Ack> acks;
    std::uint64_t delivered = 0, in_flight = 0, cwnd = 12'000;
    std::chrono::nanoseconds min_rtt{0};
    std::uint64_t frame = 0;  // bytes; 0: the sender always has data
    Timestamp frame_every = 50 * ms;
    std::uint64_t unsent = 0;
    Timestamp last_frame_sent = 0;  // when the last packet of the latest frame left
};

// A path of microseconds, as loopback is when one thread serves both ends: a turn sends at
// most 64 packets, and their acknowledgements come back together after the turn, which costs
// 30 us plus the bytes' handling at 1 GB/s; a lone packet's round trip, the smallest, is 8 us.
// The sender always has data.
struct TurnPath {
    static constexpr std::uint64_t packet = 1200;
    static constexpr std::uint64_t budget = 64;
    static constexpr Timestamp turn_cost = 30'000;
    static constexpr double handling = 1e9;  // bytes per second
    static constexpr std::chrono::nanoseconds min_rtt{8'000};

    static Timestamp turn_length(std::uint64_t bytes) {
        return turn_cost + static_cast<Timestamp>(static_cast<double>(bytes) / handling * 1e9);
    }
    // Full turns, back to back.
    static double best_rate() { return static_cast<double>(budget * packet) * 1e9 / static_cast<double>(turn_length(budget * packet)); }

    // Runs until `until`; returns the rate delivered from `watch_from` on.
    double run(Pacer& pacer, Timestamp until, Timestamp watch_from) {
        std::uint64_t watched = 0;
        while (now < until) {
            if (in_flight > 0) {
                delivered += in_flight;
                if (now >= watch_from) watched += in_flight;
                const auto rtt = std::chrono::nanoseconds(turn_length(in_flight));
                in_flight = 0;
                pacer.on_delivered(now, {delivered, min_rtt, rtt, 0, true, false});
            }
            while (in_flight < budget * packet && in_flight + packet <= pacer.in_flight_cap() && pacer.may_send(now)) {
                pacer.on_sent(now, packet);
                in_flight += packet;
            }
            now = in_flight > 0 ? now + turn_length(in_flight) : std::max(now + turn_cost, pacer.next_send());
        }
        return static_cast<double>(watched) * 1e9 / static_cast<double>(until - watch_from);
    }

    Timestamp now = 0;
    std::uint64_t delivered = 0, in_flight = 0;
};

// Without an initial window to spread, the first flight leaves at once, and pacing starts with
// the first measured window.
TEST(Pacer, WithoutAnInitialWindowNothingIsPacedBeforeAWindowIsMeasured) {
    Pacer pacer;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(pacer.may_send(0));
        pacer.on_sent(0, 1200);
    }
    EXPECT_EQ(pacer.estimate(), 0);
    // The first acknowledgements alone do not start pacing: no window is measured yet.
    std::uint64_t total = 0;
    const Timestamp t = deliver(pacer, total, 40 * ms, 30 * ms, path_rate, ms, true);
    EXPECT_EQ(pacer.estimate(), 0);
    EXPECT_TRUE(pacer.may_send(70 * ms));
    // A whole window starts it, even with nothing held back: a sender whose congestion window
    // is larger than what the application sends would otherwise never be paced.
    deliver(pacer, total, t, 40 * ms, path_rate, ms, false);
    EXPECT_GT(pacer.estimate(), 0.9 * path_rate);
}

// The initial window leaves over two of the handshake's round trips, half in each (a 10 Mbit/s
// path of 40 ms with a 64 KiB queue holds half, and the whole window at line rate overflows the
// queue by about a hundred packets); before any round trip is known there is nothing to spread
// it over. Once a window is measured, the estimate sets the pace.
TEST(Pacer, TheInitialWindowLeavesOverTwoRoundTrips) {
    Pacer pacer(PacerSettings{.initial_window = 240'000});
    EXPECT_TRUE(pacer.may_send(0));
    EXPECT_EQ(pacer.next_send(), 0u);
    // The handshake's acknowledgements: a round trip, no stream data delivered.
    const Timestamp start = 40 * ms;
    pacer.on_delivered(start, {0, 40ms, 40ms, 0, false, true});
    std::uint64_t sent = 0, by_one_round_trip = 0;
    for (Timestamp t = start; t <= start + 120 * ms; t += ms) {
        while (sent < 240'000 && pacer.may_send(t)) {
            pacer.on_sent(t, 1200);
            sent += 1200;
        }
        if (t == start + 39 * ms) by_one_round_trip = sent;
    }
    EXPECT_NEAR(static_cast<double>(by_one_round_trip), 120'000, 6'000);
    EXPECT_EQ(sent, 240'000u);
    std::uint64_t total = 0;
    deliver(pacer, total, start + 40 * ms, 80 * ms, path_rate, ms, true);
    ASSERT_GT(pacer.estimate(), 0);
    EXPECT_NEAR(pacer.rate(), pacer.estimate() * pacer.gain(), 1);
}

// A first measure of a trickle (a session's first few hundred bytes) would space packets
// seconds apart: the pace keeps to at least ten packets a round trip.
TEST(Pacer, AFirstMeasureOfATrickleLeavesTenPacketsARoundTrip) {
    Pacer pacer;
    std::uint64_t total = 0;
    deliver(pacer, total, 0, 200 * ms, 500, 10 * ms, false);
    ASSERT_GT(pacer.estimate(), 0);
    EXPECT_GE(pacer.rate(), 12'000 / 0.040);
}

// A window lasts a few of the path's smallest round trips, within bounds: on a path of
// microseconds a transfer of 20 ms is measured (were windows 40 ms there, only transfers slowed
// by something else would be, and the pace they set would hold every later one to their rate),
// while a millisecond's acknowledgements in a link thread's bunches are not enough, nor are 30
// ms of a path of 40.
TEST(Pacer, AWindowLastsAFewRoundTrips) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds min_rtt;
        Timestamp length;  // of the busy stretch
        Timestamp bunch;   // acknowledgements come together this often
        double rate;       // bytes per second
        bool measured;
    };
    const Case cases[] = {
        {"loopback, 20 ms", 10us, 20 * ms, ms / 4, 800e6, true},
        {"loopback, 1 ms", 10us, 1 * ms, ms / 4, 800e6, false},
        {"LAN, 10 ms", 1ms, 10 * ms, ms / 4, 100e6, true},
        {"40 ms path, 30 ms", 40ms, 30 * ms, ms, path_rate, false},
    };
    for (const Case& c : cases) {
        Pacer pacer;
        std::uint64_t total = 0;
        for (Timestamp t = c.bunch; t <= c.length; t += c.bunch) {
            total += static_cast<std::uint64_t>(c.rate * static_cast<double>(c.bunch) / 1e9);
            pacer.on_delivered(t, {total, c.min_rtt, c.min_rtt, 64'000, true, false});
        }
        pacer.on_delivered(c.length + c.bunch, {total, c.min_rtt, c.min_rtt, 0, false, true});  // drained
        if (!c.measured) {
            EXPECT_EQ(pacer.estimate(), 0) << c.name;
            continue;
        }
        EXPECT_GT(pacer.estimate(), 0.9 * c.rate) << c.name;
        EXPECT_LT(pacer.estimate(), 1.1 * c.rate) << c.name;
    }
}

// On a path of microseconds, what may be in flight holds the pace's bursts: two smallest round
// trips' worth (a few kilobytes) would hold each turn to a few packets, what a turn delivers
// would measure slower, and the cap would shrink with it.
TEST(Pacer, APathOfMicrosecondsRunsAtItsRate) {
    Pacer pacer;
    TurnPath path;
    const double rate = path.run(pacer, 400 * ms, 200 * ms);
    EXPECT_GT(pacer.estimate(), 0);
    EXPECT_GT(rate, 0.8 * TurnPath::best_rate()) << "cap " << pacer.in_flight_cap();
}

// Start-up finds the path's rate within a few dozen round trips, leaves start-up, and cruising keeps
// the bottleneck's queue short: from a slow start's first small window, on a path a hundred
// times faster, and from a first measure of a trickle the application sent before its first
// large change (a pace so slow that packets leave further apart than a round trip, with a
// congestion window that holds nothing back). Without start-up the pace would grow by a quarter
// every cycle of eight rounds and a large transfer would crawl.
TEST(Pacer, StartUpFindsThePathsRateThenTheQueueStaysShort) {
    struct Case {
        const char* name;
        double capacity;
        std::uint64_t cwnd;
        double trickle;  // bytes per second measured first, with nothing waiting (0: none)
    };
    const Case cases[] = {
        {"slow start", path_rate, 12'000, 0},
        {"slow start, fast path", 100 * path_rate, 12'000, 0},
        {"after a trickle", path_rate, 240'000, 5'000},
    };
    for (const Case& c : cases) {
        Pacer pacer;
        BottleneckPath path(c.capacity);
        path.cwnd = c.cwnd;
        if (c.trickle > 0) {
            path.now = deliver(pacer, path.delivered, 0, 100 * ms, c.trickle, ms, false);
            ASSERT_GT(pacer.estimate(), 0) << c.name;
            pacer.on_delivered(path.now, {path.delivered, 40ms, 40ms, 0, false, true});  // a pause
        }
        path.run(pacer, 1500 * ms);
        EXPECT_EQ(pacer.phase(), PacerPhase::cruise) << c.name;
        EXPECT_GT(pacer.estimate(), 0.9 * c.capacity) << c.name;
        EXPECT_LT(pacer.estimate(), 1.1 * c.capacity) << c.name;
        // Cruising: the estimate leans a little high, so a queue grows until it stands through
        // a round (10 ms here) and the next round drains it; a probing round may add a quarter
        // of 40 ms on top. Without the drain the queue keeps growing.
        const Timestamp worst = path.run(pacer, 5000 * ms, 2000 * ms);
        EXPECT_LE(worst, 25 * ms) << c.name;
        EXPECT_GT(static_cast<double>(path.delivered), 0.8 * c.capacity * 5) << c.name;
    }
}

// What ends start-up: rounds with data waiting in which the estimate stops growing, or a round
// whose every round trip shows a standing queue. A single delayed acknowledgement is no queue,
// and rounds in which the application had nothing waiting say nothing about the path.
TEST(Pacer, WhatEndsStartUp) {
    struct Case {
        const char* name;
        double growth_per_round;  // of the delivery rate
        bool data_waiting;
        std::chrono::nanoseconds queue;  // added to every round trip from the second round
        bool one_late_ack;               // one acknowledgement per round 30 ms late
        bool ends;
    };
    const Case cases[] = {
        {"flat rate, data waiting", 1.0, true, 0ms, false, true},
        {"flat rate, nothing waiting", 1.0, false, 0ms, false, false},
        {"doubling rate", 2.0, true, 0ms, false, false},
        {"doubling rate, standing queue", 2.0, true, 20ms, false, true},
        {"doubling rate, delayed acknowledgements", 2.0, true, 0ms, true, false},
    };
    for (const Case& c : cases) {
        Pacer pacer;
        std::uint64_t total = 0;
        double rate = 20'000;
        Timestamp t = 0;
        for (int round = 0; round < 8; ++round) {
            const auto rtt = 40ms + (round > 0 ? c.queue : 0ms);
            for (int i = 0; i < 40; ++i) {
                t += ms;
                total += static_cast<std::uint64_t>(rate / 1000);
                const auto this_rtt = c.one_late_ack && i == 20 ? rtt + 30ms : rtt;
                pacer.on_delivered(t, {total, 40ms, this_rtt, 0, c.data_waiting, false});
            }
            rate *= c.growth_per_round;
        }
        EXPECT_EQ(pacer.phase() != PacerPhase::startup, c.ends) << c.name;
    }
}

// Frames smaller than what the path carries in a window, sent one after another with the
// sender out of data in between while the last frame's packets are still in flight: each frame
// leaves at the path's rate. Were an interval measured across those gaps, or only over whole
// windows, a frame of N bytes could show no more than N bytes a window, and that would become
// the pace (about 0.4 of the path here, which holds each frame ~25 ms longer).
TEST(Pacer, FramesSmallerThanAWindowLeaveAtThePathsRate) {
    for (const std::uint64_t frame : {std::uint64_t{20'000}, std::uint64_t{30'000}}) {
        Pacer pacer;
        BottleneckPath path(path_rate);
        path.cwnd = 240'000;
        path.frame = frame;
        path.frame_every = 50 * ms;
        path.run(pacer, 3000 * ms);
        EXPECT_GT(pacer.estimate(), 0.8 * path_rate) << frame << " bytes a frame";
        // The queue stays short: the pace does not run ahead of the path either.
        const Timestamp worst = path.run(pacer, 5000 * ms, 3000 * ms);
        EXPECT_LE(worst, 15 * ms) << frame << " bytes a frame";
        // The last frame left within a little more than its time at the path's rate.
        const Timestamp frame_start = path.now - path.now % path.frame_every - path.frame_every;
        EXPECT_LE(path.last_frame_sent - frame_start,
                  static_cast<Timestamp>(1.3 * static_cast<double>(frame) / path_rate * 1e9) + 2 * ms)
            << frame << " bytes a frame";
    }
}

// After start-up the pace drops below the estimate until what is in flight fits in what the
// path holds at the estimate, then follows the estimate.
TEST(Pacer, DrainLastsUntilTheQueueIsGone) {
    Pacer pacer;
    std::uint64_t total = 0;
    const std::uint64_t bdp = static_cast<std::uint64_t>(path_rate * 0.040);
    Timestamp t = deliver(pacer, total, 0, 400 * ms, path_rate, ms, true, 3 * bdp);
    ASSERT_EQ(pacer.phase(), PacerPhase::drain);
    EXPECT_LT(pacer.rate(), 0.5 * pacer.estimate());
    pacer.on_delivered(t += ms, {total += 1200, 40ms, 40ms, 3 * bdp, true, false});
    EXPECT_EQ(pacer.phase(), PacerPhase::drain);
    pacer.on_delivered(t += ms, {total += 1200, 40ms, 40ms, bdp, true, false});
    EXPECT_EQ(pacer.phase(), PacerPhase::cruise);
    EXPECT_DOUBLE_EQ(pacer.rate(), pacer.estimate());
}

// Bunched acknowledgements (as a busy router or a late receiver delivers them) measure about
// the same rate as smooth ones.
TEST(Pacer, BunchedAcknowledgementsDoNotInflateThePace) {
    for (const Timestamp bunch : {1 * ms, 5 * ms, 15 * ms, 30 * ms}) {
        Pacer pacer;
        std::uint64_t total = 0;
        deliver(pacer, total, 0, 2000 * ms, path_rate, bunch, true);
        EXPECT_GT(pacer.estimate(), 0.9 * path_rate) << "bunches every " << bunch / ms << " ms";
        EXPECT_LT(pacer.estimate(), 1.1 * path_rate) << "bunches every " << bunch / ms << " ms";
    }
}

// The same for a stretch shorter than a window: cruising at half the rate, a frame of twenty
// packets sent a millisecond apart, whose first acknowledgement comes alone and the rest together
// 11 ms later, is measured at the rate it was sent, not at the 2 MB/s the acknowledgements alone
// would show.
TEST(Pacer, BunchedAcknowledgementsOfAShortStretchDoNotInflateThePace) {
    Pacer pacer;
    std::uint64_t total = 0;
    Timestamp t = deliver(pacer, total, 0, 500 * ms, 600'000, ms, true);
    pacer.on_delivered(t, {total, 40ms, 40ms, 0, false, true});  // drained
    ASSERT_EQ(pacer.phase(), PacerPhase::cruise);
    ASSERT_LT(pacer.estimate(), 700'000);
    t += 100 * ms;
    constexpr std::uint64_t packet = 1200;
    for (std::uint64_t i = 0; i < 20; ++i) {
        pacer.on_sent(t + i * ms, packet);
        pacer.on_in_flight(t + i * ms, total, (i + 1) * packet);
    }
    pacer.on_delivered(t + 40 * ms, {total + packet, 40ms, 40ms, 19 * packet, true, false});
    for (std::uint64_t i = 2; i <= 20; ++i)
        pacer.on_delivered(t + 51 * ms + i * 10'000,
                           {total + i * packet, 40ms, 50ms, (20 - i) * packet, i < 20, i == 20});
    const double sent_at = 1200.0 / 0.001;
    EXPECT_GT(pacer.estimate(), 0.9 * sent_at);
    EXPECT_LT(pacer.estimate(), 1.1 * sent_at);
}

// A stretch shorter than a window counts only once start-up is over: there the first flight's
// acknowledgements would speed start-up up sooner (and overflow a slow path's queue by more).
TEST(Pacer, AShortStretchCountsOnceCruising) {
    for (const bool cruising : {false, true}) {
        Pacer pacer;
        std::uint64_t total = 0;
        Timestamp t = deliver(pacer, total, 0, cruising ? 500 * ms : 100 * ms, path_rate / 2, ms, true);
        pacer.on_delivered(t, {total, 40ms, 40ms, 0, false, true});  // drained
        ASSERT_EQ(pacer.phase() == PacerPhase::cruise, cruising);
        const double before = pacer.estimate();
        ASSERT_LT(before, 0.6 * path_rate);
        deliver(pacer, total, t + 100 * ms, 15 * ms, path_rate, ms, true);
        if (cruising)
            EXPECT_GT(pacer.estimate(), 0.9 * path_rate);
        else
            EXPECT_EQ(pacer.estimate(), before);
    }
}

// A screen that hardly changes sends little: windows without data waiting do not lower the
// pace, so the next large change leaves at the path's pace, not at the trickle's.
TEST(Pacer, QuietStretchesDoNotSlowTheNextBurst) {
    Pacer pacer;
    std::uint64_t total = 0;
    Timestamp t = deliver(pacer, total, 0, 500 * ms, path_rate, ms, true);
    const double busy = pacer.estimate();
    ASSERT_GT(busy, 0.9 * path_rate);
    t = deliver(pacer, total, t, 5000 * ms, 10'000, ms, false);
    EXPECT_EQ(pacer.estimate(), busy);
    // While data waits, a slower path does lower it.
    deliver(pacer, total, t, 2000 * ms, path_rate / 2, ms, true);
    EXPECT_LT(pacer.estimate(), 0.6 * path_rate);
}

// A window never spans a moment with nothing in flight: a frame after a pause is measured over
// its own delivery, not diluted by the pause.
TEST(Pacer, APauseWithNothingInFlightIsNotCountedAsSlowDelivery) {
    Pacer pacer;
    std::uint64_t total = 0;
    Timestamp t = deliver(pacer, total, 0, 500 * ms, path_rate, ms, true);
    pacer.on_delivered(t, {total + 1, 40ms, 40ms, 0, false, true});  // drained
    total += 1;
    t += 3000 * ms;
    deliver(pacer, total, t, 100 * ms, path_rate, ms, true);
    EXPECT_GT(pacer.estimate(), 0.9 * path_rate);
}

// Cruising, the pace follows the estimate through a cycle: a round above it, one below, then
// at it.
TEST(Pacer, ThePaceCyclesAroundTheEstimate) {
    Pacer pacer;
    std::uint64_t total = 0;
    Timestamp t = deliver(pacer, total, 0, 500 * ms, path_rate, ms, true);
    ASSERT_EQ(pacer.phase(), PacerPhase::cruise);
    double low = 1e18, high = 0, sum = 0;
    const int windows = 80;
    for (int i = 0; i < windows; ++i) {
        t = deliver(pacer, total, t, 40 * ms, path_rate, ms, true);
        low = std::min(low, pacer.rate() / pacer.estimate());
        high = std::max(high, pacer.rate() / pacer.estimate());
        sum += pacer.rate() / pacer.estimate();
    }
    EXPECT_DOUBLE_EQ(high, 1.25);
    EXPECT_DOUBLE_EQ(low, 0.75);
    EXPECT_NEAR(sum / windows, 1.0, 0.02);
}

TEST(Pacer, PacketsAreSpacedAtThePaceWithAShortBurstAfterAPause) {
    Pacer pacer;
    std::uint64_t total = 0;
    const Timestamp t = deliver(pacer, total, 0, 500 * ms, path_rate, ms, true);
    const double rate = pacer.rate();
    const auto spacing = static_cast<Timestamp>(1200 / rate * 1e9);
    // After a pause, about a millisecond's worth leaves at once.
    int at_once = 0;
    while (pacer.may_send(t) && at_once < 100) {
        pacer.on_sent(t, 1200);
        ++at_once;
    }
    EXPECT_LE(at_once, static_cast<int>(rate / 1000 / 1200) + 2);
    // Then one packet per spacing.
    const Timestamp next = pacer.next_send();
    EXPECT_FALSE(pacer.may_send(next - 1));
    EXPECT_TRUE(pacer.may_send(next));
    pacer.on_sent(next, 1200);
    EXPECT_NEAR(static_cast<double>(pacer.next_send() - next), static_cast<double>(spacing), 1000.0);
}

}  // namespace
}  // namespace zanur::link
