#include "host/text_routines.hpp"

#include <algorithm>

namespace zanur::engine {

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

}  // namespace zanur::engine
