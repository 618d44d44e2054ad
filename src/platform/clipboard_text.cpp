#include "platform/clipboard.hpp"

#include "platform/injector.hpp"

#include <algorithm>

namespace zanur::clipboard {

namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

}  // namespace

bool open_with_retries(const std::function<bool()>& try_open,
                       const std::function<void(std::chrono::milliseconds)>& wait) {
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        if (try_open()) return true;
        wait(OPEN_RETRY_WAIT);
    }
    return false;
}

std::string text_from_utf16_block(std::span<const char16_t> units) {
    const auto end = std::find(units.begin(), units.end(), u'\0');
    std::string out;
    out.reserve(static_cast<std::size_t>(end - units.begin()));
    for (auto it = units.begin(); it != end; ++it) {
        const char16_t u = *it;
        if (u >= 0xD800 && u <= 0xDBFF) {
            const auto next = it + 1;
            if (next != end && *next >= 0xDC00 && *next <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(*next) - 0xDC00));
                it = next;
            } else {
                append_utf8(out, REPLACEMENT);
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::u16string utf16_block(std::string_view utf8) {
    std::u16string units = input::utf8_to_utf16(utf8);
    units.push_back(u'\0');
    return units;
}

std::string text_from_utf8_bytes(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    // Round trip through UTF-16: malformed bytes become U+FFFD on the way.
    const std::u16string units = input::utf8_to_utf16(bytes);
    return text_from_utf16_block(units);
}

}  // namespace zanur::clipboard
