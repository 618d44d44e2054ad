// A JSON reader for the update manifest: one value tree in which objects keep every member as
// read, repeated keys included, and numbers keep their kind (integer without fraction or
// exponent, or any other number), so the manifest's rules on both can be applied.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zanur::update_check {

struct JsonNode {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Other, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t number = 0;  // Unsigned only
    std::string text;          // String only
    std::vector<std::string> keys;   // Object: member names in text order
    std::vector<JsonNode> children;  // Object: member values (same order); Array: items

    // The first member named `key`, or nullptr.
    const JsonNode* find(std::string_view key) const;
    // True when some member name occurs twice.
    bool has_repeated_key() const;
};

// One JSON value with only white space around it; the error is the reader's message.
Result<JsonNode, std::string> parse_json_tree(std::string_view text);

}  // namespace zanur::update_check
