// URL-safe Base64 without padding (RFC 4648 section 5), read strictly: every byte string has
// exactly one accepted text, the one the writer produces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zanur::presence {

std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Nothing for a character outside A-Z a-z 0-9 - _ (so also "=", "+", "/", spaces), a length
// that leaves one character over a multiple of four, or non-zero unused bits at the end.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace zanur::presence
