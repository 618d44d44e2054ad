// A controller against churn at every size, not at a few points: the session admission (the real
// budgets, places and line, on a simulated clock) under stalled ClientHellos and wrong proofs
// from 1 to 79 connections at a time, from ever-new addresses and from a pool of 200, and under
// 512 to 1,600 addresses that each open a connection every 8 s. The controller tries again 3 s
// after each close and needs its place until its proof, 350 ms after it got it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "admission/churn_simulation.hpp"
#include "admission/params.hpp"

namespace zanur::admission::test {
namespace {

using namespace std::chrono_literals;

struct Sweep {
    Attack attack;
    Addresses addresses;
};

class ChurnSweep : public ::testing::TestWithParam<Sweep> {};

// Up to 79 at a time the churn and the controller fit the places and the line: whatever the
// size, the controller keeps a place until its proof within 10 s of its first try, three times
// in a row, the first once the churn has held every place past its grace.
TEST_P(ChurnSweep, TheControllerKeepsAPlaceUntilItsProofAtEverySize) {
    for (int n = 1; n <= 79; ++n) {
        const ChurnScenario s{GetParam().attack, GetParam().addresses, n};
        const ChurnResult r = simulate_churn(s);
        EXPECT_EQ(r.episodes_in(), 3) << describe(s) << ":" << r.episodes_text();
        std::printf("%s:%s attackers placed %ld, most waiting %zu\n", describe(s).c_str(), r.episodes_text().c_str(),
                    r.attacker_starts, r.most_waiting);
    }
}

INSTANTIATE_TEST_SUITE_P(Admission, ChurnSweep,
                         ::testing::Values(Sweep{Attack::stall, Addresses::ever_new}, Sweep{Attack::stall, Addresses::pool},
                                           Sweep{Attack::wrong_proof, Addresses::ever_new},
                                           Sweep{Attack::wrong_proof, Addresses::pool}),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                             return std::string(info.param.attack == Attack::stall ? "Stalled" : "WrongProofs") +
                                    (info.param.addresses == Addresses::pool ? "FromAPool" : "FromEverNewAddresses");
                         });

// One address that connects flat out beside every size of churn, up to past the known limit where
// the churn fills the line: whether its connections find a place, wait, or are turned away by a
// full line, each costs its address, so that once its budget is spent the listener closes them as
// it accepts them, before the admission does anything for them (serving the line for each newcomer
// among it).
TEST(ChurnSweep, OneAddressFlatOutBesideEverySizeOfChurnStaysWithinItsBudget) {
    for (int n = 1; n <= 88; ++n) {
        ChurnScenario s{Attack::stall, Addresses::ever_new, n};
        s.flat_out = 8;
        // Past the known limit the controller waits in vain: one try is enough to watch the rest.
        ControllerHabits habits;
        if (n > 79) habits.episodes = 1;
        const ChurnResult r = simulate_churn(s, habits);
        // Past 79 at a time the churn fills the places and the line: the known limit.
        if (n <= 79) EXPECT_EQ(r.episodes_in(), 3) << describe(s) << ":" << r.episodes_text();
        // Its budget, what came back of it, and what is not paid yet: its places and its turn in
        // the line, charged when they end.
        const long bound = static_cast<long>(per_source_starts.burst + r.lasted / per_source_starts.refill + 1 +
                                             session_places.per_source + 1);
        EXPECT_LE(r.flat_out_connections, bound) << describe(s) << ": its connections the admission judged";
        std::printf("%s:%s the flat-out address judged %ld times, placed %ld, in %lld ms\n", describe(s).c_str(),
                    r.episodes_text().c_str(), r.flat_out_connections, r.flat_out_starts,
                    static_cast<long long>(r.lasted.count()));
    }
}

// Connections that stall from addresses that come back: each address spends its budget, after
// which the listener closes its connections as they come, so that what the churn makes the host
// start stays within the addresses' budgets, however fast they come back.
TEST(ChurnSweep, ReturningAddressesStayWithinTheirBudgetsAndLeaveTheControllerIn) {
    struct Case {
        int addresses;
        int each;  // connections at a time
    };
    for (const Case c : {Case{1, 8}, Case{8, 2}, Case{32, 1}, Case{64, 1}, Case{128, 2}}) {
        ChurnScenario s{Attack::stall, Addresses::returning, c.addresses * c.each};
        s.pool = c.addresses;
        const ChurnResult r = simulate_churn(s);
        EXPECT_EQ(r.episodes_in(), 3) << describe(s) << ":" << r.episodes_text();
        // Each address: its burst, then a start for each token that comes back.
        const long bound = c.addresses * static_cast<long>(per_source_starts.burst + r.lasted / per_source_starts.refill + 1);
        EXPECT_LE(r.attacker_starts, bound) << describe(s);
        std::printf("%s:%s attackers placed %ld in %lld ms, most waiting %zu\n", describe(s).c_str(),
                    r.episodes_text().c_str(), r.attacker_starts, static_cast<long long>(r.lasted.count()),
                    r.most_waiting);
    }
}

// Addresses that each come every 8 s spend their own budget no faster than it comes back, so
// above 800 of them the budget of all (100 starts a second) is what they exhaust. Below, the
// controller gets in at once. Above, no rule can tell the controller from any of them: the line
// is full and each newcomer, the controller's tries among them, finds a free turn as often as
// the budget of all frees one (half the time at 1,600). What the host owes the controller there
// is never to rank it worse than an attacker for having tried: its tries get a place as often as
// the attackers' connections do, and with a try every 3 s that is a place within 10 s nearly
// every time.
TEST(ChurnSweep, AddressesThatEachComeEveryEightSecondsLeaveTheControllerItsTurn) {
    ControllerHabits habits;
    habits.episodes = 24;
    for (const int n : {512, 640, 768, 896, 1024, 1200, 1400, 1600}) {
        const ChurnScenario s{Attack::periodic, Addresses::ever_new, n};
        const ChurnResult r = simulate_churn(s, habits);
        if (n <= 800) {
            EXPECT_EQ(r.episodes_in(), 24) << describe(s) << ":" << r.episodes_text();
        } else {
            EXPECT_GE(r.episodes_in(), 16) << describe(s) << ":" << r.episodes_text();
            EXPECT_GE(r.controller_share(), 0.7 * r.attacker_share())
                << describe(s) << ": the controller's tries got a place " << r.controller_share()
                << " of the time, the attackers' connections " << r.attacker_share();
        }
        std::printf("%s: the controller in within 10 s %d times of 24; its tries placed %.2f of %ld, the attackers' "
                    "connections %.2f, most waiting %zu\n",
                    describe(s).c_str(), r.episodes_in(), r.controller_share(), r.controller_connections,
                    r.attacker_share(), r.most_waiting);
    }
}

}  // namespace
}  // namespace zanur::admission::test
