#include "logic/fakes.hpp"

namespace zanur::testing {

bool SeededRandom::fill(std::span<std::uint8_t> out) {
    for (auto& b : out) {
        state_ += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
    return true;
}

bool ScriptedRandom::fill(std::span<std::uint8_t> out) {
    if (fail_after && calls >= *fail_after) return false;
    ++calls;
    for (auto& b : out) b = 0;
    return true;
}

std::optional<std::uint32_t> ScriptedRandom::below(std::uint32_t) {
    if (fail_after && calls >= *fail_after) return std::nullopt;
    ++calls;
    if (script.empty()) return fallback;
    auto v = script.front();
    script.pop_front();
    return v;
}

}  // namespace zanur::testing
