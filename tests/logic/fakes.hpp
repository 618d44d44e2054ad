// Clocks and random sources for driving the records and policy state machines by hand.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "common/clock.hpp"

namespace zanur::testing {

class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t t = 0) : t_(t) {}
    std::int64_t now_ms() const override { return t_; }
    void set(std::int64_t t) { t_ = t; }
    void advance(std::int64_t d) { t_ += d; }

private:
    std::int64_t t_;
};

// A deterministic generator (SplitMix64) behind the random-source interface.
class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
    bool fill(std::span<std::uint8_t> out) override;

private:
    std::uint64_t state_;
};

// `below` answers from a script (then repeats `fallback`); fails after `fail_after` calls.
class ScriptedRandom final : public RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
    std::optional<std::uint32_t> below(std::uint32_t n) override;

    std::deque<std::uint32_t> script;
    std::uint32_t fallback = 0;
    std::optional<int> fail_after;
    int calls = 0;
};

}  // namespace zanur::testing
