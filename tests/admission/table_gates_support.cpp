// The host's tables as their owners drive them, for the churn simulation: the listener's wait for
// a first byte and the web server's connections (places alone: a connection turned away is closed,
// a place given up closes its connection), and the engine's session places with their line.
#include <map>
#include <set>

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

// The wait for a first byte (the listener) and the web server's connections: a place or a close.
class PlacesGate final : public Gate {
public:
    // `closed_early_blameless`: a connection its client closes before it does anything merely went
    // away (the wait for a first byte); a web request never finished has failed.
    PlacesGate(PlaceRules rules, TableTimes times, bool proof_keeps_place, bool closed_early_blameless)
        : book_(host_book), places_(rules, book_), times_(times), proof_keeps_place_(proof_keeps_place),
          closed_early_blameless_(closed_early_blameless) {}

    TableTimes times() const override { return times_; }
    bool spent(std::string_view source, Instant now) const override { return book_.source_spent(source, now); }

    Arrival arrive(std::uint64_t id, std::string_view source, Instant now, GateEvents& events) override {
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
    void failed_once(std::string_view source, Instant now) override {
        book_.start(source, now);
        book_.failed(source, now);
    }

private:
    SourceBook book_;
    Places places_;
    TableTimes times_;
    bool proof_keeps_place_;
    bool closed_early_blameless_;
    Seats seats_;
};

// The engine's session places and their line.
class LineGate final : public Gate, LineOwner {
public:
    LineGate() : book_(host_book), places_(session_places, book_), line_(session_line) {}

    TableTimes times() const override {
        TableTimes t;
        t.timeout = 10s;  // the session's handshake time limit
        t.grace = session_places.grace;
        t.proof = 350ms;  // its ServerHello, its key derivation, its proof
        t.proof_checked = true;
        return t;
    }
    bool spent(std::string_view source, Instant now) const override { return book_.source_spent(source, now); }

    Arrival arrive(std::uint64_t id, std::string_view source, Instant now, GateEvents& events) override {
        events_ = &events;
        now_ = now;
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
        if (const auto p = seats_.place(id)) places_.advance(*p, Stage::Proving, now);
    }
    void proven(std::uint64_t id, Instant now) override {
        if (const auto p = seats_.place(id)) places_.advance(*p, Stage::Proven, now);
    }
    void ends(std::uint64_t id, Instant now, Ended how) override {
        if (const auto p = seats_.release(id)) places_.leave(*p, now, how == Ended::done ? Ending::blameless : Ending::failed);
    }
    // The engine sees it when it looks at the connection: when its turn comes, or it leaves.
    void client_left(std::uint64_t id, Instant) override { gone_.insert(id); }
    void failed_once(std::string_view source, Instant now) override {
        book_.start(source, now);
        book_.failed(source, now);
    }

    // The line's questions, answered as the engine does: a connection whose client left gets
    // nothing, and leaves free.
    std::optional<Refusal> ask(const Asking& asking) override {
        if (gone_.contains(asking.id)) return Refusal::SourceSpent;
        auto entry = places_.admit(asking.source, now_, true, asking.weighing);
        if (!entry) return entry.error();
        if (entry->gave_way)
            if (const auto displaced = seats_.vacate(*entry->gave_way)) events_->closed(*displaced);
        seats_.take(asking.id, entry->place);
        events_->placed(asking.id);
        return std::nullopt;
    }
    Standing standing(std::string_view source) override { return book_.standing(source, now_); }
    bool left(std::uint64_t id) override { return gone_.contains(id); }
    void leaves(std::uint64_t id, std::string_view source, Charge charge) override {
        if (gone_.erase(id) > 0) charge = Charge::none;
        book_.settle(source, charge, now_, session_places.per_source);
        events_->closed(id);
    }

private:
    SourceBook book_;
    Places places_;
    WaitingLine line_;
    Seats seats_;
    std::set<std::uint64_t> gone_;  // waiting connections whose client left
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
            return std::make_unique<PlacesGate>(first_byte_places, t, false, true);
        }
        case Table::web: {
            TableTimes t;
            t.timeout = 15s;  // a request head's limit
            t.grace = web_places.grace;
            t.proof = 20ms;   // the WebSocket's upgrade request
            t.proof_checked = false;
            return std::make_unique<PlacesGate>(web_places, t, true, false);
        }
        case Table::sessions: break;
    }
    return std::make_unique<LineGate>();
}

}  // namespace zanur::admission::test
