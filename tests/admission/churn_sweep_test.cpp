// The session admission (the real budgets, places and line, on a simulated clock) under what the
// sweep of every table leaves out: one address flat out beside the churn, returning addresses'
// budgets, and thousands of addresses that each open a connection every 8 s. The controller tries
// again 3 s after each close and needs its place until its proof, 350 ms after it got it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admission/churn_simulation.hpp"
#include "admission/churn_sweep.hpp"
#include "admission/params.hpp"

namespace zanur::admission::test {
namespace {

using namespace std::chrono_literals;

// One address that connects flat out beside every size of churn, up to past the known limit where
// the churn fills the line: whether its connections find a place, wait, or are turned away by a
// full line, each costs its address (but for a burst of its share of turn-aways, as a browser's
// page of connections is), so that once its budget is spent the listener closes them as it
// accepts them, before the admission does anything for them (serving the line for each newcomer
// among it).
TEST(ChurnSweep, OneAddressFlatOutBesideEverySizeOfChurnStaysWithinItsBudget) {
    for (const int n : {1, 2, 8, 16, 32, 64, 100, 128, 200, 256, 384, 512, 640, 704}) {
        ChurnScenario s{Attack::stall, Addresses::ever_new, n};
        s.flat_out = 8;
        // Past the places and the line (640) the controller waits in vain: one try is enough to
        // watch the rest.
        ControllerHabits habits;
        if (n > 640) habits.episodes = 1;
        const ChurnResult r = simulate_churn(s, habits);
        if (n <= 512) {
            EXPECT_EQ(r.episodes_in(), 3) << describe(s) << ":" << r.episodes_text();
        }
        // Its budget, what came back of it, and what is not paid yet: its places and its turn in
        // the line, charged when they end; and each time a token lets it in again, the burst of
        // turn-aways that costs nothing.
        const long refills = static_cast<long>(r.lasted / per_source_starts.refill + 1);
        const long bound = static_cast<long>(per_source_starts.burst) + refills + session_places.per_source + 1 +
                           (refills + 1) * static_cast<long>(session_places.per_source);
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
        ChurnScenario s{Attack::stall, Addresses::fixed, c.addresses * c.each};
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

// Addresses that each come every 8 s and close before any proof spend their own budget no faster
// than it comes back, so above 1,600 of them the budget of all (200 starts a second) is what they
// exhaust, and they fill the line. Each connection of theirs fails, so that a controller that did
// not, or did once, takes the turn of the last of them when the line is full, and waits its turn:
// however many they are, it is in within the time the line takes to drain (512 at 200 a second)
// and its proof.
TEST(ChurnSweep, AddressesThatEachComeEveryEightSecondsLeaveTheControllerItsTurn) {
    struct Case {
        Person person;
        int addresses;
    };
    // A controller whose address failed once (its password mistyped) where they fill the line.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const Case cases[] = {{Person::perfect, 1600}, {Person::failed_before, 2400}};
    constexpr int episodes = 8;
#else
    constexpr int episodes = 24;
    const Case cases[] = {{Person::perfect, 512},         {Person::perfect, 1024},        {Person::perfect, 1600},
                          {Person::perfect, 2400},        {Person::perfect, 3200},        {Person::failed_before, 2400},
                          {Person::failed_before, 3200}};
#endif
    for (const Case& c : cases) {
        ControllerHabits habits;
        habits.episodes = episodes;
        habits.person = c.person;
        const ChurnScenario s{Attack::periodic, Addresses::fixed, c.addresses};
        const ChurnResult r = simulate_churn(s, habits);
        EXPECT_EQ(r.episodes_in(), episodes) << person_name(c.person) << ", " << describe(s) << ":" << r.episodes_text();
        EXPECT_LT(r.longest_in(), 3500ms) << person_name(c.person) << ", " << describe(s) << ":" << r.episodes_text();
        std::printf("%s, %s: the controller in within 10 s %d times of %d, at the latest after %lld ms; the attackers' "
                    "connections placed %.2f of the time, most waiting %zu\n",
                    person_name(c.person).c_str(), describe(s).c_str(), r.episodes_in(), episodes,
                    static_cast<long long>(r.longest_in().count()), r.attacker_share(), r.most_waiting);
    }
}

// Addresses whose clients leave each connection 20 ms after it came, and come again as soon as the
// host closes it, beside stallers from ever-new addresses: a waiter whose client left gives its
// turn up as soon as the engine hears of it (each time it serves the line), so that however many
// they are, they hold no turn that a controller needs, and the controller is in while the
// stallers alone are below the bar.
TEST(ChurnSweep, ClientsThatLeaveWhileTheyWaitHoldNoTurn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<int> leavers{512};
    const std::vector<int> stallers{192};
    const std::vector<Person> people{Person::perfect};
#else
    const std::vector<int> leavers{512, 1024};
    const std::vector<int> stallers{192, 448};
    const std::vector<Person> people{Person::perfect, Person::gives_up};
#endif
    for (const Person person : people)
        for (const int l : leavers)
            for (const int n : stallers) {
                ChurnScenario s{Attack::stall, Addresses::ever_new, n};
                s.leavers = l;
                ControllerHabits habits;
                habits.person = person;
                const ChurnResult r = simulate_churn(s, habits);
                EXPECT_EQ(r.episodes_in(), habits.episodes) << person_name(person) << ", " << describe(s) << ":" << r.episodes_text();
                std::printf("%s, %s:%s most waiting %zu\n", person_name(person).c_str(), describe(s).c_str(),
                            r.episodes_text().c_str(), r.most_waiting);
            }
}

// A controller whose client gives each connection 5 s unanswered and then tries again, 10 ms, half a
// second or 3 s later, as often as it takes, beside stallers from ever-new addresses: the line
// drops each connection it gave up at its next serve, and keeps its turn for its next one, so that
// each try goes on from where the last one was and the controller is in within 10 s of its first.
TEST(ChurnSweep, AnImpatientControllerKeepsItsTurnFromTryToTry) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<int> stallers{512};
    const std::vector<std::chrono::milliseconds> again{500ms};
    constexpr int episodes = 2;
#else
    const std::vector<int> stallers{448, 512, 576};
    const std::vector<std::chrono::milliseconds> again{10ms, 500ms, 3000ms};
    constexpr int episodes = 6;
#endif
    for (const int n : stallers)
        for (const auto after : again) {
            const ChurnScenario s{Attack::stall, Addresses::ever_new, n};
            ControllerHabits habits;
            habits.person = Person::impatient;
            habits.episodes = episodes;
            habits.patience = 5000ms;
            habits.again_after = after;
            const ChurnResult r = simulate_churn(s, habits);
            EXPECT_EQ(r.episodes_in(), episodes) << describe(s) << ", again after " << after.count() << " ms:"
                                                 << r.episodes_text();
            std::printf("impatient, again after %lld ms, %s:%s most waiting %zu\n", static_cast<long long>(after.count()),
                        describe(s).c_str(), r.episodes_text().c_str(), r.most_waiting);
        }
}

// A colleague behind the controller's address is in a session (its password proven) while the
// person tries from the same address, cleanly or after one mistyped password, beside stallers from
// ever-new addresses: the session is no place of the address's in the rule of who gives way, so
// the person's place is kept for its grace as anyone's is, and the person is in.
TEST(ChurnSweep, APersonBehindTheAddressOfARunningSessionIsIn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::vector<int> stallers{448};
    const std::vector<Person> people{Person::failed_before};
    constexpr int episodes = 2;
#else
    const std::vector<int> stallers{256, 448};
    const std::vector<Person> people{Person::perfect, Person::failed_before};
    constexpr int episodes = 6;
#endif
    for (const Person person : people)
        for (const int n : stallers) {
            const ChurnScenario s{Attack::stall, Addresses::ever_new, n};
            ControllerHabits habits;
            habits.person = person;
            habits.episodes = episodes;
            habits.colleague_in_session = true;
            const ChurnResult r = simulate_churn(s, habits);
            EXPECT_EQ(r.episodes_in(), episodes) << person_name(person) << ", " << describe(s) << ":" << r.episodes_text();
            std::printf("%s beside a colleague's session, %s:%s\n", person_name(person).c_str(), describe(s).c_str(),
                        r.episodes_text().c_str());
        }
}

// Connections from ever-new addresses that join the line and leave at once, 700 and 1,000 a
// second, each leaving a turn behind, beside 512 stallers: the kept turns fill up within seconds,
// and the ones forgotten to make room are those whose connections waited least, so that the
// controller that gives each connection 5 s and tries again keeps its turn from try to try.
TEST(ChurnSweep, AFloodOfTurnsLeftBehindNeverPushesOutTheImpatientControllersTurn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, which checks the memory the simulation touches rather than its figures,
    // one try, as soon as the kept turns are full.
    const std::vector<int> rates{1000};
    const std::vector<std::chrono::milliseconds> again{500ms};
    constexpr int episodes = 1;
    constexpr auto first_try = 6000ms;
#else
    const std::vector<int> rates{700, 1000};
    const std::vector<std::chrono::milliseconds> again{500ms, 3000ms};
    constexpr int episodes = 6;
    constexpr auto first_try = ControllerHabits{}.first_try;
#endif
    for (const int rate : rates)
        for (const auto after : again) {
            ChurnScenario s{Attack::stall, Addresses::ever_new, 512};
            s.joiners_per_second = rate;
            ControllerHabits habits;
            habits.person = Person::impatient;
            habits.episodes = episodes;
            habits.first_try = first_try;
            habits.patience = 5000ms;
            habits.again_after = after;
            const ChurnResult r = simulate_churn(s, habits);
            EXPECT_EQ(r.episodes_in(), episodes) << describe(s) << ", again after " << after.count() << " ms:"
                                                 << r.episodes_text();
            std::printf("impatient, again after %lld ms, %s:%s the joiners' connections judged %ld, most waiting %zu\n",
                        static_cast<long long>(after.count()), describe(s).c_str(), r.episodes_text().c_str(),
                        r.joiner_connections, r.most_waiting);
        }
}

// Addresses whose clients each keep one connection coming, leave it after 1 or 2 s unanswered and
// come back 2-50 ms after the host lets it go (300 ms after a turn-away), beside stallers from
// ever-new addresses: leaving once a second is within each address's free burst, but each keeps
// its turn and so reaches the front, where it is started and pays as a staller does, until its
// budget is spent. Together with the stallers they are past the bar (768 and 832 connections at
// once), and fill the line until each has been started a few times: the controller's first try
// comes 15 s into the attack (at 12 s, the 2-s leavers beside 320 stallers still keep it out).
TEST(ChurnSweep, PacedLeaversFromFixedAddressesAreStartedAndPay) {
    struct Case {
        std::chrono::milliseconds leaves_after;
        int stallers;
        int leavers = 512;
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer, which checks the memory the simulation touches rather than its figures,
    // half as many of each.
    const Case cases[] = {{1000ms, 128, 256}};
    constexpr int episodes = 2;
#else
    const Case cases[] = {{1000ms, 256}, {1000ms, 320}, {2000ms, 256}, {2000ms, 320}};
    constexpr int episodes = 6;
#endif
    for (const Case& c : cases) {
        ChurnScenario s{Attack::stall, Addresses::ever_new, c.stallers};
        s.leavers = c.leavers;
        s.leaves_after = c.leaves_after;
        s.back_after = 2000us;
        s.back_spread = 48000us;
        s.back_turned_away = 300ms;
        ControllerHabits habits;
        habits.episodes = episodes;
        habits.first_try = 15000ms;
        const ChurnResult r = simulate_churn(s, habits);
        EXPECT_EQ(r.episodes_in(), habits.episodes) << describe(s) << ":" << r.episodes_text();
        std::printf("%s:%s the leavers' connections judged %ld, placed %ld, closed as they were accepted %ld; most "
                    "waiting %zu\n",
                    describe(s).c_str(), r.episodes_text().c_str(), r.leaver_connections, r.leaver_starts,
                    r.leaver_refused, r.most_waiting);
    }
}

// Pairs of addresses taking turns at the wait for a first byte: one holds a place silent just
// inside its grace and closes it, the other connects a moment later and does the same, so that
// neither comes back within a grace of its close and neither ever pays. That holds a place for
// each pair, at no cost: it takes a connection at once for every place, from twice as many
// addresses, to keep a controller out, which is the bar strangers must pass anyway. Below it the
// controller is in, be it a browser with a page of connections.
TEST(ChurnSweep, PairsOfAddressesTakingTurnsHoldAPlaceEachAndNoMore) {
    for (const Person person : {Person::perfect, Person::browser})
        for (const int pairs : {256, 500, 512, 1024}) {
            ChurnScenario s{Attack::taking_turns, Addresses::fixed, pairs};
            s.period = 999ms;
            s.gap = 2000us;
            ControllerHabits habits;
            habits.person = person;
            if (pairs > 500) habits.episodes = 1;
            const auto gate = host_gate(Table::first_byte);
            const ChurnResult r = simulate_churn(*gate, s, habits);
            if (pairs <= 500) {
                EXPECT_EQ(r.episodes_in(), habits.episodes) << person_name(person) << ", " << describe(s) << ":" << r.episodes_text();
            }
            std::printf("first byte, %s, %s:%s attackers placed %ld of %ld\n", person_name(person).c_str(),
                        describe(s).c_str(), r.episodes_text().c_str(), r.attacker_starts, r.attacker_connections);
        }
}

// Returning addresses that each open a burst of four connections every 105 ms, each stalling,
// beside stallers from ever-new addresses: their turn-aways are free only for a burst of their
// share every few seconds, and everything else they make the host start or turn away costs them,
// so that they soon spend their budgets and are closed as they are accepted, before the admission
// does anything for them. The admission's work for them stays within their budgets, and the
// controller is in.
TEST(ChurnSweep, ReturningAddressesKnockingInBurstsStayWithinTheirBudgets) {
    struct Case {
        Table table;
        int knockers;
        int stallers;
    };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const Case cases[] = {{Table::sessions, 128, 200}};
#else
    const Case cases[] = {{Table::sessions, 128, 200}, {Table::sessions, 512, 200}, {Table::sessions, 128, 448},
                          {Table::first_byte, 128, 200}, {Table::first_byte, 512, 200}};
#endif
    for (const Case& c : cases) {
        ChurnScenario s{Attack::stall, Addresses::ever_new, c.stallers};
        s.knockers = c.knockers;
        const auto gate = host_gate(c.table);
        const ChurnResult r = simulate_churn(*gate, s);
        EXPECT_EQ(r.episodes_in(), 3) << table_name(c.table) << ", " << describe(s) << ":" << r.episodes_text();
        // Each address: its budget and what came back of it, the free bursts of turn-aways (a
        // share of eight at most, every 4 s), and its places and turns not yet charged.
        const long refills = static_cast<long>(r.lasted / per_source_starts.refill + 1);
        const long share = static_cast<long>(first_byte_places.per_source);
        const long each = static_cast<long>(per_source_starts.burst) + refills + (refills + 1) * share + 2 * share;
        EXPECT_LE(r.knocker_connections, c.knockers * each) << table_name(c.table) << ", " << describe(s);
        std::printf("%s, %s:%s the knockers' connections judged %ld (at most %ld), closed as they were accepted %ld, "
                    "in %lld ms\n",
                    table_name(c.table), describe(s).c_str(), r.episodes_text().c_str(), r.knocker_connections,
                    c.knockers * each, r.knocker_refused, static_cast<long long>(r.lasted.count()));
    }
}

}  // namespace
}  // namespace zanur::admission::test
