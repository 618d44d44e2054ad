#include "admission/source_book.hpp"

#include <algorithm>
#include <cmath>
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

namespace {

// Tokens are counted in floating point, refilled in fractions of the time since the last change:
// a token that is whole to the nanosecond may come out a hair short, so comparisons allow that.
constexpr double rounding = 1e-9;

// The bucket's tokens at `now`: what it held, plus what came back since, within its burst.
double refilled(double tokens, Instant at, const Budget& budget, Instant now) {
    if (budget.refill.count() <= 0) return budget.burst;
    if (now <= at) return tokens;
    const double back = std::chrono::duration<double>(now - at) / std::chrono::duration<double>(budget.refill);
    return std::min(budget.burst, tokens + back);
}

}  // namespace

SourceBook::SourceBook(Budget per_source, Budget in_all)
    : per_source_(per_source), in_all_(in_all), all_{in_all.burst, Instant{}} {}

double SourceBook::tokens_of(std::string_view source, Instant now) const {
    const auto it = sources_.find(source);
    if (it == sources_.end()) return per_source_.burst;
    return refilled(it->second.tokens, it->second.at, per_source_, now);
}

int SourceBook::spent(std::string_view source, Instant now) const {
    // In whole tokens, rounded up: a source that came once counts as having come until its token
    // is back, and two sources that each came once are equally quiet.
    return static_cast<int>(std::ceil(per_source_.burst - tokens_of(source, now) - rounding));
}

bool SourceBook::source_spent(std::string_view source, Instant now) const { return tokens_of(source, now) < 1.0 - rounding; }

std::optional<Refusal> SourceBook::may_start(std::string_view source, Instant now,
                                             std::optional<int> spent_at_most) const {
    if (source_spent(source, now)) return Refusal::SourceSpent;
    const int weighed = std::min(spent(source, now), spent_at_most.value_or(spent(source, now)));
    const double share_spent = per_source_.burst > 0 ? std::clamp(weighed / per_source_.burst, 0.0, 1.0) : 0.0;
    const double all = refilled(all_.tokens, all_.at, in_all_, now);
    if (all < 1.0 + in_all_.burst * share_spent - rounding) return Refusal::AllSpent;
    return std::nullopt;
}

void SourceBook::change(std::string_view source, double delta, Instant now) {
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        if (delta >= 0) return;  // already full
        if (sources_.size() >= remembered_sources) forget_some(now);
        it = sources_.emplace(std::string(source), Bucket{per_source_.burst, now}).first;
    }
    Bucket& b = it->second;
    b.tokens = std::clamp(refilled(b.tokens, b.at, per_source_, now) + delta, -per_source_.burst, per_source_.burst);
    b.at = std::max(b.at, now);
    if (b.tokens >= per_source_.burst) sources_.erase(it);
}

void SourceBook::forget_some(Instant now) {
    // Full buckets are the same as none; if that is not enough, the quarter with the least debt
    // goes: forgetting a source only lets it start again as a newcomer would.
    std::vector<std::pair<double, std::string>> held;
    held.reserve(sources_.size());
    for (const auto& [source, b] : sources_) held.emplace_back(refilled(b.tokens, b.at, per_source_, now), source);
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::size_t forgotten = 0;
    for (const auto& [tokens, source] : held) {
        if (tokens < per_source_.burst && forgotten >= remembered_sources / 4) break;
        sources_.erase(source);
        ++forgotten;
    }
}

void SourceBook::start(std::string_view source, Instant now) {
    change(source, -1.0, now);
    start_unattributed(now);
}

void SourceBook::start_unattributed(Instant now) {
    all_.tokens = std::max(0.0, refilled(all_.tokens, all_.at, in_all_, now) - 1.0);
    all_.at = std::max(all_.at, now);
}

void SourceBook::penalize(std::string_view source, Instant now) { change(source, -1.0, now); }

void SourceBook::spend(std::string_view source, Instant now) { change(source, -1.0, now); }

void SourceBook::proven(std::string_view source) {
    if (auto it = sources_.find(source); it != sources_.end()) sources_.erase(it);
}

}  // namespace zanur::admission
