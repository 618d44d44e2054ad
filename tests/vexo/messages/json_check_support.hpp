// Test helpers: an independent JSON reader (Python's json module) and byte/text helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"

namespace zanur::vexo::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s);
std::string text_of(std::span<const std::uint8_t> b);

// Reads the bytes with Python's strict json module (duplicate keys, NaN and trailing data
// refused) and writes the value back compactly with members in the order read.
// Nothing when Python refuses the text.
std::optional<std::string> python_reread(std::span<const std::uint8_t> json);

// Deterministic random bytes for components that key their hashes.
class CountingRandom final : public RandomSource {
public:
    bool fill(std::span<std::uint8_t> out) override;

private:
    std::uint8_t next_ = 1;
};

}  // namespace zanur::vexo::testing
