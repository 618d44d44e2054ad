#include "admission/places.hpp"

namespace zanur::admission {

std::size_t Places::held_by(std::string_view source) const {
    const auto it = per_source_.find(source);
    return it == per_source_.end() ? 0 : it->second;
}

std::optional<std::uint64_t> Places::gives_way_to(std::string_view source, Instant now, bool at_share) const {
    // A source that keeps reconnecting takes its own places first, and never more than its share.
    for (const auto& [number, h] : held_)
        if (h.stage == Stage::Unproven && h.source == source) return number;
    if (at_share) return std::nullopt;
    // Past its grace, the one that has held its place longest (a renewed place keeps its age).
    std::optional<std::uint64_t> oldest;
    Instant oldest_since{};
    for (const auto& [number, h] : held_)
        if (h.stage == Stage::Unproven && now - h.since >= rules_.grace && (!oldest || h.since < oldest_since)) {
            oldest = number;
            oldest_since = h.since;
        }
    if (oldest) return oldest;
    for (const auto& [number, h] : held_)
        if (h.stage == Stage::Unproven && !h.attributed) return number;
    // A source holding more places than the newcomer's would once admitted gives way, the one
    // holding the most first, among them the oldest.
    const std::size_t newcomer = held_by(source) + 1;
    std::optional<std::uint64_t> best;
    std::size_t best_held = 0;
    for (const auto& [number, h] : held_) {
        if (h.stage != Stage::Unproven) continue;
        const std::size_t held = held_by(h.source);
        if (held > newcomer && held > best_held) {
            best = number;
            best_held = held;
        }
    }
    return best;
}

Verdict Places::judge(std::string_view source, Instant now, bool attributed, const Weighing& weighing) const {
    if (attributed && rules_.counts_starts) {
        if (auto refused = book_->may_start(source, now, weighing.as_spent)) return Verdict{refused, std::nullopt};
        if (weighing.behind_earlier) return Verdict{Refusal::AllSpent, std::nullopt};
    }
    const bool at_share = held_by(source) >= rules_.per_source;
    const bool full = held_.size() >= rules_.places;
    if (!at_share && !full) return Verdict{};
    // A source not proven to be who it says takes only a free place.
    if (!attributed) return Verdict{Refusal::NoPlace, std::nullopt};
    if (auto victim = gives_way_to(source, now, at_share)) return Verdict{std::nullopt, victim};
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
    ++per_source_[std::string(source)];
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
    if (stage == Stage::Proven && h.paid) book_->proven(h.source);
    h.stage = stage;
    return true;
}

void Places::leave(std::uint64_t place, Instant now, bool blameless) {
    const auto it = held_.find(place);
    if (it == held_.end()) return;
    const Held& h = it->second;
    if (h.attributed && h.stage != Stage::Proven && !blameless) book_->failed(h.source, now);
    forget(it);
}

void Places::forget(Table::const_iterator it) {
    if (auto count = per_source_.find(it->second.source); count != per_source_.end() && --count->second == 0)
        per_source_.erase(count);
    held_.erase(it);
}

}  // namespace zanur::admission
