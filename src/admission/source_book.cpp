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

SourceBook::SourceBook(Budget per_source, Budget in_all) : per_source_(per_source), all_(in_all) {}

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
    const int now_spent = spent(source, now);
    const int weighed = std::min(now_spent, spent_at_most.value_or(now_spent));
    const double share_spent = per_source_.burst > 0 ? std::clamp(weighed / per_source_.burst, 0.0, 1.0) : 0.0;
    if (!all_.holds(1.0 + all_.budget().burst * share_spent, now)) return Refusal::AllSpent;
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
    all_.take(now);
}

void SourceBook::penalize(std::string_view source, Instant now) { change(source, -1.0, now); }

void SourceBook::spend(std::string_view source, Instant now) { change(source, -1.0, now); }

void SourceBook::proven(std::string_view source) {
    if (auto it = sources_.find(source); it != sources_.end()) sources_.erase(it);
}

}  // namespace zanur::admission
