#include "admission/places.hpp"

#include <algorithm>

namespace zanur::admission {

std::size_t Places::unproven_held_by(std::string_view source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? 0 : it->second.counted();
}

std::optional<std::uint64_t> Places::gives_way_to(const Holdings* newcomer, Instant now, bool at_share) const {
    const bool own = newcomer && !newcomer->unproven.empty();
    // A source at its share takes its own oldest place, never more than its share.
    if (at_share) return own ? std::optional(*newcomer->unproven.begin()) : std::nullopt;
    // Past its grace, the one that has held its place longest (a renewed place keeps its age),
    // whoever's it is. Within their grace its source's own places are kept as any other: they may
    // be a browser's page of connections side by side, or people behind one address.
    if (!unproven_by_age_.empty() && now - unproven_by_age_.begin()->first >= rules_.grace)
        return unproven_by_age_.begin()->second;
    if (!unattributed_.empty()) return *unattributed_.begin();
    // A source holding more places than the newcomer's would once admitted gives way, the one
    // holding the most first, among them the oldest place.
    const std::size_t would_hold = (newcomer ? newcomer->counted() : 0) + 1;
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
    const bool at_share = holdings && holdings->counted() >= rules_.per_source;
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
    bool renewal = false;
    if (gives_way) {
        if (auto it = held_.find(*gives_way); it != held_.end()) {
            const Held& h = it->second;
            // Renewed by its own source within its grace, the place keeps its age: renewing never
            // buys a new grace. It costs as a failure where starts are free; where each start is
            // paid, the retry's start pays for it. A place held past its grace without proof,
            // taken by anyone, failed (and the newcomer's grace is its own, as with any such place);
            // one taken by another source before its grace was over was no fault of its own.
            const bool within_grace = now - h.since < rules_.grace;
            if (h.source == source && within_grace) {
                since = std::min(since, h.since);
                renewal = true;
                leave(*gives_way, now, Ending::blameless);
            } else {
                leave(*gives_way, now, within_grace ? Ending::blameless : Ending::failed);
            }
        }
    }
    // Coming back a moment after its place went away renews it too, where a renewal is priced:
    // where the newcomer takes the table's last place (the one its source left, say) or its
    // source's, or another's. Where it starts no handshake it costs a token, never a failure: a
    // client that gave up after connecting and tries again, or a port monitor, has not failed.
    // With room to spare nobody wanted the place, and the newcomer's grace is its own.
    const auto contested = [&] {
        return gives_way || held_.size() + 1 >= rules_.places || unproven_held_by(source) + 1 >= rules_.per_source;
    };
    bool came_back = false;
    if (attributed && !went_away_.empty() && contested()) {
        if (const auto start = take_went_away(source, now)) {
            since = std::min(since, *start);
            came_back = true;
        }
    }
    if (!rules_.counts_starts) {
        if (renewal) book_->failed(source, now);
        else if (came_back) book_->charge(source, now);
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
    if (attributed && why != Refusal::SourceSpent) book_->settle(source, Charge::if_knocking_fast, now, rules_.per_source);
}

bool Places::advance(std::uint64_t place, Stage stage, Instant) {
    const auto it = held_.find(place);
    if (it == held_.end()) return false;
    Held& h = it->second;
    if (stage <= h.stage) return true;
    const auto s = sources_.find(h.source);
    unindex(s);
    if (h.stage == Stage::Unproven) settle_unproven(it, s->second);
    if (stage == Stage::Proven) {
        if (h.paid) book_->proven(h.source);
        ++s->second.proven;
    }
    index(s);
    h.stage = stage;
    return true;
}

void Places::leave(std::uint64_t place, Instant now, Ending how) {
    const auto it = held_.find(place);
    if (it == held_.end()) return;
    const Held& h = it->second;
    if (h.attributed && h.stage != Stage::Proven && how == Ending::failed) book_->failed(h.source, now);
    if (h.attributed && h.stage == Stage::Unproven && how == Ending::went_away) remember_went_away(h.source, h.since, now);
    const auto s = sources_.find(h.source);
    unindex(s);
    if (h.stage == Stage::Unproven) settle_unproven(it, s->second);
    if (h.stage == Stage::Proven) --s->second.proven;
    if (--s->second.held == 0) sources_.erase(s);
    else index(s);
    held_.erase(it);
}

void Places::forget_went_away(Instant now) {
    while (!went_away_order_.empty() &&
           (went_away_order_.front().first <= now || went_away_order_.size() >= remembered_sources)) {
        const auto& [until, source] = went_away_order_.front();
        // Taken already, the source's first is a later one (or one that ends with it).
        if (const auto s = went_away_.find(source); s != went_away_.end() && s->second.front().until <= until) {
            s->second.pop_front();
            if (s->second.empty()) went_away_.erase(s);
        }
        went_away_order_.pop_front();
    }
}

void Places::remember_went_away(const std::string& source, Instant start, Instant now) {
    forget_went_away(now);
    const Instant until = now + rules_.grace;
    auto& starts = went_away_.try_emplace(std::pmr::string(source)).first->second;
    if (starts.size() >= rules_.per_source) starts.pop_front();
    starts.push_back(WentAway{until, start});
    went_away_order_.emplace_back(until, source);
}

std::optional<Instant> Places::take_went_away(std::string_view source, Instant now) {
    if (went_away_.empty()) return std::nullopt;
    forget_went_away(now);
    const auto s = went_away_.find(source);
    if (s == went_away_.end()) return std::nullopt;
    const Instant start = s->second.front().start;
    s->second.pop_front();
    if (s->second.empty()) went_away_.erase(s);
    return start;
}

void Places::settle_unproven(Table::const_iterator it, Holdings& holdings) {
    unproven_by_age_.erase({it->second.since, it->first});
    unattributed_.erase(it->first);
    holdings.unproven.erase(it->first);
}

void Places::unindex(Sources::const_iterator s) {
    if (s->second.unproven.empty()) return;
    const auto level = by_holdings_.find(s->second.counted());
    level->second.erase(s->first);
    if (level->second.empty()) by_holdings_.erase(level);
}

void Places::index(Sources::const_iterator s) {
    if (!s->second.unproven.empty()) by_holdings_[s->second.counted()].insert(s->first);
}

}  // namespace zanur::admission
