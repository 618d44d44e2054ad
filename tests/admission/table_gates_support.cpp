// The host's tables as their owners drive them, for the churn simulation: the listener's wait for
// a first byte and the web server's connections (places alone: a connection turned away is closed,
// a place given up closes its connection), and the engine's session places with their line. As in
// the host, the three tables share one book, and a connection to the web server or the engine
// first waits for its first byte (which comes at once) in the listener's table.
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "admission/churn_simulation.hpp"
#include "admission/places.hpp"
#include "admission/source_book.hpp"
#include "admission/waiting_line.hpp"

namespace zanur::admission::test {

namespace {

using namespace std::chrono_literals;

// Which connection holds which place.
class Seats {
public:
    void take(std::uint64_t id, std::uint64_t place) {
        place_of_[id] = place;
        holder_of_[place] = id;
    }
    std::optional<std::uint64_t> place(std::uint64_t id) const {
        const auto it = place_of_.find(id);
        return it == place_of_.end() ? std::nullopt : std::optional(it->second);
    }
    // The holder of a place that gave way: its connection is closed.
    std::optional<std::uint64_t> vacate(std::uint64_t place) {
        const auto it = holder_of_.find(place);
        if (it == holder_of_.end()) return std::nullopt;
        const std::uint64_t id = it->second;
        holder_of_.erase(it);
        place_of_.erase(id);
        return id;
    }
    std::optional<std::uint64_t> release(std::uint64_t id) {
        const auto p = place(id);
        if (p) vacate(*p);
        return p;
    }

private:
    std::map<std::uint64_t, std::uint64_t> place_of_;
    std::map<std::uint64_t, std::uint64_t> holder_of_;
};

// The host's tables and the book they share.
struct HostTables {
    SourceBook book{host_book};
    Places first_byte{first_byte_places, book};
    Places web{web_places, book};
    Places sessions{session_places, book};

    // A connection's first byte, at once: false when the listener turned it away.
    bool first_byte_comes(std::string_view source, Instant now) {
        auto entry = first_byte.admit(source, now);
        if (!entry) {
            first_byte.turned_away(source, entry.error(), now);
            return false;
        }
        first_byte.leave(entry->place, now, Ending::blameless);
        return true;
    }
    // A password refused in the sessions' table: its start and its failure.
    void failed_once(std::string_view source, Instant now) {
        book.start(source, now);
        book.failed(source, now);
    }
};

// The wait for a first byte (the listener) and the web server's connections: a place or a close.
class PlacesGate final : public Gate {
public:
    // `closed_early_blameless`: a connection its client closes before it does anything merely went
    // away (the wait for a first byte); a web request never finished has failed. `after_first_byte`:
    // the table's connections come past the wait for their first byte.
    PlacesGate(Table table, TableTimes times, bool proof_keeps_place, bool closed_early_blameless)
        : places_(table == Table::web ? tables_.web : tables_.first_byte), after_first_byte_(table == Table::web),
          times_(times), proof_keeps_place_(proof_keeps_place), closed_early_blameless_(closed_early_blameless) {}

    TableTimes times() const override { return times_; }
    bool spent(std::string_view source, Instant now) const override { return tables_.book.source_spent(source, now); }

    Arrival arrive(std::uint64_t id, std::string_view source, Instant now, GateEvents& events) override {
        if (after_first_byte_ && !tables_.first_byte_comes(source, now)) {
            events.closed(id);
            return Arrival::closed;
        }
        auto entry = places_.admit(source, now);
        if (!entry) {
            places_.turned_away(source, entry.error(), now);
            events.closed(id);
            return Arrival::closed;
        }
        if (entry->gave_way)
            if (const auto displaced = seats_.vacate(*entry->gave_way)) events.closed(*displaced);
        seats_.take(id, entry->place);
        events.placed(id);
        return Arrival::placed;
    }
    void serve(Instant, GateEvents&) override {}
    std::optional<Instant> next_check() const override { return std::nullopt; }
    std::size_t waiting() const override { return 0; }

    void proving(std::uint64_t id, Instant now) override {
        // A first byte ends the wait, blameless; a WebSocket's upgrade keeps its place.
        if (proof_keeps_place_) {
            if (const auto p = seats_.place(id)) places_.advance(*p, Stage::Proving, now);
            return;
        }
        ends(id, now, Ended::done);
    }
    void proven(std::uint64_t, Instant) override {}
    void ends(std::uint64_t id, Instant now, Ended how) override {
        Ending ending = Ending::failed;
        if (how == Ended::done) ending = Ending::blameless;
        if (how == Ended::closed_early && closed_early_blameless_) ending = Ending::went_away;
        if (const auto p = seats_.release(id)) places_.leave(*p, now, ending);
    }
    void client_left(std::uint64_t id, Instant now) override { ends(id, now, Ended::closed_early); }
    // A password refused in the sessions' table: its start and its failure, in the book shared.
    void failed_once(std::string_view source, Instant now) override { tables_.failed_once(source, now); }

private:
    HostTables tables_;
    Places& places_;
    bool after_first_byte_;
    TableTimes times_;
    bool proof_keeps_place_;
    bool closed_early_blameless_;
    Seats seats_;
};

// The engine's session places and their line.
class LineGate final : public Gate, LineOwner {
public:
    LineGate() : line_(session_line) {}

    TableTimes times() const override {
        TableTimes t;
        t.timeout = 10s;  // the session's handshake time limit
        t.grace = session_places.grace;
        t.proof = 350ms;  // its ServerHello, its key derivation, its proof
        t.proof_checked = true;
        return t;
    }
    bool spent(std::string_view source, Instant now) const override { return tables_.book.source_spent(source, now); }

    Arrival arrive(std::uint64_t id, std::string_view source, Instant now, GateEvents& events) override {
        events_ = &events;
        now_ = now;
        if (!tables_.first_byte_comes(source, now)) {
            events.closed(id);
            return Arrival::closed;
        }
        switch (line_.arrive(id, source, now, *this)) {
            case WaitingLine::Arrival::placed: return Arrival::placed;
            case WaitingLine::Arrival::waits: return Arrival::waits;
            case WaitingLine::Arrival::closed: break;
        }
        events.closed(id);
        return Arrival::closed;
    }
    void serve(Instant now, GateEvents& events) override {
        const auto due = line_.next_check();
        if (!due || *due > now) return;
        events_ = &events;
        now_ = now;
        line_.serve(now, *this);
    }
    std::optional<Instant> next_check() const override { return line_.next_check(); }
    std::size_t waiting() const override { return line_.size(); }

    void proving(std::uint64_t id, Instant now) override {
        if (const auto p = seats_.place(id)) tables_.sessions.advance(*p, Stage::Proving, now);
    }
    void proven(std::uint64_t id, Instant now) override {
        if (const auto p = seats_.place(id)) tables_.sessions.advance(*p, Stage::Proven, now);
    }
    void ends(std::uint64_t id, Instant now, Ended how) override {
        if (const auto p = seats_.release(id))
            tables_.sessions.leave(*p, now, how == Ended::done ? Ending::blameless : Ending::failed);
    }
    // The engine hears of it the next time it serves the line (the waiting sockets' hang-ups are
    // read then), and sees it at once when it looks at the connection itself.
    void client_left(std::uint64_t id, Instant) override {
        departed_.insert(id);
        heard_.push_back(id);
    }
    void failed_once(std::string_view source, Instant now) override { tables_.failed_once(source, now); }

    // The line's questions, answered as the engine does: a connection whose client left gets
    // nothing when its place comes, and leaves free but for knocking.
    std::optional<Refusal> ask(const Asking& asking) override {
        if (auto refused = tables_.sessions.judge(asking.source, now_, true, asking.weighing).refused) return refused;
        if (departed_.erase(asking.id) > 0) {
            tables_.book.settle(asking.source, Charge::if_knocking_fast, now_, session_places.per_source);
            events_->closed(asking.id);
            return std::nullopt;
        }
        auto entry = tables_.sessions.admit(asking.source, now_, true, asking.weighing);
        if (!entry) return entry.error();
        if (entry->gave_way)
            if (const auto displaced = seats_.vacate(*entry->gave_way)) events_->closed(*displaced);
        seats_.take(asking.id, entry->place);
        events_->placed(asking.id);
        return std::nullopt;
    }
    Standing standing(std::string_view source) override { return tables_.book.standing(source, now_); }
    std::size_t holds(std::string_view source) override { return tables_.sessions.unproven_held_by(source); }
    bool left(std::uint64_t id) override { return departed_.contains(id); }
    std::vector<std::uint64_t> gone() override { return std::exchange(heard_, {}); }
    void leaves(std::uint64_t id, std::string_view source, Charge charge) override {
        if (departed_.erase(id) > 0 && charge == Charge::token) charge = Charge::none;
        tables_.book.settle(source, charge, now_, session_places.per_source);
        events_->closed(id);
    }

private:
    HostTables tables_;
    WaitingLine line_;
    Seats seats_;
    std::set<std::uint64_t> departed_;      // waiting connections whose client left
    std::vector<std::uint64_t> heard_;      // of those, the ones the engine has yet to hear of
    GateEvents* events_ = nullptr;
    Instant now_{};
};

}  // namespace

std::unique_ptr<Gate> host_gate(Table table) {
    switch (table) {
        case Table::first_byte: {
            TableTimes t;
            t.timeout = 10s;  // the listener's limit for a first byte
            t.grace = first_byte_places.grace;
            t.proof = 20ms;   // a controller's hello, a browser's request: at once
            t.proof_checked = false;
            return std::make_unique<PlacesGate>(Table::first_byte, t, false, true);
        }
        case Table::web: {
            TableTimes t;
            t.timeout = 15s;  // a request head's limit
            t.grace = web_places.grace;
            t.proof = 20ms;   // the WebSocket's upgrade request
            t.proof_checked = false;
            return std::make_unique<PlacesGate>(Table::web, t, true, false);
        }
        case Table::sessions: break;
    }
    return std::make_unique<LineGate>();
}

}  // namespace zanur::admission::test
