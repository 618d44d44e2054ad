#include "admission/waiting_line.hpp"

#include <algorithm>
#include <utility>

namespace zanur::admission {

WaitingLine::Arrival WaitingLine::arrive(std::uint64_t id, std::string_view source, Instant now, LineOwner& owner) {
    const Standing standing = owner.standing(source);
    Waiter n{id, std::string(source), now, now, standing.spent, standing.failures};
    // What else its source has under way matters only to one that failed once (forgiven): the
    // owner is asked only then.
    if (standing.failures == 1) {
        const auto waiting = sources_.find(source);
        n.alongside = owner.holds(source) + (waiting == sources_.end() ? 0 : waiting->second);
    }
    // A full line served within its check period has nothing for a newcomer that its waiters are
    // not due first: the newcomer is placed in it or turned away at once, without the line being
    // served again for it, so that newcomers knocking at a full line as fast as they can cost the
    // owner a serve every check period, not one each.
    if (size() >= rules_.capacity && now - checked_ < rules_.check_period) return full(std::move(n), now, owner);
    serve(now, owner);
    if (auto answered = ask_newcomer(n, owner)) return *answered;
    if (size() >= rules_.capacity) return full(std::move(n), now, owner);
    if (!take_older_turn(n, owner)) join(std::move(n), now);
    return Arrival::waits;
}

void WaitingLine::enlist(Waiter w) {
    ++sources_[w.source];
    if (!forgiven(w)) ++unforgiven_;
    waiting_.push_back(std::move(w));
}

void WaitingLine::join(Waiter n, Instant now) {
    if (const auto kept = kept_.take(n.source, now)) {
        n.turn = kept->first;
        n.spent = std::min(n.spent, kept->spent);
        n.waited = kept->waited;
    }
    // The line is in order of turns: a kept turn goes before those that came after it.
    const auto at = std::upper_bound(waiting_.begin(), waiting_.end(), n.turn,
                                     [](Instant turn, const Waiter& w) { return turn < w.turn; });
    ++sources_[n.source];
    if (!forgiven(n)) ++unforgiven_;
    waiting_.insert(at, std::move(n));
}

void WaitingLine::keep_turn(const Waiter& w, Instant now) {
    // A source's kept turns and waiters are never more than its share together: each kept turn was
    // a waiter's, and a newcomer takes one back before it waits a turn of its own.
    kept_.keep(w.source, KeptTurns::Turn{w.turn, w.spent, std::max(w.waited, now - w.since)}, now);
}

void WaitingLine::clear() {
    waiting_.clear();
    sources_.clear();
    unforgiven_ = 0;
    behind_earlier_ = false;
    kept_.clear();
}

std::optional<WaitingLine::Arrival> WaitingLine::ask_newcomer(const Waiter& n, LineOwner& owner) {
    const auto refused = owner.ask(Asking{n.id, n.source, Weighing{std::nullopt, behind_earlier_}});
    if (!refused) return Arrival::placed;
    if (*refused == Refusal::SourceSpent) return Arrival::closed;
    // It waits: those behind it leave the budget of all to it.
    if (*refused == Refusal::AllSpent) behind_earlier_ = true;
    return std::nullopt;
}

void WaitingLine::remove(std::deque<Waiter>::iterator w, LineOwner& owner, Charge charge) {
    const Waiter gone = std::move(*w);
    waiting_.erase(w);
    if (const auto s = sources_.find(gone.source); s != sources_.end() && --s->second == 0) sources_.erase(s);
    if (!forgiven(gone)) --unforgiven_;
    owner.leaves(gone.id, gone.source, charge);
}

bool WaitingLine::take_older_turn(Waiter& n, LineOwner& owner) {
    const auto waiting = sources_.find(n.source);
    if (waiting == sources_.end()) return false;  // the common case, found without a walk of the line
    const auto mine = [&](const Waiter& w) { return w.source == n.source; };
    auto older = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return mine(w) && owner.left(w.id); });
    // A person who gave up and came back pays nothing; a source that does it again and again knocks.
    Charge charge = Charge::if_knocking_fast;
    if (older == waiting_.end()) {
        if (waiting->second < rules_.per_source) return false;
        older = std::find_if(waiting_.begin(), waiting_.end(), mine);
        charge = Charge::token;
    }
    const Waiter replaced = std::exchange(*older, std::move(n));
    older->turn = replaced.turn;
    older->spent = std::min(older->spent, replaced.spent);
    older->waited = std::max(replaced.waited, older->since - replaced.since);
    unforgiven_ += !forgiven(*older);
    unforgiven_ -= !forgiven(replaced);
    owner.leaves(replaced.id, replaced.source, charge);
    return true;
}

WaitingLine::Arrival WaitingLine::full(Waiter n, Instant now, LineOwner& owner) {
    if (take_older_turn(n, owner)) return Arrival::waits;
    // The last of those whose source stands worse than the newcomer's gives its turn up: it pays as
    // one whose wait is over does. Only those whose sources did more wrong than one failed try
    // with nothing else under way may: without any, the line is not looked through.
    const auto worse = [&](const Waiter& w) { return stands_worse(w, n); };
    const auto last = unforgiven_ == 0 ? waiting_.rend() : std::find_if(waiting_.rbegin(), waiting_.rend(), worse);
    if (last != waiting_.rend()) {
        remove(std::next(last).base(), owner, Charge::token);
        join(std::move(n), now);
        return Arrival::waits;
    }
    owner.leaves(n.id, n.source, Charge::if_knocking_fast);
    return Arrival::closed;
}

bool WaitingLine::forgiven(const Waiter& w) {
    return w.failures == 0 || (w.failures == 1 && w.alongside == 0);
}

bool WaitingLine::stands_worse(const Waiter& w, const Waiter& than) {
    // One failed try is a person's as often as a stranger's: it ranks nobody that has nothing else
    // under way (a source that keeps unproven places in the table or connections in the line while
    // it comes again is not one that failed once and tried again; a colleague's proven session is
    // no try of its). Past it, the source that failed more often stands
    // worse; of two that failed as often, the one that spent more of its budget. Sources that
    // never failed stand alike, whatever they spent: strangers from ever-new addresses would
    // always look the quietest.
    if (forgiven(w)) return false;
    if (forgiven(than)) return true;
    if (w.failures != than.failures) return w.failures > than.failures;
    return w.spent > than.spent;
}

void WaitingLine::serve(Instant now, LineOwner& owner) {
    checked_ = now;
    behind_earlier_ = false;
    std::vector<std::uint64_t> gone = owner.gone();
    std::sort(gone.begin(), gone.end());
    std::deque<Waiter> line = std::move(waiting_);
    waiting_.clear();
    sources_.clear();
    unforgiven_ = 0;
    for (Waiter& w : line) {
        // Its client left: it gives its room up, free but for a source that leaves and comes back
        // so often that it knocks, and its turn is kept for its source's next connection.
        if (std::binary_search(gone.begin(), gone.end(), w.id)) {
            keep_turn(w, now);
            owner.leaves(w.id, w.source, Charge::if_knocking_fast);
            continue;
        }
        if (now - w.since >= rules_.max_wait) {
            owner.leaves(w.id, w.source, Charge::token);
            continue;
        }
        const auto refused = owner.ask(Asking{w.id, w.source, Weighing{w.spent, behind_earlier_}});
        if (!refused) continue;
        if (*refused == Refusal::SourceSpent) {
            owner.leaves(w.id, w.source, Charge::none);
            continue;
        }
        if (*refused == Refusal::AllSpent) behind_earlier_ = true;
        enlist(std::move(w));
    }
}

std::optional<Instant> WaitingLine::next_check() const {
    if (size() == 0) return std::nullopt;
    return checked_ + rules_.check_period;
}

}  // namespace zanur::admission
