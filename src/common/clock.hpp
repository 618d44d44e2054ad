// Injected sources of time and randomness, so that pure logic can be driven by fixed values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace zanur {

// Milliseconds since the Unix epoch, UTC.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
};

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills every byte with fresh random data; false when the source failed.
    virtual bool fill(std::span<std::uint8_t> out) = 0;
    // A value drawn uniformly in 0..n-1 (0 for n = 0, without drawing); nothing on failure.
    virtual std::optional<std::uint32_t> below(std::uint32_t n);
};

// Uniform draw in 0..n-1 by rejection over little-endian 32-bit draws from `source`.
std::optional<std::uint32_t> uniform_below(RandomSource& source, std::uint32_t n);

class SystemClock final : public Clock {
public:
    std::int64_t now_ms() const override;
};

// The operating system's cryptographic generator.
class OsRandom final : public RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;
};

// Converts a system time point to milliseconds since the epoch: 0 before the epoch,
// saturated at the largest signed 64-bit value.
std::int64_t system_time_to_ms(std::int64_t whole_seconds, std::int64_t nanoseconds);

// Whole seconds since the Unix epoch on the system clock; 0 for a clock set before it.
std::uint64_t unix_seconds_now();

using ClockHandle = std::shared_ptr<const Clock>;
using RandomHandle = std::shared_ptr<RandomSource>;

}  // namespace zanur
