#include "admission/kept_turns.hpp"

namespace zanur::admission {

void KeptTurns::keep(std::string_view source, const Turn& turn, Instant now) {
    forget_old(now);
    if (now - turn.first >= lasts_ || bound_ == 0) return;  // too old to be taken back: it makes no room
    if (turns_.size() >= bound_) {
        // The turn whose connections waited least goes, the newcomer's own when it waited no longer.
        const auto least = by_wait_.begin();
        if (turn.waited <= least->first) return;
        forget(least->second);
    }
    const std::uint64_t number = next_++;
    const auto mine = by_source_.try_emplace(std::pmr::string(source)).first;
    mine->second.emplace(turn.first, number);
    turns_.emplace(number, Kept{turn, std::string_view(mine->first)});
    by_first_.emplace(turn.first, number);
    by_wait_.emplace(turn.waited, number);
}

std::optional<KeptTurns::Turn> KeptTurns::take(std::string_view source, Instant now) {
    if (turns_.empty()) return std::nullopt;  // the common case, found without a look
    forget_old(now);
    const auto mine = by_source_.find(source);
    if (mine == by_source_.end()) return std::nullopt;
    const std::uint64_t number = mine->second.begin()->second;
    const Turn turn = turns_.at(number).turn;
    forget(number);
    return turn;
}

void KeptTurns::clear() {
    by_wait_.clear();
    by_first_.clear();
    turns_.clear();
    by_source_.clear();
}

void KeptTurns::forget_old(Instant now) {
    while (!by_first_.empty() && now - by_first_.begin()->first >= lasts_) forget(by_first_.begin()->second);
}

void KeptTurns::forget(std::uint64_t number) {
    const auto it = turns_.find(number);
    const Kept& k = it->second;
    by_first_.erase({k.turn.first, number});
    by_wait_.erase({k.turn.waited, number});
    const auto mine = by_source_.find(k.source);
    mine->second.erase({k.turn.first, number});
    turns_.erase(it);
    if (mine->second.empty()) by_source_.erase(mine);
}

}  // namespace zanur::admission
