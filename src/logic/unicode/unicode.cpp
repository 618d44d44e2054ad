#include "logic/unicode/unicode.hpp"
#include "common/text.hpp"

#include <openssl/crypto.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <vector>

namespace zanur::unicode {
namespace {

constexpr char32_t replacement = 0xFFFD;

void wipe(std::vector<UChar>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(UChar));
}

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::u32string map_case(std::u32string_view text, CaseFn fn) {
    std::vector<UChar> in;
    in.reserve(text.size() * 2);
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
        if (c >= 0x10000) {
            in.push_back(U16_LEAD(c));
            in.push_back(U16_TRAIL(c));
        } else {
            in.push_back(static_cast<UChar>(c));
        }
    }
    // Full case mappings grow a text by at most a factor of three.
    std::vector<UChar> out(in.size() * 3 + 1);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = fn(out.data(), static_cast<int32_t>(out.size()), in.data(),
                         static_cast<int32_t>(in.size()), "", &status);
    std::u32string result;
    if (U_SUCCESS(status)) {
        result.reserve(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n;) {
            UChar32 c;
            U16_NEXT(out.data(), i, n, c);
            result.push_back(static_cast<char32_t>(c));
        }
    } else {
        result.assign(text);
    }
    wipe(in);
    wipe(out);
    return result;
}

}  // namespace

std::u32string decode_lossy(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t n = text::decode_utf8_at(text, i, c);
        if (n == 0) {
            out.push_back(replacement);
            i += 1;
        } else {
            out.push_back(c);
            i += n;
        }
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
        text::append_utf8(out, c);
    }
    return out;
}

std::string valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        std::size_t n = text::decode_utf8_at(text, i, c);
        if (n == 0) {
            auto decoded = decode_lossy(text);
            return encode(decoded);
        }
        i += n;
    }
    return std::string(text);
}

std::u32string to_lower(std::u32string_view text) { return map_case(text, &u_strToLower); }
std::u32string to_upper(std::u32string_view text) { return map_case(text, &u_strToUpper); }

void wipe(std::string& s) {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

void wipe(std::u32string& s) {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity() * sizeof(char32_t));
    s.clear();
}

}  // namespace zanur::unicode
