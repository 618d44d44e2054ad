// WaitingLine: connections that found no place wait for one in order of arrival, each source
// once (a newer connection of the same source replaces its older one, which goes), at most
// `capacity` of them and for at most `max_wait`. The owner asks for their places as they may
// free: before each newcomer, so that one that keeps coming gains nothing over one that came
// once and waits (a full line served within its check period excepted: it turns newcomers away
// without looking again), and every `check_period` while any waits. The line holds connection numbers;
// the connections themselves, and what asking for a place does, are its owner's.
//
// Waiting is free: a connection is charged (one token of its source) only when it leaves
// without a place: its wait over, its turn taken by a newer connection of its source, or turned
// away by a full line (else one address could knock at a full line flat out, each knock served
// the line, and never be refused as it is accepted). Places are never ranked by what a source
// spent, and the budget of all goes in order of arrival: while a connection waits for it, none
// behind it and no newcomer takes a token (the newcomer waits behind it), so a controller that
// tries again is never passed for having tried. A waiter is weighed against the budget of all as
// at its arrival (or as now, when its source has spent less since): a source that kept coming
// waits at the head of the line until enough of the budget is back, at most the time the whole
// budget takes to come back.
// Pure logic: time comes in as a parameter; the owner serialises every call.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "admission/places.hpp"
#include "admission/source_book.hpp"

namespace zanur::admission {

struct LineRules {
    std::size_t capacity = 64;
    std::chrono::nanoseconds max_wait{std::chrono::seconds(9)};
    std::chrono::nanoseconds check_period{std::chrono::milliseconds(25)};

    bool operator==(const LineRules&) const = default;
};

// A connection asking for a place, and how it is weighed.
struct Asking {
    std::uint64_t id = 0;
    std::string_view source;
    Ranking ranking;
};

// What the line asks of its owner.
class PlaceSeeker {
public:
    // Asks for a place for the connection: nothing when it got one, else why not (a source
    // whose budget is spent is refused for good; the other refusals may wait).
    virtual std::optional<Refusal> ask(const Asking& asking) = 0;
    // Whole tokens `source` has spent now (SourceBook::spent).
    virtual int spent(std::string_view source) = 0;
    // The connection leaves the line without a place (or, a newcomer, is turned away by a full
    // line): the owner closes it, and when `charged` spends one token of its source.
    virtual void leaves(std::uint64_t id, std::string_view source, bool charged) = 0;

protected:
    ~PlaceSeeker() = default;
};

class WaitingLine {
public:
    explicit WaitingLine(LineRules rules = {}) : rules_(rules) {}

    enum class Arrival {
        placed,  // it got a place at once
        waits,   // it waits in the line
        closed,  // refused, or turned away by a full line (left, charged): the owner closes it
    };
    // A newcomer: those waiting are served first, then it asks.
    Arrival arrive(std::uint64_t id, std::string_view source, Instant now, PlaceSeeker& seeker);
    // Asks for the places of those waiting, in order of arrival; one that waited too long leaves.
    void serve(Instant now, PlaceSeeker& seeker);
    // When the line should be served again; none while none waits.
    std::optional<Instant> next_check() const;
    std::size_t size() const { return waiting_.size(); }
    // Forgets every waiter without a word (the owner is closing them all).
    void clear() {
        waiting_.clear();
        tokens_held_ = false;
    }

private:
    // A newcomer the full line has no room for.
    Arrival turn_away(std::uint64_t id, std::string_view source, PlaceSeeker& seeker);

    struct Waiter {
        std::uint64_t id = 0;
        std::string source;
        Instant since{};
        int spent = 0;  // its source's, at its arrival
    };

    LineRules rules_;
    std::deque<Waiter> waiting_;
    Instant checked_{};
    bool tokens_held_ = false;  // a waiter wants the budget of all: those behind it wait
};

}  // namespace zanur::admission
