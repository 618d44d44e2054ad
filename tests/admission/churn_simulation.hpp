// A table of strangers' connections under churn on a simulated clock: the real SourceBook,
// Places and WaitingLine (and, for QUIC, the real HandshakeAdmission) driven as their owners
// drive them, against attackers of one shape and a controller that needs its place until its
// proof. Nothing here sleeps: a minute of churn takes milliseconds. Every delay is drawn to the
// nanosecond from a seeded generator, as real clocks and networks are in step with nothing of
// the host's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admission/params.hpp"
#include "admission/token_bucket.hpp"

namespace zanur::admission::test {

enum class Attack {
    stall,        // holds its place without a word until it is taken over or times out
    wrong_proof,  // does what its table checks soon after its place, fails after it, comes again
    mixed,        // one in two stalls, the other proves wrongly
    refresh,      // each address keeps one silent connection and opens a new one just inside the grace
    periodic,     // each address opens one connection every period and closes it soon after its place
    returning,    // each address opens one connection every period and does its step (a first byte, a
                  // request, a handshake completed; a proof, wrong, where its table checks one)
    cycle,        // each address keeps one connection, closes it before it does anything every period
                  // and opens the next a gap later
    taking_turns,  // two addresses to each place: one holds it silent for a period and closes it, the
                   // other connects a gap later and does the same, and so on
};

enum class Addresses {
    ever_new,  // each connection from an address never used before
    pool,      // addresses taken in turn from a pool
    fixed,     // connection n always from address n % pool: `pool` addresses, each coming back
};

// How a connection's place ends, as the simulation sees it; each table's owner prices it.
enum class Ended {
    failed,        // silent until its owner's limit, or refused after its proof
    done,          // its step in the table is done: a first byte, a request answered, a handshake completed
    closed_early,  // its client closed it before doing anything
};

// What a table's owner does with a connection: the rules the simulation drives, and how long its
// steps take.
struct TableTimes {
    std::chrono::nanoseconds timeout{std::chrono::seconds(10)};  // a silent connection is ended
    std::chrono::nanoseconds grace{std::chrono::seconds(2)};     // of its places
    std::chrono::nanoseconds proof{std::chrono::milliseconds(350)};  // the controller's, from its place
    // A connection that proves wrongly first has its proof checked (a session's password), then
    // loses its place; otherwise what it did ended its place blameless (a first byte, a request
    // answered, a handshake completed) and it fails later, elsewhere.
    bool proof_checked = true;
    // A client that closes a connection waiting for its turn is seen to have gone (a TCP
    // connection's end); a QUIC client that gives up its Initial merely falls silent, and the
    // handshake its turn starts waits for it until its time limit.
    bool client_leaving_seen = true;
    // A password refused in the sessions' table costs the address in this table's budgets too
    // (the host's tables share one book; QUIC's handshakes have their own).
    bool shares_sessions_book = true;
    // Turned away, the controller comes again after this (a QUIC client's retransmission); zero:
    // its try is over.
    std::chrono::nanoseconds knocks_again{0};
};

// How the simulation hears what the table did with its connections.
class GateEvents {
public:
    virtual void placed(std::uint64_t id) = 0;
    // Closed by the table: it gave its place up, left the line or was turned away.
    virtual void closed(std::uint64_t id) = 0;

protected:
    ~GateEvents() = default;
};

// One table as its owner drives it.
class Gate {
public:
    enum class Arrival { placed, waits, closed };
    virtual ~Gate() = default;
    virtual TableTimes times() const = 0;
    // True when the owner closes a connection from `source` as it is accepted.
    virtual bool spent(std::string_view source, Instant now) const = 0;
    virtual Arrival arrive(std::uint64_t id, std::string_view source, Instant now, GateEvents& events) = 0;
    // Serves the line when it is due.
    virtual void serve(Instant now, GateEvents& events) = 0;
    virtual std::optional<Instant> next_check() const = 0;
    virtual std::size_t waiting() const = 0;
    // The connection's proof is checked, or the step that proves it done.
    virtual void proving(std::uint64_t id, Instant now) = 0;
    // The password is proven (a session).
    virtual void proven(std::uint64_t id, Instant now) = 0;
    // The connection ends, giving its place back.
    virtual void ends(std::uint64_t id, Instant now, Ended how) = 0;
    // The client closed a connection that waits for its turn: its owner learns of it only when
    // it looks at the connection, if ever.
    virtual void client_left(std::uint64_t id, Instant now) = 0;
    // `source` failed once, as this table's owner counts a failure: a password refused (the
    // host's tables share the sessions' budgets), a handshake that never completed (QUIC).
    virtual void failed_once(std::string_view source, Instant now) = 0;
};

enum class Table { first_byte, web, sessions };
// The host's tables that the admission module serves alone (QUIC's is the link's).
std::unique_ptr<Gate> host_gate(Table table);

struct ChurnScenario {
    Attack attack = Attack::stall;
    Addresses addresses = Addresses::ever_new;
    int at_a_time = 16;  // connections at a time (stall, wrong_proof, mixed) or addresses (refresh, periodic)
    int pool = 200;
    std::chrono::milliseconds period{8000};  // periodic, cycle: between two connections of an address
    std::chrono::microseconds gap{100};      // cycle: from a close to the next connection
    std::uint64_t seed = 0;                  // of the random delays, mixed with the rest
    // Besides: connections at a time from one more address, flat out: each stalls, and the next
    // comes the moment it is closed (as it is accepted, too).
    int flat_out = 0;
    // Besides: addresses that each keep one connection coming whose client leaves `leaves_after`
    // after it came (placed or waiting), the next connection opened `back_after` (and up to
    // `back_spread` more) after the host closes one it went anywhere with, `back_turned_away` (and
    // up to a millisecond more) after one the host turned away.
    int leavers = 0;
    std::chrono::milliseconds leaves_after{20};
    std::chrono::microseconds back_after{1000};
    std::chrono::microseconds back_spread{1000};
    std::chrono::milliseconds back_turned_away{5};
    // Besides: addresses that each open a burst of connections now and then, each stalling until
    // the host closes it.
    int knockers = 0;
    int knock_burst = 4;
    std::chrono::milliseconds knock_every{105};
    // Besides: this many connections a second, each from an address never used before, whose
    // clients leave as soon as they wait (or as they get a place): each leaves a turn behind.
    int joiners_per_second = 0;
};

// The person behind the controller: perfect, or as honest people are.
enum class Person {
    perfect,        // tries, and waits for its answer
    failed_before,  // its address failed once 5 s before each try (a mistyped password)
    gives_up,       // gives up a connection that waited 2 s for its turn, and tries again a second later
    retries,        // a second into a try that is not in yet, connects again, leaving the first open
    behind_nat,     // shares its address with a stranger whose password is refused every 59 s
    browser,        // opens 6 connections at once; the last carries its session
    impatient,      // gives each connection `patience` unanswered, then tries again `again_after`
                    // later, as often as it takes: its try counts from its first connection
};

// How the controller tries.
struct ControllerHabits {
    Person person = Person::perfect;
    std::chrono::milliseconds first_try{12000};        // since the attack began: its places are past their grace
    int episodes = 3;                                   // one after the other
    std::chrono::milliseconds between{2000};           // from the end of one episode to the next's first try
    std::chrono::milliseconds retry_after_close{3000};  // the host closed its connection: it comes again
    std::chrono::milliseconds deadline{10000};          // from its first try (after a retry, from that)
    std::chrono::milliseconds patience{5000};           // impatient: a connection unanswered this long is given up
    std::chrono::milliseconds again_after{500};         // impatient: from giving one up to the next
    // A colleague behind the controller's address is in a session (its password proven) from
    // before the attack to its end.
    bool colleague_in_session = false;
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
    long knocker_connections = 0;  // that reached the admission
    long knocker_refused = 0;      // closed as they were accepted, their address's budget spent
    long leaver_connections = 0;   // that reached the admission
    long leaver_starts = 0;        // places the leavers got
    long leaver_refused = 0;       // closed as they were accepted, their address's budget spent
    long joiner_connections = 0;   // that reached the admission
    std::size_t most_waiting = 0;
    std::chrono::milliseconds lasted{0};  // from the attack's start to the controller's last episode's end

    // How often a connection that reached the admission got a place.
    double attacker_share() const;
    double controller_share() const;
    int episodes_in() const;
    std::chrono::milliseconds longest_in() const;
    // " in after 350 ms (1 connections); OUT (4 connections); …"
    std::string episodes_text() const;
};

ChurnResult simulate_churn(Gate& gate, const ChurnScenario& scenario, const ControllerHabits& habits = {});
// On the host's session places and their line.
ChurnResult simulate_churn(const ChurnScenario& scenario, const ControllerHabits& habits = {});

std::string describe(const ChurnScenario& s);

}  // namespace zanur::admission::test
