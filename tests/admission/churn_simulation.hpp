// The session admission under churn on a simulated clock: the real SourceBook, Places and
// WaitingLine, driven as the engine drives them (each newcomer after the line is served, the
// line served every check period while any waits, a connection from a source whose budget is
// spent closed as it is accepted), against attackers of one kind and a controller that needs a
// place until its proof. Nothing here sleeps: a minute of churn takes milliseconds. Every delay
// is drawn to the nanosecond from a seeded generator, as real clocks and networks are in step
// with nothing of the host's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zanur::admission::test {

enum class Attack {
    stall,        // sends its ClientHello, then nothing: holds its place until it is taken or times out
    wrong_proof,  // proves with a wrong password soon after its place, reads the refusal, comes again
    periodic,     // each address opens one connection every period and closes it soon after its place
};

enum class Addresses {
    ever_new,   // each connection from an address never used before
    pool,       // addresses taken in turn from a pool
    returning,  // each connection always from the same one of `pool` addresses (the n-th from n % pool)
};

struct ChurnScenario {
    Attack attack = Attack::stall;
    Addresses addresses = Addresses::ever_new;
    int at_a_time = 16;  // connections at a time (stall, wrong_proof) or addresses (periodic)
    int pool = 200;
    std::chrono::milliseconds period{8000};  // periodic: between two connections of an address
    std::uint64_t seed = 0;                  // of the random delays, mixed with the rest
    // Besides: connections at a time from one more address, flat out: each sends its ClientHello,
    // stalls, and the next comes the moment it is closed (as it is accepted, too).
    int flat_out = 0;
};

// How the controller tries.
struct ControllerHabits {
    std::chrono::milliseconds first_try{12000};        // since the attack began: its places are past their grace
    int episodes = 3;                                   // one after the other
    std::chrono::milliseconds between{2000};           // from the end of one episode to the next's first try
    std::chrono::milliseconds retry_after_close{3000};  // the host closed its connection: it comes again
    std::chrono::milliseconds proof_after_place{350};   // its ServerHello, its key derivation, its proof
    std::chrono::milliseconds deadline{10000};          // from its first try
};

// One try of the controller, from its first connection until it is in or gives up.
struct ControllerEpisode {
    bool in = false;                    // it kept a place until its proof within its deadline
    std::chrono::milliseconds took{0};  // from its first try to its proof
    int connections = 0;                // connections it opened
};

struct ChurnResult {
    std::vector<ControllerEpisode> episodes;
    long attacker_connections = 0;  // that reached the admission (not closed as they were accepted)
    long attacker_starts = 0;       // places the attackers got
    long controller_connections = 0;
    long controller_starts = 0;
    long flat_out_connections = 0;  // that reached the admission
    long flat_out_starts = 0;
    std::size_t most_waiting = 0;
    std::chrono::milliseconds lasted{0};  // from the attack's start to the controller's last episode's end

    // How often a connection that reached the admission got a place.
    double attacker_share() const;
    double controller_share() const;
    int episodes_in() const;
    // " in after 350 ms (1 connections); OUT (4 connections); …"
    std::string episodes_text() const;
};

ChurnResult simulate_churn(const ChurnScenario& scenario, const ControllerHabits& habits = {});

std::string describe(const ChurnScenario& s);

}  // namespace zanur::admission::test
