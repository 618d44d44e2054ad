// Small text and byte-list routines the engine shares with its workers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zanur::host::core {

// The longest prefix of whole UTF-8 characters that is at most 128 bytes long.
std::string truncate_label(std::string_view text);

// Decimal digits, no sign, no separators.
std::string u64_to_string(std::uint64_t value);

// `first` unchanged, then every byte of `second` that `first` does not hold, in `second`'s
// order (repeats inside `second` are kept).
std::vector<std::uint8_t> merge_byte_lists(const std::vector<std::uint8_t>& first,
                                           const std::vector<std::uint8_t>& second);

// The decimal ids of a command, one leading "+" allowed; texts that are not a u64 are skipped.
std::vector<std::uint64_t> parse_ids(const std::vector<std::string>& texts);

}  // namespace zanur::host::core
