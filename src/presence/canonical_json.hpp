// Canonical JSON: the one text of a value (sorted keys, integers only, fixed escapes) and the
// strict reader that refuses what has no canonical form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "presence/json_value.hpp"

namespace zanur::canonical_json {

enum class CanonicalError : std::uint8_t {
    Json,          // not a JSON text
    DuplicateKey,  // an object holds the same key twice
    Number,        // a number that is not an integer within +-(2^53 - 1)
    TooDeep,       // arrays and objects nested more than 8 levels
};

std::string_view display_text(CanonicalError e);

// Largest magnitude of an integer that has a canonical form: 2^53 - 1.
inline constexpr std::int64_t max_safe_integer = 9007199254740991;
// Arrays and objects may be nested this many levels.
inline constexpr int max_depth = 8;

// Appends the canonical text of `value` to `out`. Fails with Number only; what was already
// appended then stays in `out`, and callers discard it.
Result<void, CanonicalError> write(const Value& value, std::string& out);

// Reads one JSON text strictly: RFC 8259 syntax with UTF-8 checked, then repeated keys and
// nesting depth in text order, then the integer rule.
Result<Value, CanonicalError> parse(std::string_view text);

}  // namespace zanur::canonical_json
