#include "host/session/session_text.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::host::session {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string clean_name(std::string_view name) {
    std::u32string kept;
    for (char32_t c : unicode::decode_lossy(name)) {
        if (is_control(c)) continue;
        kept.push_back(c);
        if (kept.size() == 64) break;  // the limit applies before trimming
    }
    std::size_t begin = 0, end = kept.size();
    while (begin < end && text::is_white_space(kept[begin])) ++begin;
    while (end > begin && text::is_white_space(kept[end - 1])) --end;
    return unicode::encode(std::u32string_view(kept).substr(begin, end - begin));
}

std::string quic_suffix(const std::optional<std::string>& reason) {
    if (!reason) return {};
    return std::string(log::in_language(" : QUIC ", ": QUIC ")) + *reason;
}

bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count) {
    if (a.size() < count || b.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace zanur::host::session
