#include "admission/waiting_line.hpp"

#include <algorithm>
#include <utility>

namespace zanur::admission {

WaitingLine::Arrival WaitingLine::arrive(std::uint64_t id, std::string_view source, Instant now, LineOwner& owner) {
    const Standing standing = owner.standing(source);
    const bool clean = !standing.failed_lately;
    Waiter n{id, std::string(source), now, standing.spent};
    // A full line served within its check period has nothing for a newcomer that its waiters are
    // not due first: the newcomer is placed in it or turned away at once, without the line being
    // served again for it, so that newcomers knocking at a full line as fast as they can cost the
    // owner a serve every check period, not one each.
    if (size() >= rules_.capacity && now - checked_ < rules_.check_period) return full(std::move(n), clean, owner);
    checked_ = now;
    behind_earlier_ = false;
    serve_queue(clean_, now, owner);
    if (clean) {
        if (auto answered = ask_newcomer(n, owner)) {
            serve_queue(failed_, now, owner);
            return *answered;
        }
        serve_queue(failed_, now, owner);
    } else {
        serve_queue(failed_, now, owner);
        if (auto answered = ask_newcomer(n, owner)) return *answered;
    }
    if (size() >= rules_.capacity) return full(std::move(n), clean, owner);
    replace_older(source, owner);
    sources_.insert(n.source);
    (clean ? clean_ : failed_).push_back(std::move(n));
    return Arrival::waits;
}

std::optional<WaitingLine::Arrival> WaitingLine::ask_newcomer(const Waiter& n, LineOwner& owner) {
    const auto refused = owner.ask(Asking{n.id, n.source, Weighing{std::nullopt, behind_earlier_}});
    if (!refused) return Arrival::placed;
    if (*refused == Refusal::SourceSpent) return Arrival::closed;
    // It waits: those behind it leave the budget of all to it.
    if (*refused == Refusal::AllSpent) behind_earlier_ = true;
    return std::nullopt;
}

bool WaitingLine::replace_older(std::string_view source, LineOwner& owner) {
    const auto waiting = sources_.find(source);
    if (waiting == sources_.end()) return false;  // the common case, found without a walk of the line
    sources_.erase(waiting);
    for (Queue* q : {&clean_, &failed_}) {
        const auto older = std::find_if(q->begin(), q->end(), [&](const Waiter& w) { return w.source == source; });
        if (older == q->end()) continue;
        const Waiter replaced = std::move(*older);
        q->erase(older);
        owner.leaves(replaced.id, replaced.source, Charge::token);
        return true;
    }
    return false;
}

WaitingLine::Arrival WaitingLine::full(Waiter n, bool clean, LineOwner& owner) {
    Queue& own = clean ? clean_ : failed_;
    // Its own older connection's turn is the newcomer's to take.
    if (replace_older(n.source, owner)) {
        sources_.insert(n.source);
        own.push_back(std::move(n));
        return Arrival::waits;
    }
    if (clean && !failed_.empty()) {
        // The last of those whose source failed lately gives its turn up: it pays as one whose
        // wait is over does.
        const Waiter last = std::move(failed_.back());
        failed_.pop_back();
        sources_.erase(last.source);
        owner.leaves(last.id, last.source, Charge::token);
        sources_.insert(n.source);
        clean_.push_back(std::move(n));
        return Arrival::waits;
    }
    owner.leaves(n.id, n.source, Charge::if_knocking_fast);
    return Arrival::closed;
}

void WaitingLine::serve(Instant now, LineOwner& owner) {
    checked_ = now;
    behind_earlier_ = false;
    serve_queue(clean_, now, owner);
    serve_queue(failed_, now, owner);
}

void WaitingLine::serve_queue(Queue& q, Instant now, LineOwner& owner) {
    Queue still;
    for (Waiter& w : q) {
        if (now - w.since >= rules_.max_wait) {
            sources_.erase(w.source);
            owner.leaves(w.id, w.source, Charge::token);
            continue;
        }
        const auto refused = owner.ask(Asking{w.id, w.source, Weighing{w.spent, behind_earlier_}});
        if (!refused) {
            sources_.erase(w.source);
            continue;
        }
        if (*refused == Refusal::SourceSpent) {
            sources_.erase(w.source);
            owner.leaves(w.id, w.source, Charge::none);
            continue;
        }
        if (*refused == Refusal::AllSpent) behind_earlier_ = true;
        still.push_back(std::move(w));
    }
    q = std::move(still);
}

std::optional<Instant> WaitingLine::next_check() const {
    if (size() == 0) return std::nullopt;
    return checked_ + rules_.check_period;
}

}  // namespace zanur::admission
