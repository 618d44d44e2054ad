#include "admission/churn_simulation.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <sstream>

#include "admission/book_fixture.hpp"
#include "admission/params.hpp"
#include "admission/places.hpp"
#include "admission/waiting_line.hpp"

namespace zanur::admission::test {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// How long a connection takes between two of its steps.
constexpr milliseconds wrong_proof_after{20};     // its ServerHello read, its proof sent
constexpr milliseconds verdict_after{30};         // the host checks a proof
constexpr milliseconds refusal_delay{300};        // a wrong proof is answered after this, then closed
constexpr milliseconds periodic_close_after{20};  // the periodic attacker closes before any proof
constexpr milliseconds session_lasts{1000};       // the controller's session, once in
constexpr milliseconds handshake_timeout{10000};  // the host ends a handshake that stalls
// An attacker closed as it connects comes again at once (with its next address, from a pool).
constexpr milliseconds back_at_once{1};
// An attacker closed as it was accepted tries again with its next address: as fast as it goes on
// a real network, a few milliseconds; the figure only sets how soon it finds an address whose
// budget came back.
constexpr milliseconds refused_retry{5};
constexpr milliseconds period_jitter{100};      // a periodic attacker's timer, late by up to this
constexpr milliseconds controller_jitter{100};  // the controller's tries, late by up to this

enum class Step { connect, proof, verdict, close, line_check, deadline, next_episode };

struct Event {
    Instant at;
    std::uint64_t order = 0;
    Step step = Step::connect;
    std::size_t actor = 0;         // connect
    std::uint64_t connection = 0;  // proof, verdict, close
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : order > o.order; }
};

struct Connection {
    std::size_t actor = 0;
    std::string source;
    std::optional<std::uint64_t> place;
};

class Simulation final : public LineOwner {
public:
    Simulation(const ChurnScenario& scenario, const ControllerHabits& habits)
        : scenario_(scenario),
          habits_(habits),
          random_(scenario.seed * 1'000'003 + static_cast<std::uint64_t>(scenario.at_a_time) * 7919 +
                  static_cast<std::uint64_t>(scenario.attack)),
          book_(per_source_starts, all_session_starts),
          places_(session_places, book_),
          line_(session_line) {}

    ChurnResult run() {
        const std::size_t attackers = static_cast<std::size_t>(scenario_.at_a_time);
        controller_ = attackers;
        const std::size_t flat_out = static_cast<std::size_t>(scenario_.flat_out);
        last_connect_.assign(attackers + 1 + flat_out, t0);
        for (std::size_t k = 0; k < flat_out; ++k) push(t0 + milliseconds(static_cast<long>(k)), Step::connect, attackers + 1 + k);
        for (std::size_t a = 0; a < attackers; ++a) {
            // Each periodic address at a phase of its own; the others not all in one instant.
            const nanoseconds first = scenario_.attack == Attack::periodic ? random_within(scenario_.period)
                                                                            : milliseconds(static_cast<long>(a) * 3);
            push(t0 + first, Step::connect, a);
        }
        push(t0 + habits_.first_try + random_within(controller_jitter), Step::next_episode);
        while (!events_.empty() && !finished_) {
            const Event e = events_.top();
            events_.pop();
            now_ = e.at;
            handle(e);
            schedule_line_check();
        }
        return result_;
    }

    std::optional<Refusal> ask(const Asking& asking) override {
        auto entry = places_.admit(asking.source, now_, true, asking.weighing);
        if (!entry) return entry.error();
        if (entry->gave_way) {
            if (auto it = at_place_.find(*entry->gave_way); it != at_place_.end()) {
                const std::uint64_t displaced = it->second;
                at_place_.erase(it);
                connections_[displaced].place.reset();
                closed(displaced);
            }
        }
        placed(asking.id, entry->place);
        return std::nullopt;
    }

    Standing standing(std::string_view source) override { return book_.standing(source, now_); }

    void leaves(std::uint64_t id, std::string_view source, Charge charge) override {
        book_.settle(source, charge, now_);
        closed(id);
    }

private:
    void push(Instant at, Step step, std::size_t actor = 0, std::uint64_t connection = 0) {
        events_.push(Event{at, order_++, step, actor, connection});
    }
    void after(nanoseconds delay, Step step, std::size_t actor, std::uint64_t connection = 0) {
        push(now_ + delay, step, actor, connection);
    }
    nanoseconds random_within(nanoseconds range) {
        return nanoseconds(std::uniform_int_distribution<long>(0, range.count() - 1)(random_));
    }

    bool flat_out(std::size_t actor) const { return actor > controller_; }

    std::string next_source(std::size_t actor) {
        if (actor == controller_) return "controller";
        if (flat_out(actor)) return "flat-out";
        if (scenario_.attack == Attack::periodic) return "periodic-" + std::to_string(actor);
        if (scenario_.addresses == Addresses::returning)
            return "returning-" + std::to_string(actor % static_cast<std::size_t>(scenario_.pool));
        const long n = fresh_++;
        if (scenario_.addresses == Addresses::pool) return "pool-" + std::to_string(n % scenario_.pool);
        return "new-" + std::to_string(n);
    }

    // The controller's episode under way, while it may still get in.
    bool trying() const { return episode_started_ && !result_.episodes.back().in && now_ < deadline_; }

    void handle(const Event& e) {
        switch (e.step) {
            case Step::connect: return connect(e.actor);
            case Step::line_check:
                if (check_at_ == now_) check_at_.reset();
                if (const auto due = line_.next_check(); due && *due <= now_) line_.serve(now_, *this);
                return;
            case Step::proof: return proof(e.connection);
            case Step::verdict: return verdict(e.connection);
            case Step::close: return end_connection(e.connection);
            case Step::deadline: return episode_over_if_idle();
            case Step::next_episode:
                if (static_cast<int>(result_.episodes.size()) >= habits_.episodes) {
                    finished_ = true;
                    result_.lasted = std::chrono::duration_cast<milliseconds>(now_ - t0);
                    return;
                }
                result_.episodes.emplace_back();
                episode_started_ = true;
                first_try_ = now_;
                deadline_ = now_ + habits_.deadline;
                push(deadline_, Step::deadline);
                return connect(controller_);
        }
    }

    // Once the controller has no connection left and its episode is over, the next one comes.
    void episode_over_if_idle() {
        if (!episode_started_ || trying() || controller_connection_) return;
        episode_started_ = false;
        after(habits_.between + random_within(controller_jitter), Step::next_episode, controller_);
    }

    void connect(std::size_t actor) {
        if (actor == controller_) {
            if (!trying() || controller_connection_) return;
            ++result_.episodes.back().connections;
        }
        std::string source = next_source(actor);
        last_connect_[actor] = now_;
        // The listener closes a connection from a source that spent its budget as it accepts it.
        if (book_.source_spent(source, now_)) {
            if (actor == controller_) return after(habits_.retry_after_close + random_within(controller_jitter), Step::connect, actor);
            return after(refused_retry + random_within(milliseconds(1)), Step::connect, actor);
        }
        const std::uint64_t id = next_id_++;
        connections_[id] = Connection{actor, std::move(source), std::nullopt};
        if (actor == controller_) {
            controller_connection_ = id;
            ++result_.controller_connections;
        } else {
            ++(flat_out(actor) ? result_.flat_out_connections : result_.attacker_connections);
        }
        switch (line_.arrive(id, connections_[id].source, now_, *this)) {
            case WaitingLine::Arrival::placed: break;
            case WaitingLine::Arrival::waits: result_.most_waiting = std::max(result_.most_waiting, line_.size()); break;
            case WaitingLine::Arrival::closed: closed(id); break;
        }
    }

    void placed(std::uint64_t id, std::uint64_t place) {
        Connection& c = connections_[id];
        c.place = place;
        at_place_[place] = id;
        if (c.actor == controller_) {
            ++result_.controller_starts;
            return after(habits_.proof_after_place, Step::proof, c.actor, id);
        }
        if (flat_out(c.actor)) {
            ++result_.flat_out_starts;
            return after(handshake_timeout, Step::close, c.actor, id);
        }
        ++result_.attacker_starts;
        switch (scenario_.attack) {
            case Attack::stall: return after(handshake_timeout, Step::close, c.actor, id);
            case Attack::wrong_proof: return after(wrong_proof_after, Step::proof, c.actor, id);
            case Attack::periodic: return after(periodic_close_after, Step::close, c.actor, id);
        }
    }

    Connection* holding_place(std::uint64_t id) {
        const auto it = connections_.find(id);
        return it != connections_.end() && it->second.place ? &it->second : nullptr;
    }

    void proof(std::uint64_t id) {
        Connection* c = holding_place(id);
        if (!c) return;  // it lost its place before its proof
        places_.advance(*c->place, Stage::Proving, now_);
        if (c->actor == controller_ && trying()) {
            result_.episodes.back().in = true;
            result_.episodes.back().took = std::chrono::duration_cast<milliseconds>(now_ - first_try_);
        }
        after(verdict_after, Step::verdict, c->actor, id);
    }

    void verdict(std::uint64_t id) {
        Connection* c = holding_place(id);
        if (!c) return;
        if (c->actor == controller_) {
            places_.advance(*c->place, Stage::Proven, now_);
            return after(session_lasts, Step::close, c->actor, id);
        }
        // Refused: it gives its place up at once, and its client reads the refusal, sent after the
        // delay, before it comes again.
        release_place(*c);
        after(refusal_delay, Step::close, c->actor, id);
    }

    void release_place(Connection& c) {
        at_place_.erase(*c.place);
        places_.leave(*c.place, now_);
        c.place.reset();
    }

    // The connection ends on its side or the host's, giving its place back if it still holds one.
    void end_connection(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        if (it->second.place) release_place(it->second);
        closed(id);
    }

    // The connection is gone: its actor comes back as it does.
    void closed(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        const std::size_t actor = it->second.actor;
        connections_.erase(it);
        if (actor == controller_) {
            controller_connection_.reset();
            if (trying()) return after(habits_.retry_after_close + random_within(controller_jitter), Step::connect, actor);
            return episode_over_if_idle();
        }
        if (scenario_.attack == Attack::periodic && !flat_out(actor)) {
            // Its next connection comes at its own pace, counted from its previous one: never
            // sooner, so that its own budget is whole every time, and a little later at random,
            // as a real sender's timers are.
            return push(std::max(now_, last_connect_[actor] + scenario_.period + random_within(period_jitter)),
                        Step::connect, actor);
        }
        after(back_at_once + random_within(milliseconds(1)), Step::connect, actor);
    }

    void schedule_line_check() {
        const auto due = line_.next_check();
        if (!due) return;
        if (check_at_ && *check_at_ <= *due) return;  // a check comes first, which schedules the next
        check_at_ = *due;
        push(*due, Step::line_check);
    }

    ChurnScenario scenario_;
    ControllerHabits habits_;
    std::mt19937_64 random_;
    SourceBook book_;
    Places places_;
    WaitingLine line_;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
    std::uint64_t order_ = 0;
    Instant now_ = t0;
    bool finished_ = false;
    std::size_t controller_ = 0;
    bool episode_started_ = false;
    Instant first_try_{};
    Instant deadline_{};
    std::optional<std::uint64_t> controller_connection_;
    long fresh_ = 0;
    std::uint64_t next_id_ = 1;
    std::vector<Instant> last_connect_;  // of each actor
    std::map<std::uint64_t, Connection> connections_;
    std::map<std::uint64_t, std::uint64_t> at_place_;  // place -> connection
    std::optional<Instant> check_at_;
    ChurnResult result_;
};

}  // namespace

double ChurnResult::attacker_share() const {
    return attacker_connections ? static_cast<double>(attacker_starts) / static_cast<double>(attacker_connections) : 0;
}

double ChurnResult::controller_share() const {
    return controller_connections ? static_cast<double>(controller_starts) / static_cast<double>(controller_connections)
                                  : 0;
}

int ChurnResult::episodes_in() const {
    return static_cast<int>(std::count_if(episodes.begin(), episodes.end(), [](const auto& e) { return e.in; }));
}

std::string ChurnResult::episodes_text() const {
    std::string text;
    for (const auto& e : episodes)
        text += (e.in ? " in after " + std::to_string(e.took.count()) + " ms" : std::string(" OUT")) + " (" +
                std::to_string(e.connections) + " connections);";
    return text;
}

ChurnResult simulate_churn(const ChurnScenario& scenario, const ControllerHabits& habits) {
    Simulation sim(scenario, habits);
    return sim.run();
}

std::string describe(const ChurnScenario& s) {
    std::ostringstream out;
    switch (s.attack) {
        case Attack::stall: out << s.at_a_time << " stalled ClientHellos at a time"; break;
        case Attack::wrong_proof: out << s.at_a_time << " wrong proofs at a time"; break;
        case Attack::periodic:
            out << s.at_a_time << " addresses, one connection each every " << s.period.count() << " ms";
            break;
    }
    if (s.flat_out > 0) out << ", and " << s.flat_out << " at a time from one address flat out";
    if (s.attack != Attack::periodic) {
        switch (s.addresses) {
            case Addresses::ever_new: out << " from ever-new addresses"; break;
            case Addresses::pool: out << " from a pool of " << s.pool << " addresses"; break;
            case Addresses::returning: out << " from " << s.pool << " addresses, each coming back"; break;
        }
    }
    return out.str();
}

}  // namespace zanur::admission::test
