// UTF-8 decoding and full Unicode case mapping for the text rules of this module.
#pragma once

#include <string>
#include <string_view>

namespace zanur::unicode {

// Code points of a UTF-8 text; every byte that is not part of a well-formed sequence
// becomes U+FFFD.
std::u32string decode_lossy(std::string_view text);

std::string encode(std::u32string_view text);

// The text with malformed UTF-8 replaced by U+FFFD (unchanged when it is well formed).
std::string valid_utf8(std::string_view text);

// Full (multi-character) lowercase and uppercase mappings, independent of any locale.
// Intermediate buffers are wiped, so a secret may pass through.
std::u32string to_lower(std::u32string_view text);
std::u32string to_upper(std::u32string_view text);

// Overwrites a buffer with zero bytes over its whole capacity, then empties it.
void wipe(std::string& s);
void wipe(std::u32string& s);

}  // namespace zanur::unicode
