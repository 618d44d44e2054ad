#include "admission/waiting_line.hpp"

#include <algorithm>
#include <utility>

namespace zanur::admission {

WaitingLine::Arrival WaitingLine::arrive(std::uint64_t id, std::string_view source, Instant now, PlaceSeeker& seeker) {
    // A full line served within its check period has nothing for a newcomer that its waiters are
    // not due first: the newcomer is turned away at once, without the line being served again
    // for it, so that newcomers knocking at a full line as fast as they can cost the owner a
    // serve every check period, not one each.
    if (waiting_.size() >= rules_.capacity && now - checked_ < rules_.check_period) return turn_away(id, source, seeker);
    serve(now, seeker);
    const auto refused = seeker.ask(Asking{id, source, Ranking{std::nullopt, tokens_held_}});
    if (!refused) return Arrival::placed;
    if (*refused == Refusal::SourceSpent) return Arrival::closed;
    if (auto older = std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiter& w) { return w.source == source; });
        older != waiting_.end()) {
        const Waiter replaced = std::move(*older);
        waiting_.erase(older);
        seeker.leaves(replaced.id, replaced.source, true);
    }
    if (waiting_.size() >= rules_.capacity) return turn_away(id, source, seeker);
    if (waiting_.empty()) checked_ = now;
    waiting_.push_back(Waiter{id, std::string(source), now, seeker.spent(source)});
    if (*refused == Refusal::AllSpent) tokens_held_ = true;
    return Arrival::waits;
}

WaitingLine::Arrival WaitingLine::turn_away(std::uint64_t id, std::string_view source, PlaceSeeker& seeker) {
    // Charged: an address that keeps knocking at a full line spends its budget, and is then
    // closed as it is accepted, before anything is done for it.
    seeker.leaves(id, source, true);
    return Arrival::closed;
}

void WaitingLine::serve(Instant now, PlaceSeeker& seeker) {
    checked_ = now;
    tokens_held_ = false;
    std::deque<Waiter> still;
    for (Waiter& w : waiting_) {
        if (now - w.since >= rules_.max_wait) {
            seeker.leaves(w.id, w.source, true);
            continue;
        }
        const auto refused = seeker.ask(Asking{w.id, w.source, Ranking{w.spent, tokens_held_}});
        if (!refused) continue;
        if (*refused == Refusal::SourceSpent) {
            seeker.leaves(w.id, w.source, false);
            continue;
        }
        if (*refused == Refusal::AllSpent) tokens_held_ = true;
        still.push_back(std::move(w));
    }
    waiting_ = std::move(still);
}

std::optional<Instant> WaitingLine::next_check() const {
    if (waiting_.empty()) return std::nullopt;
    return checked_ + rules_.check_period;
}

}  // namespace zanur::admission
