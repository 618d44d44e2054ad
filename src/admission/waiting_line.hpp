// WaitingLine: connections that found no place wait for one in order of arrival, at most
// `capacity` of them and each for at most `max_wait` from its arrival, and of one source at most
// its share of the places (`per_source`: people behind one address each wait their turn).
// A waiter whose client left gives its room up the next time the line is served after its owner
// learnt of it (the owner reads such ends for every waiter at once, each time the line is served),
// but its turn is kept for its source: the source's next connection that finds room in the line
// within `max_wait` of that turn's first arrival takes the oldest such turn back, ahead of those
// that came after it, so that a person who gave up and tries again keeps their turn (the
// connection's own wait counts from its own arrival: one that comes back late in the turn's life
// reaches the front at once, and still waits for the next place to free). A kept turn holds no
// room, and a source's kept turns and waiters are never more than its share together; at most
// `remembered_sources` turns are kept, and which one goes first when all are is KeptTurns' to say.
// A newer connection of a
// source also takes the turn of an older one whose client left before the line heard of it (the
// owner looks at the newcomer's own source's waiters), or, when its source already has its share
// waiting, of its oldest (which is closed); otherwise it waits its own turn.
// Leaving is free once in a while, but a source whose connections leave and come back again and
// again knocks (SourceBook::settle), and one whose turn comes is started and pays as any waiter.
// What a source did lately never decides who is served first, and one failed try (a mistyped
// password, a slow first try that timed out, a cancelled dial) never costs a turn. Failures decide
// only who leaves a full line: a newcomer takes the turn of the last of those whose source stands
// worse than its own — places of it ended without a proof (stalled past their grace, timed out,
// refused) more than once lately, or once while it had other tries under way (places that have
// not proven the password, or connections in the line), and more often than the newcomer's, or as
// often having spent more of its budget — so that strangers who keep failing cannot fill the line
// against a person.
// The owner asks for their places as they may free: before each newcomer, so that one that keeps
// coming gains nothing over one that came once and waits (a full line served within its check
// period excepted: it decides on a newcomer without looking again), and every `check_period`
// while any waits. The line holds connection numbers; the connections themselves, and what asking
// for a place does, are its owner's.
//
// Waiting is free: a connection is charged (one token of its source) only when it leaves without
// a place: its wait over, its turn taken by a newer connection of its source at its share or by a
// newcomer whose source stands better (its owner may let one whose client had left go free). One
// turned away by a full line pays only when its source knocks too fast (SourceBook::settle): a
// person trying again every few seconds never spends a budget shared with everyone behind the same
// address. Places are never ranked by what a source spent, and the budget of all goes in order of
// service: while a connection waits for it, none behind it and no newcomer behind it takes a
// token, so a controller that tries again is never passed for having tried. A waiter is weighed
// against the budget of all as at its arrival, or its turn's first for one that took a turn back
// (or as now, when its source has spent less since).
// Pure logic: time comes in as a parameter; the owner serialises every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admission/kept_turns.hpp"
#include "admission/params.hpp"
#include "admission/places.hpp"
#include "admission/source_book.hpp"

namespace zanur::admission {

// A connection asking for a place, and how it is weighed.
struct Asking {
    std::uint64_t id = 0;
    std::string_view source;
    Weighing weighing;
};

// What the line asks of the owner of its connections.
class LineOwner {
public:
    // Asks for a place for the connection: nothing when it no longer waits (it got a place, or it
    // is gone: the owner closed it and settled what that costs), else why not (a source whose
    // budget is spent is refused for good; the other refusals may wait).
    virtual std::optional<Refusal> ask(const Asking& asking) = 0;
    // How `source` stands now (SourceBook::standing).
    virtual Standing standing(std::string_view source) = 0;
    // How many places of the table `source` holds now that have not proven the password.
    virtual std::size_t holds(std::string_view source) = 0;
    // The connection leaves the line without a place (or, a newcomer, is turned away by a full
    // line): the owner closes it and settles `charge` with its source.
    virtual void leaves(std::uint64_t id, std::string_view source, Charge charge) = 0;
    // True when the waiting connection's client has left (the owner looks without waiting); an
    // owner that cannot tell says false. Asked only of a newcomer's own source's waiters.
    virtual bool left(std::uint64_t) { return false; }
    // The waiting connections whose clients left, as the owner learns of it without a look at
    // each; the line asks once each time it is served, and drops them, keeping their turns.
    virtual std::vector<std::uint64_t> gone() { return {}; }

protected:
    ~LineOwner() = default;
};

class WaitingLine {
public:
    explicit WaitingLine(LineRules rules) : rules_(rules) {}
    WaitingLine(WaitingLine&&) = default;
    WaitingLine& operator=(WaitingLine&&) = delete;

    enum class Arrival {
        placed,  // it got a place at once
        waits,   // it waits in the line
        closed,  // refused, or turned away by a full line: the owner closes it
    };
    // A newcomer: those ahead of it are served first, then it asks, then those behind it.
    Arrival arrive(std::uint64_t id, std::string_view source, Instant now, LineOwner& owner);
    // Asks for the places of those waiting, in order; one that waited too long leaves.
    void serve(Instant now, LineOwner& owner);
    // When the line should be served again; none while none waits.
    std::optional<Instant> next_check() const;
    std::size_t size() const { return waiting_.size(); }
    // Turns kept for sources whose clients left (see above).
    std::size_t kept_turns() const { return kept_.size(); }
    // Forgets every waiter without a word (the owner is closing them all), and the kept turns.
    void clear();

private:
    struct Waiter {
        std::uint64_t id = 0;
        std::string source;
        Instant since{};   // its arrival: its wait counts from it
        Instant turn{};    // the first arrival of the turn it waits in: the line's order
        int spent = 0;     // its source's, at its arrival
        int failures = 0;  // its source's lately, at its arrival
        // Its source's places that have not proven the password and its waiting connections at its
        // arrival, where it failed once (else 0).
        std::size_t alongside = 0;
        // The longest that an earlier connection of its turn waited before its client left.
        std::chrono::nanoseconds waited{0};
    };

    // The newcomer's own question; nothing when it is answered for good.
    std::optional<Arrival> ask_newcomer(const Waiter& n, LineOwner& owner);
    // The newcomer takes the turn of an older connection of its source whose client left (which
    // goes free, but for knocking), or of its oldest when its source has its share waiting (which
    // goes charged); false when it waits its own turn.
    bool take_older_turn(Waiter& n, LineOwner& owner);
    // The waiter takes the last turn.
    void enlist(Waiter w);
    // A newcomer with room in the line joins it: in its source's oldest kept turn, else last.
    void join(Waiter n, Instant now);

    // Keeps the turn of a waiter whose client left, for its source.
    void keep_turn(const Waiter& w, Instant now);
    // A waiter leaves the line without its place.
    void remove(std::deque<Waiter>::iterator w, LineOwner& owner, Charge charge);
    // A newcomer the full line has no room for.
    Arrival full(Waiter n, Instant now, LineOwner& owner);
    // Whether waiter `w`'s source stood worse at its arrival than `than`'s: it leaves a full line
    // for it.
    static bool stands_worse(const Waiter& w, const Waiter& than);
    // Whether all `w`'s source did wrong lately is one failed try, and it has nothing else under
    // way.
    static bool forgiven(const Waiter& w);

    LineRules rules_;
    std::deque<Waiter> waiting_;  // in order of turns: a turn taken back goes before those that came after it
    std::map<std::string, std::size_t, std::less<>> sources_;  // how many of each source wait
    std::size_t unforgiven_ = 0;  // waiters whose sources did more wrong than one failed try
    Instant checked_{};
    bool behind_earlier_ = false;  // a waiter wants the budget of all: those behind it wait
    KeptTurns kept_{rules_.max_wait, remembered_sources};
};

}  // namespace zanur::admission
