#include "app/web_address.hpp"

#include "logic/unicode/unicode.hpp"

namespace zanur::app {

namespace {

bool is_refused_character(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool quote = c == U'"' || c == U'\'' || c == U'`';
    const bool white = c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
    return control || quote || white;
}

}  // namespace

bool is_openable_web_address(std::string_view url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
    if (unicode::valid_utf8(url) != url) return false;
    for (char32_t c : unicode::decode_lossy(url)) {
        if (is_refused_character(c)) return false;
    }
    return true;
}

}  // namespace zanur::app
