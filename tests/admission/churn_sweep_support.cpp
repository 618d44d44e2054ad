#include "admission/churn_sweep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

namespace zanur::admission::test {

using namespace std::chrono_literals;

std::vector<Shape> every_shape() {
    return {
        {Attack::stall, Addresses::ever_new},       {Attack::stall, Addresses::fixed},
        {Attack::stall, Addresses::pool},           {Attack::wrong_proof, Addresses::ever_new},
        {Attack::wrong_proof, Addresses::fixed},    {Attack::wrong_proof, Addresses::pool},
        {Attack::mixed, Addresses::ever_new},       {Attack::refresh, Addresses::fixed},
        {Attack::periodic, Addresses::fixed, 4000ms}, {Attack::periodic, Addresses::fixed, 8000ms},
    };
}

std::vector<Shape> closing_and_reconnecting() {
    return {
        {Attack::cycle, Addresses::fixed, 900ms, 100us},
        {Attack::cycle, Addresses::fixed, 900ms, 1000us},
        {Attack::cycle, Addresses::fixed, 900ms, 20000us},
    };
}

std::vector<Person> every_person(bool browser) {
    std::vector<Person> people{Person::perfect, Person::failed_before, Person::gives_up, Person::retries,
                               Person::behind_nat};
    if (browser) people.push_back(Person::browser);
    return people;
}

std::string person_name(Person p) {
    switch (p) {
        case Person::perfect: return "Perfect";
        case Person::failed_before: return "FailedBefore";
        case Person::gives_up: return "GivesUpAndTriesAgain";
        case Person::impatient: return "Impatient";
        case Person::retries: return "RetriesWhileUnproven";
        case Person::behind_nat: return "BehindANat";
        case Person::browser: return "Browser";
    }
    return "?";
}

std::vector<int> every_size(Person person) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The others take the same paths with other calls (a client that left, a failure before):
    // two sizes are enough for the sanitizer to watch them.
    if (person != Person::perfect) return {8, 128};
    return {1, 2, 3, 8, 16, 48, 96, 128, 256, 384, bar};
#else
    // The perfect controller at every size to 128; the others, whose sweeps are five times as
    // many, at every size to 16 and every eighth to 128, and past the bar at two sizes to show
    // what happens there.
    const bool perfect = person == Person::perfect;
    std::vector<int> sizes;
    for (int n = 1; n <= 128; n += (perfect || n < 16) ? 1 : 8) sizes.push_back(n);
    for (int n = 160; n <= bar; n += 32) sizes.push_back(n);
    if (perfect) {
        for (int n = bar + 64; n <= 2 * bar; n += 64) sizes.push_back(n);
    } else {
        sizes.push_back(bar + 128);
        sizes.push_back(2 * bar);
    }
    return sizes;
#endif
}

std::string shape_name(const Shape& s) {
    std::string name;
    switch (s.attack) {
        case Attack::stall: name = "Stalled"; break;
        case Attack::wrong_proof: name = "WrongProofs"; break;
        case Attack::mixed: name = "StalledAndWrong"; break;
        case Attack::refresh: return "RenewingInsideTheGrace";
        case Attack::periodic: return "EachAddressEvery" + std::to_string(s.period.count() / 1000) + "s";
        case Attack::returning: return "EachAddressDoingItsStepEvery" + std::to_string(s.period.count() / 1000) + "s";
        case Attack::taking_turns: return "PairsOfAddressesTakingTurns";
        case Attack::cycle: return "ClosingAndReconnectingAfter" + std::to_string(s.gap.count()) + "us";
    }
    switch (s.addresses) {
        case Addresses::ever_new: return name + "FromEverNewAddresses";
        case Addresses::fixed: return name + "FromFixedAddresses";
        case Addresses::pool: break;
    }
    return name + "FromAPool";
}

ChurnScenario scenario(const Shape& shape, int n) {
    ChurnScenario s;
    s.attack = shape.attack;
    s.addresses = shape.addresses;
    s.at_a_time = n;
    s.period = shape.period;
    s.gap = shape.gap;
    s.pool = shape.addresses == Addresses::fixed ? n : 200;
    return s;
}

const char* table_name(Table t) {
    switch (t) {
        case Table::first_byte: return "first byte";
        case Table::web: return "web";
        case Table::sessions: break;
    }
    return "sessions";
}

void sweep(const Shape& shape, Person person, const std::function<std::unique_ptr<Gate>()>& make,
           const std::string& table) {
    const std::string who = table + ", " + person_name(person);
    for (const int n : every_size(person)) {
        const ChurnScenario s = scenario(shape, n);
        ControllerHabits habits;
        habits.person = person;
        if (n > bar) habits.episodes = 1;  // past the bar one try is enough to watch the rest
        const auto gate = make();
        const ChurnResult r = simulate_churn(*gate, s, habits);
        if (n <= bar) {
            EXPECT_EQ(r.episodes_in(), habits.episodes) << who << ": " << describe(s) << ":" << r.episodes_text();
        }
        if (n <= 2 || n % 16 == 0 || n > 128 || r.episodes_in() != habits.episodes)
            std::printf("%s, %s:%s attackers placed %ld of %ld, most waiting %zu\n", who.c_str(), describe(s).c_str(),
                        r.episodes_text().c_str(), r.attacker_starts, r.attacker_connections, r.most_waiting);
    }
}

}  // namespace zanur::admission::test
