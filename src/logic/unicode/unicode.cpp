#include "logic/unicode/unicode.hpp"
#include "common/text.hpp"

#include <openssl/crypto.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "common/runtime_library.hpp"

namespace zanur::unicode {
namespace {

constexpr char32_t replacement = 0xFFFD;

void wipe(std::vector<UChar>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size() * sizeof(UChar));
}

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

struct CaseMappings {
    CaseFn lower = nullptr;
    CaseFn upper = nullptr;
};

// ICU is opened the first time a text's case is mapped: an idle host compares no names.
const CaseMappings* case_mappings() {
    static const std::optional<CaseMappings> loaded = []() -> std::optional<CaseMappings> {
        RuntimeLibrary icu(ZANUR_ICU_UC_LIBRARY);
        CaseMappings m;
        if (!icu.bind(m.lower, ZANUR_SYMBOL_NAME(u_strToLower)) || !icu.bind(m.upper, ZANUR_SYMBOL_NAME(u_strToUpper)))
            return std::nullopt;
        return m;
    }();
    return loaded ? &*loaded : nullptr;
}

// ASCII letters map to ASCII letters alone, in every direction and without context: a text of
// ASCII (a generated password, most file names) needs no tables.
std::optional<std::u32string> map_ascii_case(std::u32string_view text, bool upper) {
    std::u32string out(text);
    for (char32_t& c : out) {
        if (c >= 0x80) {
            unicode::wipe(out);
            return std::nullopt;
        }
        if (upper && c >= U'a' && c <= U'z') c -= U'a' - U'A';
        if (!upper && c >= U'A' && c <= U'Z') c += U'a' - U'A';
    }
    return out;
}

std::u32string map_case(std::u32string_view text, CaseFn CaseMappings::*which) {
    if (auto ascii = map_ascii_case(text, which == &CaseMappings::upper)) return std::move(*ascii);
    const CaseMappings* mappings = case_mappings();
    if (!mappings) return std::u32string(text);  // as when ICU fails on a text
    const CaseFn fn = mappings->*which;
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

std::u32string to_lower(std::u32string_view text) { return map_case(text, &CaseMappings::lower); }
std::u32string to_upper(std::u32string_view text) { return map_case(text, &CaseMappings::upper); }

void wipe(std::string& s) {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

void wipe(std::u32string& s) {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity() * sizeof(char32_t));
    s.clear();
}

}  // namespace zanur::unicode
