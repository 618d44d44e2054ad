#include "admission/source_book.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace zanur::admission {

std::string_view display_text(Refusal r) {
    switch (r) {
        case Refusal::SourceSpent: return "trop de poignées de main récentes de cette adresse";
        case Refusal::AllSpent: return "trop de poignées de main récentes";
        case Refusal::NoPlace: return "aucune place libre";
    }
    return "";
}

SourceBook::SourceBook(const BookRules& rules, const SipKey& hash_key)
    : rules_(rules),
      sources_(64, KeyedStringHash{hash_key}, std::equal_to<>{}, &pool_),
      knocks_(64, KeyedStringHash{hash_key}, std::equal_to<>{}, &pool_),
      all_(rules.in_all) {}

const SourceBook::Entry* SourceBook::find(std::string_view source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? nullptr : &it->second;
}

double SourceBook::tokens_of(const Entry* e, Instant now) const {
    return e ? refilled(e->tokens, e->at, rules_.per_source, now) : rules_.per_source.burst;
}

bool SourceBook::failed_lately(const Entry* e, Instant now) const {
    return e && e->failed_at && now - *e->failed_at < rules_.failure_remembered;
}

int SourceBook::spent(std::string_view source, Instant now) const {
    // In whole tokens, rounded up: a source that came once counts as having come until its token
    // is back, and two sources that each came once are equally quiet.
    return static_cast<int>(std::ceil(rules_.per_source.burst - tokens_of(find(source), now) - rounding));
}

Standing SourceBook::standing(std::string_view source, Instant now) const {
    const Entry* e = find(source);
    return Standing{static_cast<int>(std::ceil(rules_.per_source.burst - tokens_of(e, now) - rounding)),
                    failed_lately(e, now) ? e->failures : 0};
}

bool SourceBook::source_spent(std::string_view source, Instant now) const {
    return tokens_of(find(source), now) < 1.0 - rounding;
}

std::optional<Refusal> SourceBook::may_start(std::string_view source, Instant now, std::optional<int> as_spent) const {
    const Entry* e = find(source);
    const double tokens = tokens_of(e, now);
    if (tokens < 1.0 - rounding) return Refusal::SourceSpent;
    const int now_spent = static_cast<int>(std::ceil(rules_.per_source.burst - tokens - rounding));
    const int weighed = std::min(now_spent, as_spent.value_or(now_spent));
    const double burst = rules_.per_source.burst;
    const double share_spent = burst > 0 ? std::clamp(weighed / burst, 0.0, 1.0) : 0.0;
    if (!all_.holds(1.0 + all_.budget().burst * share_spent, now)) return Refusal::AllSpent;
    return std::nullopt;
}

SourceBook::Entry& SourceBook::change(std::string_view source, double delta, Instant now) {
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        if (sources_.size() >= remembered_sources) forget_some(now);
        it = sources_.emplace(source, Entry{rules_.per_source.burst, now, std::nullopt}).first;
    }
    Entry& e = it->second;
    const double burst = rules_.per_source.burst;
    e.tokens = std::clamp(refilled(e.tokens, e.at, rules_.per_source, now) + delta, -burst, burst);
    e.at = std::max(e.at, now);
    return e;
}

void SourceBook::forget_some(Instant now) {
    // Full, clean buckets are the same as none; if that is not enough, the quarter with the least
    // debt goes (a failure ranks after any debt): forgetting a source only lets it start again
    // as a newcomer would. Found by selection, not by sorting: this runs once a quarter of the
    // records is new, which under a flood of ever-new sources is often.
    using Held = std::tuple<bool, double, decltype(sources_)::iterator>;
    std::vector<Held> held;
    held.reserve(sources_.size());
    std::size_t same_as_none = 0;
    for (auto it = sources_.begin(); it != sources_.end(); ++it) {
        const bool clean = !failed_lately(&it->second, now);
        const double tokens = refilled(it->second.tokens, it->second.at, rules_.per_source, now);
        same_as_none += clean && tokens >= rules_.per_source.burst;
        held.emplace_back(clean, tokens, it);
    }
    const std::size_t forgotten = std::min(held.size(), std::max(same_as_none, remembered_sources / 4));
    const auto least_debt = [](const Held& a, const Held& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
    };
    std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(forgotten), held.end(), least_debt);
    for (std::size_t i = 0; i < forgotten; ++i) sources_.erase(std::get<2>(held[i]));
}

void SourceBook::start(std::string_view source, Instant now) {
    charge(source, now);
    start_unattributed(now);
}

void SourceBook::start_unattributed(Instant now) { all_.take(now); }

void SourceBook::charge(std::string_view source, Instant now) {
    change(source, -1.0, now);
}

void SourceBook::failed(std::string_view source, Instant now) {
    constexpr int most_counted = 1 << 20;
    Entry& e = change(source, -1.0, now);
    e.failures = failed_lately(&e, now) ? std::min(e.failures + 1, most_counted) : 1;
    e.failed_at = now;
}

void SourceBook::forget_knocks(Instant now, bool room) {
    // A record whose turn-aways have all come back is the same as none.
    while (!knocks_by_full_.empty() && (knocks_by_full_.begin()->first <= now || (room && knocks_.size() >= remembered_sources))) {
        const auto [full_at, who] = *knocks_by_full_.begin();
        if (full_at > now) knocks_forgotten_until_ = now + rules_.knocks_back;
        knocks_by_full_.erase(knocks_by_full_.begin());
        knocks_.erase(knocks_.find(who));
    }
}

bool SourceBook::knocks_too_fast(std::string_view source, Instant now, std::size_t free_knocks) {
    const double allowed = static_cast<double>(std::max<std::size_t>(free_knocks, 1));
    // One free turn-away comes back every `each`: the whole burst over `knocks_back`.
    const auto each = std::chrono::duration<double>(rules_.knocks_back) / allowed;
    auto it = knocks_.find(source);
    double free = allowed;
    if (it != knocks_.end()) {
        free = std::min(allowed, it->second.free + std::chrono::duration<double>(now - it->second.at) / each);
        knocks_by_full_.erase({it->second.full_at, it->first});
    } else {
        forget_knocks(now, true);
        if (now < knocks_forgotten_until_) free = 0.0;
        it = knocks_.emplace(source, Knocks{}).first;
    }
    // Knocking again too soon starts the wait for a free turn-away over: a source that knocks
    // flat out pays for every knock.
    const bool too_fast = free < 1.0 - rounding;
    free = too_fast ? 0.0 : free - 1.0;
    const auto full_at = now + std::chrono::duration_cast<Clock::duration>((allowed - free) * each);
    it->second = Knocks{free, now, full_at};
    knocks_by_full_.emplace(full_at, it->first);
    forget_knocks(now, false);
    return too_fast;
}

void SourceBook::settle(std::string_view source, Charge c, Instant now, std::size_t free_knocks) {
    switch (c) {
        case Charge::none: return;
        case Charge::token: return charge(source, now);
        case Charge::if_knocking_fast:
            if (knocks_too_fast(source, now, free_knocks)) charge(source, now);
            return;
    }
}

void SourceBook::proven(std::string_view source) {
    if (auto it = sources_.find(source); it != sources_.end()) sources_.erase(it);
}

}  // namespace zanur::admission
