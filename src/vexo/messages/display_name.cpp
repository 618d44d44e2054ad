#include "vexo/messages/display_name.hpp"

#include "common/text.hpp"

namespace zanur::vexo::messages {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

// Length of the well-formed sequence at `i`, or 0 together with the length of its longest
// valid prefix (at least 1) in `skip`: that prefix becomes one replacement character.
std::size_t sequence_length(ByteView s, std::size_t i, std::size_t& skip) {
    const std::uint8_t lead = s[i];
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) return 1;
    if (in(lead, 0xC2, 0xDF)) need = 1;
    else if (lead == 0xE0) { need = 2; lo = 0xA0; }
    else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) need = 2;
    else if (lead == 0xED) { need = 2; hi = 0x9F; }
    else if (lead == 0xF0) { need = 3; lo = 0x90; }
    else if (in(lead, 0xF1, 0xF3)) need = 3;
    else if (lead == 0xF4) { need = 3; hi = 0x8F; }
    else { skip = 1; return 0; }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const std::uint8_t b = s[i + k];
        const bool ok = k == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
        if (!ok) break;
    }
    if (k == need + 1) return k;
    skip = k;
    return 0;
}

}  // namespace

std::string clean_display_name(ByteView bytes) {
    std::string decoded;
    decoded.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t skip = 0;
        const std::size_t len = sequence_length(bytes, i, skip);
        if (len == 0) {
            decoded += replacement;
            i += skip;
            continue;
        }
        if (len == 1 && (bytes[i] < 0x20 || bytes[i] == 0x7F)) {
            ++i;
            continue;
        }
        decoded.append(reinterpret_cast<const char*>(bytes.data() + i), len);
        i += len;
    }
    return std::string(text::trim_whitespace_and_bom(decoded));
}

}  // namespace zanur::vexo::messages
