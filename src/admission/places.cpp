#include "admission/places.hpp"

#include <algorithm>

namespace zanur::admission {

std::size_t Places::held_by(std::string_view source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? 0 : it->second.held;
}

std::optional<std::uint64_t> Places::gives_way_to(const Holdings* newcomer, Instant now, bool at_share) const {
    // A source that keeps reconnecting takes its own places first, and never more than its share.
    if (newcomer && !newcomer->unproven.empty()) return *newcomer->unproven.begin();
    if (at_share) return std::nullopt;
    // Past its grace, the one that has held its place longest (a renewed place keeps its age).
    if (!unproven_by_age_.empty() && now - unproven_by_age_.begin()->first >= rules_.grace)
        return unproven_by_age_.begin()->second;
    if (!unattributed_.empty()) return *unattributed_.begin();
    // A source holding more places than the newcomer's would once admitted gives way, the one
    // holding the most first, among them the oldest place.
    const std::size_t would_hold = (newcomer ? newcomer->held : 0) + 1;
    for (const auto& [held, names] : by_holdings_) {
        if (held <= would_hold) break;
        std::optional<std::uint64_t> oldest;
        for (const auto& name : names) {
            const std::uint64_t first = *sources_.find(name)->second.unproven.begin();
            if (!oldest || first < *oldest) oldest = first;
        }
        return oldest;
    }
    return std::nullopt;
}

Verdict Places::judge(std::string_view source, Instant now, bool attributed, const Weighing& weighing) const {
    if (attributed && rules_.counts_starts) {
        if (auto refused = book_->may_start(source, now, weighing.as_spent)) return Verdict{refused, std::nullopt};
        if (weighing.behind_earlier) return Verdict{Refusal::AllSpent, std::nullopt};
    }
    const auto mine = sources_.find(source);
    const Holdings* holdings = mine == sources_.end() ? nullptr : &mine->second;
    const bool at_share = holdings && holdings->held >= rules_.per_source;
    const bool full = held_.size() >= rules_.places;
    if (!at_share && !full) return Verdict{};
    // A source not proven to be who it says takes only a free place.
    if (!attributed) return Verdict{Refusal::NoPlace, std::nullopt};
    if (auto victim = gives_way_to(holdings, now, at_share)) return Verdict{std::nullopt, victim};
    return Verdict{Refusal::NoPlace, std::nullopt};
}

std::uint64_t Places::enter(std::string_view source, Instant now, std::optional<std::uint64_t> gives_way,
                            bool attributed) {
    Instant since = now;
    if (gives_way) {
        if (auto it = held_.find(*gives_way); it != held_.end()) {
            const Held& h = it->second;
            // Renewed by its own source, the place keeps its age: renewing never buys a new grace.
            if (h.source == source) since = std::min(since, h.since);
            // Its own source made it give way, or it held its place past its grace without proof:
            // counted as a failure. A place taken by a quieter source before its grace was over
            // was no fault of its own.
            const bool blameless = h.source != source && now - h.since < rules_.grace;
            leave(*gives_way, now, blameless);
        }
    }
    const bool paid = attributed && rules_.counts_starts;
    if (paid) book_->start(source, now);
    else if (rules_.counts_starts) book_->start_unattributed(now);
    const std::uint64_t number = next_++;
    held_.emplace(number, Held{std::string(source), since, Stage::Unproven, attributed, paid});
    auto s = sources_.try_emplace(std::string(source)).first;
    unindex(s);
    ++s->second.held;
    s->second.unproven.insert(number);
    index(s);
    unproven_by_age_.emplace(since, number);
    if (!attributed) unattributed_.insert(number);
    return number;
}

Result<Places::Entry, Refusal> Places::admit(std::string_view source, Instant now, bool attributed,
                                             const Weighing& weighing) {
    const Verdict v = judge(source, now, attributed, weighing);
    if (!v.admitted()) return err(*v.refused);
    return Entry{enter(source, now, v.gives_way, attributed), v.gives_way};
}

void Places::turned_away(std::string_view source, Refusal why, Instant now, bool attributed) {
    if (attributed && why != Refusal::SourceSpent) book_->settle(source, Charge::if_knocking_fast, now);
}

bool Places::advance(std::uint64_t place, Stage stage, Instant) {
    const auto it = held_.find(place);
    if (it == held_.end()) return false;
    Held& h = it->second;
    if (stage <= h.stage) return true;
    if (h.stage == Stage::Unproven) settle_unproven(it);
    if (stage == Stage::Proven && h.paid) book_->proven(h.source);
    h.stage = stage;
    return true;
}

void Places::leave(std::uint64_t place, Instant now, bool blameless) {
    const auto it = held_.find(place);
    if (it == held_.end()) return;
    const Held& h = it->second;
    if (h.attributed && h.stage != Stage::Proven && !blameless) book_->failed(h.source, now);
    if (h.stage == Stage::Unproven) settle_unproven(it);
    const auto s = sources_.find(h.source);
    unindex(s);
    if (--s->second.held == 0) sources_.erase(s);
    else index(s);
    held_.erase(it);
}

void Places::settle_unproven(Table::const_iterator it) {
    const Held& h = it->second;
    unproven_by_age_.erase({h.since, it->first});
    unattributed_.erase(it->first);
    const auto s = sources_.find(h.source);
    unindex(s);
    s->second.unproven.erase(it->first);
    index(s);
}

void Places::unindex(Sources::const_iterator s) {
    if (s->second.unproven.empty()) return;
    const auto level = by_holdings_.find(s->second.held);
    level->second.erase(s->first);
    if (level->second.empty()) by_holdings_.erase(level);
}

void Places::index(Sources::const_iterator s) {
    if (!s->second.unproven.empty()) by_holdings_[s->second.held].insert(s->first);
}

}  // namespace zanur::admission
