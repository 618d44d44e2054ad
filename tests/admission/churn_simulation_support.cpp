#include "admission/churn_simulation.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <random>
#include <sstream>

#include "admission/book_fixture.hpp"

namespace zanur::admission::test {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// How long a connection takes between two of its steps.
constexpr milliseconds acts_after{20};           // a wrong proof, a periodic close: soon after its place
constexpr milliseconds verdict_after{30};        // the host checks a proof
constexpr milliseconds refusal_read_after{300};  // a wrong proof's client reads its refusal, then closes
constexpr milliseconds session_lasts{1000};      // the controller's, once in
constexpr milliseconds dial_lasts{5000};         // a QUIC client gives its handshake this long
// A connection closed by the host comes again at once (with its next address); one turned away
// before it got anywhere, after a few milliseconds, as fast as a real network lets it.
constexpr milliseconds back_at_once{1};
constexpr milliseconds turned_away_retry{5};
// One closed as it was accepted tries again with its next address; the figure only sets how soon
// a returning address finds its budget back.
constexpr milliseconds spent_retry{50};
constexpr milliseconds period_jitter{100};      // a periodic attacker's timer, late by up to this
constexpr milliseconds controller_jitter{100};  // the controller's tries, late by up to this
constexpr milliseconds refresh_early{100};      // a refreshing address renews this long before the grace
// The honest controller's ways.
constexpr milliseconds failed_before_try{5000};  // its address failed this long before a try
constexpr milliseconds gives_up_after{2000};     // a connection waiting for its turn this long is given up
constexpr milliseconds tries_again_after{1000};  // after giving up, or into a try that is not in yet
constexpr milliseconds nat_stranger_period{59000};  // the stranger behind its address fails this often
constexpr int browser_connections = 6;
constexpr milliseconds joiner_leaves_after{1};  // a joiner's client, from its arrival or its place

enum class Step {
    connect, refresh, act, verdict, timeout, leave, close_early, line_check, deadline, next_episode, episode_start,
    give_up, retry, client_leaves, knock_burst, joiner,
};

struct Event {
    Instant at;
    std::uint64_t order = 0;
    Step step = Step::connect;
    std::size_t actor = 0;         // connect, refresh
    // act, verdict, timeout, leave: the connection; a controller's connect: its episode; refresh:
    // the chain of renewals
    std::uint64_t connection = 0;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : order > o.order; }
};

struct Connection {
    std::size_t actor = 0;
    std::string source;
    bool placed = false;  // holds a place now
    bool got_anywhere = false;  // was placed or waited
    // The controller's: what its client does with it.
    enum class Role { carrier, sibling, abandoned, gone } role = Role::carrier;
};
using Role = Connection::Role;

class Simulation final : public GateEvents {
public:
    Simulation(Gate& gate, const ChurnScenario& scenario, const ControllerHabits& habits)
        : gate_(gate),
          times_(gate.times()),
          scenario_(scenario),
          habits_(habits),
          random_(scenario.seed * 1'000'003 + static_cast<std::uint64_t>(scenario.at_a_time) * 7919 +
                  static_cast<std::uint64_t>(scenario.attack) * 31 + static_cast<std::uint64_t>(scenario.addresses) +
                  static_cast<std::uint64_t>(habits.person) * 104'729) {}

    ChurnResult run() {
        const std::size_t attackers = static_cast<std::size_t>(scenario_.at_a_time);
        controller_ = attackers;
        const std::size_t flat_out = static_cast<std::size_t>(scenario_.flat_out);
        nat_stranger_ = attackers + 1 + flat_out;
        colleague_ = nat_stranger_ + 1;
        joiner_ = colleague_ + 1;
        first_leaver_ = joiner_ + 1;
        first_knocker_ = first_leaver_ + static_cast<std::size_t>(scenario_.leavers);
        const std::size_t actors = first_knocker_ + static_cast<std::size_t>(scenario_.knockers);
        last_connect_.assign(actors, t0);
        live_.assign(actors, 0);
        refreshes_.assign(actors, 0);
        turns_.assign(actors, 0);
        if (habits_.colleague_in_session) push(t0, Step::connect, colleague_);
        for (std::size_t k = 0; k < flat_out; ++k) push(t0 + milliseconds(static_cast<long>(k)), Step::connect, attackers + 1 + k);
        if (scenario_.joiners_per_second > 0) push(t0 + random_within(joiner_period()), Step::joiner, joiner_);
        for (std::size_t k = first_leaver_; k < first_knocker_; ++k) push(t0 + random_within(milliseconds(100)), Step::connect, k);
        for (std::size_t k = first_knocker_; k < actors; ++k) push(t0 + random_within(scenario_.knock_every), Step::knock_burst, k);
        for (std::size_t a = 0; a < attackers; ++a) {
            // Each periodic address at a phase of its own; the others not all in one instant.
            const bool own_pace = scenario_.attack == Attack::periodic || scenario_.attack == Attack::returning ||
                              scenario_.attack == Attack::cycle || scenario_.attack == Attack::taking_turns;
            const nanoseconds first = own_pace ? random_within(scenario_.period) : milliseconds(static_cast<long>(a) * 3);
            push(t0 + first, Step::connect, a);
        }
        if (habits_.person == Person::behind_nat) push(t0 + random_within(nat_stranger_period), Step::connect, nat_stranger_);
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

    void placed(std::uint64_t id) override {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        Connection& c = it->second;
        c.placed = true;
        c.got_anywhere = true;
        // Its client is gone: a TCP connection's end is read at once, a QUIC client that gave up
        // says nothing.
        if (c.role == Role::gone)
            return after(times_.client_leaving_seen ? milliseconds(1) : times_.timeout, Step::timeout, c.actor, id);
        if (c.actor == controller_) {
            switch (c.role) {
                case Role::carrier:
                    ++result_.controller_starts;
                    return after(times_.proof, Step::act, c.actor, id);
                case Role::sibling: return after(times_.proof, Step::act, c.actor, id);
                // Its client stays and says nothing: it stalls until its owner's limit.
                case Role::abandoned: return after(times_.timeout, Step::timeout, c.actor, id);
                case Role::gone: break;  // above
            }
        }
        if (leaver(c.actor)) {
            ++result_.leaver_starts;
            return after(scenario_.leaves_after, Step::client_leaves, c.actor, id);
        }
        if (c.actor == joiner_) return after(joiner_leaves_after, Step::client_leaves, c.actor, id);
        if (c.actor == colleague_) return after(times_.proof, Step::act, c.actor, id);
        if (knocker(c.actor)) return after(times_.timeout, Step::timeout, c.actor, id);
        ++(flat_out(c.actor) ? result_.flat_out_starts : result_.attacker_starts);
        switch (behaviour(c.actor)) {
            case Attack::wrong_proof:
            case Attack::periodic:
            case Attack::returning: return after(acts_after, Step::act, c.actor, id);
            case Attack::cycle:
            case Attack::taking_turns: return after(scenario_.period, Step::close_early, c.actor, id);
            case Attack::stall:
            case Attack::mixed:
            case Attack::refresh: return after(times_.timeout, Step::timeout, c.actor, id);
        }
    }

    // The connection is gone: its actor comes back as it does.
    void closed(std::uint64_t id) override {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        const Connection c = it->second;
        connections_.erase(it);
        --live_[c.actor];
        if (c.actor == controller_) return controller_closed(id, c);
        if (c.actor == nat_stranger_)
            return push(std::max(now_, last_connect_[c.actor] + nat_stranger_period), Step::connect, c.actor);
        if (knocker(c.actor) || c.actor == joiner_) return;  // they come at their own pace
        if (c.actor == colleague_) return after(habits_.retry_after_close, Step::connect, c.actor);
        if (leaver(c.actor))
            return after(c.got_anywhere ? scenario_.back_after + random_within(scenario_.back_spread)
                                        : scenario_.back_turned_away + random_within(milliseconds(1)),
                         Step::connect, c.actor);
        switch (flat_out(c.actor) ? Attack::stall : behaviour(c.actor)) {
            case Attack::periodic:
            case Attack::returning:
                // Its next connection comes at its own pace, counted from its previous one, a little
                // later at random, as a real sender's timers are.
                return push(std::max(now_, last_connect_[c.actor] + scenario_.period + random_within(period_jitter)),
                            Step::connect, c.actor);
            case Attack::refresh:
                if (live_[c.actor] > 0) return;  // its newer connection carries on
                break;
            case Attack::cycle: return after(scenario_.gap, Step::connect, c.actor);
            // The other address of the pair connects a gap later.
            case Attack::taking_turns: return after(c.got_anywhere ? scenario_.gap : turned_away_retry, Step::connect, c.actor);
            default: break;
        }
        after((c.got_anywhere ? back_at_once : turned_away_retry) + random_within(milliseconds(1)), Step::connect,
              c.actor);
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

    bool flat_out(std::size_t actor) const { return actor > controller_ && actor < nat_stranger_; }
    bool leaver(std::size_t actor) const { return actor >= first_leaver_ && actor < first_knocker_; }
    bool knocker(std::size_t actor) const { return actor >= first_knocker_; }
    nanoseconds joiner_period() const { return nanoseconds(std::chrono::seconds(1)) / scenario_.joiners_per_second; }
    Attack behaviour(std::size_t actor) const {
        if (flat_out(actor)) return Attack::stall;
        if (actor == nat_stranger_) return Attack::wrong_proof;
        if (scenario_.attack == Attack::mixed) return actor % 2 ? Attack::wrong_proof : Attack::stall;
        return scenario_.attack;
    }

    std::string next_source(std::size_t actor) {
        if (actor == controller_ || actor == nat_stranger_ || actor == colleague_) return "controller";
        if (actor == joiner_) return "joiner-" + std::to_string(fresh_++);
        if (flat_out(actor)) return "flat-out";
        if (leaver(actor)) return "leaver-" + std::to_string(actor - first_leaver_);
        if (knocker(actor)) return "knocker-" + std::to_string(actor - first_knocker_);
        if (scenario_.attack == Attack::periodic) return "periodic-" + std::to_string(actor);
        if (scenario_.attack == Attack::returning) return "returning-" + std::to_string(actor);
        // Each pair's two addresses in turn.
        if (scenario_.attack == Attack::taking_turns)
            return "turns-" + std::to_string(actor) + (turns_[actor]++ % 2 ? "-b" : "-a");
        if (scenario_.attack == Attack::refresh) return "refresh-" + std::to_string(actor);
        if (scenario_.attack == Attack::cycle) return "cycle-" + std::to_string(actor);
        switch (scenario_.addresses) {
            case Addresses::fixed: return "fixed-" + std::to_string(actor % static_cast<std::size_t>(scenario_.pool));
            case Addresses::pool: return "pool-" + std::to_string(fresh_++ % scenario_.pool);
            case Addresses::ever_new: break;
        }
        return "new-" + std::to_string(fresh_++);
    }

    // The controller's episode under way, while it may still get in.
    bool trying() const { return episode_started_ && !result_.episodes.back().in && now_ < deadline_; }
    // An event of the controller's left over from an episode that is over is not one of this one's.
    bool this_episode(const Event& e) const { return e.connection == result_.episodes.size(); }

    void handle(const Event& e) {
        switch (e.step) {
            case Step::connect:
                if (e.actor == controller_) {
                    if (this_episode(e)) controller_connects();
                    return;
                }
                return connect(e.actor);
            case Step::refresh:
                // Its renewals stop when its connections are gone: it comes back on its own.
                if (live_[e.actor] == 0 || e.connection != refreshes_[e.actor]) return;
                connect(e.actor);
                return after(times_.grace - refresh_early, Step::refresh, e.actor, e.connection);
            case Step::act: return act(e.connection);
            case Step::verdict: return verdict(e.connection);
            case Step::timeout:
                if (!holding(e.connection)) return;
                gate_.ends(e.connection, now_, Ended::failed);
                return closed(e.connection);
            case Step::leave:
                gate_.ends(e.connection, now_, Ended::done);
                return closed(e.connection);
            case Step::close_early:
                if (!holding(e.connection)) return;
                gate_.ends(e.connection, now_, Ended::closed_early);
                return closed(e.connection);
            case Step::line_check:
                if (check_at_ == now_) check_at_.reset();
                return gate_.serve(now_, *this);
            case Step::deadline: return episode_over_if_idle();
            case Step::next_episode:
                if (static_cast<int>(result_.episodes.size()) >= habits_.episodes) {
                    finished_ = true;
                    result_.lasted = std::chrono::duration_cast<milliseconds>(now_ - t0);
                    return;
                }
                if (habits_.person != Person::failed_before) return start_episode();
                // Its address fails once (its password mistyped), and the try comes after.
                gate_.failed_once(next_source(controller_), now_);
                return after(failed_before_try, Step::episode_start, controller_);
            case Step::episode_start: return start_episode();
            case Step::give_up: return give_up(e.connection);
            case Step::retry: return retry(e.connection);
            case Step::client_leaves: return client_leaves(e.connection);
            case Step::knock_burst:
                for (int k = 0; k < scenario_.knock_burst; ++k) connect(e.actor);
                return after(scenario_.knock_every, Step::knock_burst, e.actor);
            case Step::joiner:
                connect(e.actor);
                return after(joiner_period(), Step::joiner, e.actor);
        }
    }

    // A leaver's client closes its connection: the host sees it at once where the connection has
    // a place (its session reads the end), and as its owner learns of it where it waits.
    void client_leaves(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end() || it->second.role == Role::gone) return;
        if (it->second.placed) {
            gate_.ends(id, now_, Ended::closed_early);
            return closed(id);
        }
        it->second.role = Role::gone;
        gate_.client_left(id, now_);
    }

    void start_episode() {
        result_.episodes.emplace_back();
        episode_started_ = true;
        gave_up_ = retried_ = false;
        first_try_ = now_;
        dial_started_ = now_;
        deadline_ = now_ + habits_.deadline;
        push(deadline_, Step::deadline);
        if (habits_.person == Person::retries) after(tries_again_after, Step::retry, controller_, result_.episodes.size());
        controller_connects();
    }

    // A try that starts again counts from there: the controller's deadline with it.
    void restart_try() {
        first_try_ = now_;
        deadline_ = now_ + habits_.deadline;
        push(deadline_, Step::deadline);
    }

    // Once the controller has no connection left and its episode is over, the next one comes.
    void episode_over_if_idle() {
        if (!episode_started_ || trying() || carrier_) return;
        episode_started_ = false;
        after(habits_.between + random_within(controller_jitter), Step::next_episode, controller_);
    }

    void controller_closed(std::uint64_t id, const Connection& c) {
        if (c.role != Role::carrier || carrier_ != id) return;  // not the one its session rides on
        carrier_.reset();
        if (!trying()) return episode_over_if_idle();
        // A QUIC client whose Initial found no room sends it again while its dial lasts.
        if (times_.knocks_again.count() > 0 && !c.placed && now_ + times_.knocks_again < dial_started_ + dial_lasts)
            return after(times_.knocks_again, Step::connect, controller_, result_.episodes.size());
        after(habits_.retry_after_close + random_within(controller_jitter), Step::connect, controller_,
              result_.episodes.size());
        new_dial_ = true;
    }

    // A try of the controller: one connection, or a browser's page of them.
    void controller_connects() {
        if (!trying() || carrier_) return;
        ++result_.episodes.back().connections;
        if (new_dial_) dial_started_ = now_;
        new_dial_ = false;
        if (habits_.person == Person::browser)
            for (int k = 1; k < browser_connections; ++k) connect(controller_, Role::sibling);
        connect(controller_, Role::carrier);
    }

    // The client closes a connection that waited too long for its turn, and tries again a moment
    // later: its try counts from then, but for an impatient person's, which counts from its first.
    void give_up(std::uint64_t id) {
        const auto it = connections_.find(id);
        if (it == connections_.end() || it->second.placed || carrier_ != id || !trying()) return;
        gave_up_ = true;
        it->second.role = Role::gone;
        carrier_.reset();
        gate_.client_left(id, now_);
        if (habits_.person == Person::impatient) {
            new_dial_ = true;
            return after(habits_.again_after, Step::connect, controller_, result_.episodes.size());
        }
        first_try_ = now_ + tries_again_after;
        deadline_ = first_try_ + habits_.deadline;
        push(deadline_, Step::deadline);
        new_dial_ = true;
        after(tries_again_after, Step::connect, controller_, result_.episodes.size());
    }

    // Into a try that is not in yet, the client connects again and leaves its connection open.
    void retry(std::uint64_t episode) {
        if (episode != result_.episodes.size() || !trying() || retried_ || !carrier_) return;
        retried_ = true;
        connections_[*carrier_].role = Role::abandoned;
        if (holding(*carrier_)) after(times_.timeout, Step::timeout, controller_, *carrier_);
        carrier_.reset();
        restart_try();
        controller_connects();
    }

    void connect(std::size_t actor, Role role = Role::carrier) {
        const bool first_of_refresher = scenario_.attack == Attack::refresh && actor < controller_ && live_[actor] == 0;
        std::string source = next_source(actor);
        last_connect_[actor] = now_;
        // The owner closes a connection from a source that spent its budget as it accepts it.
        if (gate_.spent(source, now_)) {
            if (actor == controller_) {
                if (role == Role::sibling) return;
                new_dial_ = true;
                return after(habits_.retry_after_close + random_within(controller_jitter), Step::connect, actor,
                             result_.episodes.size());
            }
            if (actor == nat_stranger_) return push(now_ + nat_stranger_period, Step::connect, actor);
            if (knocker(actor)) {
                ++result_.knocker_refused;
                return;
            }
            if (leaver(actor)) {
                ++result_.leaver_refused;
                return after(std::max<nanoseconds>(spent_retry, scenario_.back_turned_away) + random_within(milliseconds(1)),
                             Step::connect, actor);
            }
            if (scenario_.attack == Attack::refresh && live_[actor] > 0 && !flat_out(actor)) return;
            if ((scenario_.attack == Attack::periodic || scenario_.attack == Attack::returning) && !flat_out(actor))
                return push(last_connect_[actor] + scenario_.period + random_within(period_jitter), Step::connect, actor);
            // Closed as it is accepted, it tries on at its own pace: it costs the owner nothing.
            if ((scenario_.attack == Attack::cycle || scenario_.attack == Attack::taking_turns) && !flat_out(actor))
                return after(scenario_.period, Step::connect, actor);
            return after(spent_retry + random_within(milliseconds(1)), Step::connect, actor);
        }
        const std::uint64_t id = next_id_++;
        connections_[id] = Connection{actor, std::move(source), false, false, role};
        ++live_[actor];
        if (actor == controller_) {
            if (role == Role::carrier) carrier_ = id;
            ++result_.controller_connections;
        } else if (knocker(actor)) {
            ++result_.knocker_connections;
        } else if (leaver(actor)) {
            ++result_.leaver_connections;
        } else if (actor == joiner_) {
            ++result_.joiner_connections;
        } else if (actor == colleague_) {
        } else {
            ++(flat_out(actor) ? result_.flat_out_connections : result_.attacker_connections);
        }
        if (first_of_refresher) after(times_.grace - refresh_early, Step::refresh, actor, ++refreshes_[actor]);
        const std::string key = connections_[id].source;
        if (gate_.arrive(id, key, now_, *this) == Gate::Arrival::waits) {
            if (const auto it = connections_.find(id); it != connections_.end()) {
                it->second.got_anywhere = true;
                if (actor == controller_ && role == Role::carrier && habits_.person == Person::gives_up && !gave_up_)
                    after(gives_up_after, Step::give_up, actor, id);
                if (actor == controller_ && role == Role::carrier && habits_.person == Person::impatient)
                    after(habits_.patience, Step::give_up, actor, id);
                if (leaver(actor)) after(scenario_.leaves_after, Step::client_leaves, actor, id);
                if (actor == joiner_) after(joiner_leaves_after, Step::client_leaves, actor, id);
            }
            result_.most_waiting = std::max(result_.most_waiting, gate_.waiting());
        }
    }

    bool holding(std::uint64_t id) const {
        const auto it = connections_.find(id);
        return it != connections_.end() && it->second.placed;
    }

    void act(std::uint64_t id) {
        if (!holding(id)) return;  // it lost its place before it acted
        Connection& c = connections_[id];
        const std::size_t actor = c.actor;
        if (actor == colleague_) {
            gate_.proving(id, now_);
            return after(verdict_after, Step::verdict, actor, id);
        }
        if (actor == controller_) {
            if (c.role == Role::sibling) {  // a page's request: done, and closed
                gate_.ends(id, now_, Ended::done);
                return closed(id);
            }
            if (c.role != Role::carrier) return;
            if (trying()) {
                result_.episodes.back().in = true;
                result_.episodes.back().took = std::chrono::duration_cast<milliseconds>(now_ - first_try_);
            }
            gate_.proving(id, now_);
            return after(verdict_after, Step::verdict, actor, id);
        }
        if (behaviour(actor) == Attack::periodic) {
            gate_.ends(id, now_, Ended::closed_early);
            return closed(id);
        }
        // A wrong proof: checked, then refused; or what it did ended its place blameless, and it
        // fails later, elsewhere (where the stranger behind the controller's address fails, its
        // address pays for it in this table's budgets too when they are shared).
        if (times_.proof_checked) {
            gate_.proving(id, now_);
            return after(verdict_after, Step::verdict, actor, id);
        }
        gate_.ends(id, now_, Ended::done);
        c.placed = false;
        if (actor == nat_stranger_ && times_.shares_sessions_book) gate_.failed_once(c.source, now_);
        after(refusal_read_after, Step::leave, actor, id);
    }

    void verdict(std::uint64_t id) {
        if (!holding(id)) return;
        Connection& c = connections_[id];
        if (c.actor == colleague_) return gate_.proven(id, now_);  // in its session to the end
        if (c.actor == controller_) {
            gate_.proven(id, now_);
            return after(session_lasts, Step::leave, c.actor, id);
        }
        // Refused: it gives its place up at once, and its client reads the refusal before it
        // comes again.
        gate_.ends(id, now_, Ended::failed);
        c.placed = false;
        after(refusal_read_after, Step::leave, c.actor, id);
    }

    void schedule_line_check() {
        const auto due = gate_.next_check();
        if (!due) return;
        if (check_at_ && *check_at_ <= *due) return;  // a check comes first, which schedules the next
        check_at_ = *due;
        push(*due, Step::line_check);
    }

    Gate& gate_;
    TableTimes times_;
    ChurnScenario scenario_;
    ControllerHabits habits_;
    std::mt19937_64 random_;
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events_;
    std::uint64_t order_ = 0;
    Instant now_ = t0;
    bool finished_ = false;
    std::size_t controller_ = 0;
    std::size_t nat_stranger_ = 0;
    std::size_t colleague_ = 0;
    std::size_t joiner_ = 0;
    std::size_t first_leaver_ = 0;
    std::size_t first_knocker_ = 0;
    bool episode_started_ = false;
    bool gave_up_ = false;  // in this episode
    bool retried_ = false;  // in this episode
    Instant first_try_{};
    Instant deadline_{};
    Instant dial_started_{};
    bool new_dial_ = false;
    std::optional<std::uint64_t> carrier_;  // the controller's connection its session rides on
    long fresh_ = 0;
    std::uint64_t next_id_ = 1;
    std::vector<Instant> last_connect_;  // of each actor
    std::vector<int> live_;              // each actor's connections
    std::vector<std::uint64_t> refreshes_;  // each refreshing actor's chain of renewals
    std::vector<std::uint64_t> turns_;      // each pair's connections so far, taking turns
    std::map<std::uint64_t, Connection> connections_;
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

std::chrono::milliseconds ChurnResult::longest_in() const {
    milliseconds longest{0};
    for (const auto& e : episodes)
        if (e.in) longest = std::max(longest, e.took);
    return longest;
}

std::string ChurnResult::episodes_text() const {
    std::string text;
    for (const auto& e : episodes)
        text += (e.in ? " in after " + std::to_string(e.took.count()) + " ms" : std::string(" OUT")) + " (" +
                std::to_string(e.connections) + " connections);";
    return text;
}

ChurnResult simulate_churn(Gate& gate, const ChurnScenario& scenario, const ControllerHabits& habits) {
    Simulation sim(gate, scenario, habits);
    return sim.run();
}

ChurnResult simulate_churn(const ChurnScenario& scenario, const ControllerHabits& habits) {
    const auto gate = host_gate(Table::sessions);
    return simulate_churn(*gate, scenario, habits);
}

std::string describe(const ChurnScenario& s) {
    std::ostringstream out;
    const char* from = "";
    switch (s.addresses) {
        case Addresses::ever_new: from = " from ever-new addresses"; break;
        case Addresses::pool: from = " from a pool of addresses"; break;
        case Addresses::fixed: from = " from as many fixed addresses"; break;
    }
    switch (s.attack) {
        case Attack::stall: out << s.at_a_time << " stalled at a time" << from; break;
        case Attack::wrong_proof: out << s.at_a_time << " wrong proofs at a time" << from; break;
        case Attack::mixed: out << s.at_a_time << " at a time, stalled and wrong in turn" << from; break;
        case Attack::refresh: out << s.at_a_time << " addresses renewing their places just inside the grace"; break;
        case Attack::periodic:
            out << s.at_a_time << " addresses, one connection each every " << s.period.count() << " ms";
            break;
        case Attack::returning:
            out << s.at_a_time << " addresses, one connection each every " << s.period.count() << " ms doing its step";
            break;
        case Attack::cycle:
            out << s.at_a_time << " addresses closing their connection every " << s.period.count()
                << " ms before its first byte, the next " << static_cast<double>(s.gap.count()) / 1000 << " ms later";
            break;
        case Attack::taking_turns:
            out << s.at_a_time << " pairs of addresses taking turns, each holding a place " << s.period.count()
                << " ms, the other " << static_cast<double>(s.gap.count()) / 1000 << " ms later";
            break;
    }
    const bool own_addresses = s.attack == Attack::refresh || s.attack == Attack::periodic ||
                               s.attack == Attack::returning || s.attack == Attack::cycle ||
                               s.attack == Attack::taking_turns;
    if (!own_addresses && s.addresses == Addresses::pool) out << " (" << s.pool << ")";
    if (!own_addresses && s.addresses == Addresses::fixed && s.pool != s.at_a_time) out << " (" << s.pool << " of them)";
    if (s.flat_out > 0) out << ", and " << s.flat_out << " at a time from one address flat out";
    if (s.leavers > 0) {
        out << ", and " << s.leavers << " addresses whose clients leave " << s.leaves_after.count()
            << " ms into each connection";
        const ChurnScenario usual;
        if (s.back_after != usual.back_after || s.back_spread != usual.back_spread)
            out << ", back " << static_cast<double>(s.back_after.count()) / 1000 << "-"
                << static_cast<double>((s.back_after + s.back_spread).count()) / 1000 << " ms after the host lets one go and "
                << s.back_turned_away.count() << " ms after a turn-away";
    }
    if (s.knockers > 0)
        out << ", and " << s.knockers << " addresses knocking " << s.knock_burst << " at a time every "
            << s.knock_every.count() << " ms";
    if (s.joiners_per_second > 0)
        out << ", and " << s.joiners_per_second << " connections a second from ever-new addresses that leave as they wait";
    return out.str();
}

}  // namespace zanur::admission::test
