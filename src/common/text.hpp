// Small text helpers shared by every module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zanur::text {

// The text without the Unicode White_Space characters and U+FEFF (byte-order mark) at
// both ends. The input is UTF-8; a malformed sequence at an end is kept as it is.
std::string_view trim_whitespace_and_bom(std::string_view text);

// The text without the Unicode White_Space characters at both ends (U+FEFF is kept).
std::string_view trim_whitespace(std::string_view text);

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at byte `i`, with its
// scalar value in `out`; 0 when the bytes there are not one (overlong, surrogate, cut short).
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

// Whether the text is well-formed UTF-8 (what the environment and the system hand over need not be).
bool is_utf8(std::string_view text);
bool is_utf8(std::span<const std::uint8_t> bytes);

// Appends one code point (at most U+10FFFF) as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// Two lowercase hexadecimal digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case; -1 for any other character.
int hex_digit_value(char c);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD so the result is always valid UTF-8.
std::string utf16_to_utf8(std::u16string_view units);

// Appends `text` as a quoted JSON string: quote, backslash and control characters escaped
// (the short forms where JSON has them, else \u00xx in lower-case hex), other bytes as they are.
// `Out` is a byte container: std::string or std::vector<std::uint8_t>.
template <class Out>
void append_json_string(Out& out, std::string_view text) {
    using Byte = typename Out::value_type;
    static constexpr char hex[] = "0123456789abcdef";
    auto put = [&out](char c) { out.push_back(static_cast<Byte>(c)); };
    put('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': put('\\'); put('"'); break;
            case '\\': put('\\'); put('\\'); break;
            case '\b': put('\\'); put('b'); break;
            case '\f': put('\\'); put('f'); break;
            case '\n': put('\\'); put('n'); break;
            case '\r': put('\\'); put('r'); break;
            case '\t': put('\\'); put('t'); break;
            default:
                if (c < 0x20) {
                    put('\\'); put('u'); put('0'); put('0');
                    put(hex[c >> 4]);
                    put(hex[c & 0xF]);
                } else {
                    put(ch);
                }
        }
    }
    put('"');
}

// Number of Unicode scalar values in a UTF-8 text (each malformed byte counts as one).
std::size_t count_scalars(std::string_view text);

// The first `n` scalar values of a UTF-8 text, counted as `count_scalars` counts them.
std::string_view first_scalars(std::string_view text, std::size_t n);

}  // namespace zanur::text
