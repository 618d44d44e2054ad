#include "host/core/text_routines.hpp"

#include <limits>

#include <algorithm>

namespace zanur::host::core {

std::string truncate_label(std::string_view text) {
    constexpr std::size_t limit = 128;
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Step back over continuation bytes so that the cut falls before a character's first byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

std::string u64_to_string(std::uint64_t value) { return std::to_string(value); }

std::vector<std::uint8_t> merge_byte_lists(const std::vector<std::uint8_t>& first,
                                           const std::vector<std::uint8_t>& second) {
    std::vector<std::uint8_t> out = first;
    for (const auto b : second)
        if (std::find(first.begin(), first.end(), b) == first.end()) out.push_back(b);
    return out;
}

std::vector<std::uint64_t> parse_ids(const std::vector<std::string>& texts) {
    std::vector<std::uint64_t> out;
    for (std::string_view t : texts) {
        if (t.empty() || t == "+" || t == "-") continue;
        if (t.front() == '+') t.remove_prefix(1);
        if (t.empty()) continue;
        std::uint64_t v = 0;
        bool ok = true;
        for (char c : t) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
            if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + d;
        }
        if (ok) out.push_back(v);
    }
    return out;
}

}  // namespace zanur::host::core
