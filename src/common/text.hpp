// Small text helpers shared by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zanur::text {

// The text without the Unicode White_Space characters and U+FEFF (byte-order mark) at
// both ends. The input is UTF-8; a malformed sequence at an end is kept as it is.
std::string_view trim_whitespace_and_bom(std::string_view text);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD so the result is always valid UTF-8.
std::string utf16_to_utf8(std::u16string_view units);

// Number of Unicode scalar values in a UTF-8 text (each malformed byte counts as one).
std::size_t count_scalars(std::string_view text);

}  // namespace zanur::text
