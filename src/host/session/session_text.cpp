#include "host/session/session_text.hpp"

#include "logic/unicode.hpp"

namespace zanur::host::session {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string clean_name(std::string_view name) {
    std::u32string kept;
    for (char32_t c : unicode::decode_lossy(name)) {
        if (is_control(c)) continue;
        kept.push_back(c);
        if (kept.size() == 64) break;  // the limit applies before trimming
    }
    std::size_t begin = 0, end = kept.size();
    while (begin < end && is_white_space(kept[begin])) ++begin;
    while (end > begin && is_white_space(kept[end - 1])) --end;
    return unicode::encode(std::u32string_view(kept).substr(begin, end - begin));
}

std::string quic_suffix(const std::optional<std::string>& reason) {
    if (!reason) return {};
    return " : QUIC " + *reason;
}

bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace zanur::host::session
