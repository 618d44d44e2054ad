#include "presence/identifiers.hpp"

namespace zanur::presence {

std::optional<std::string> parse_device_id(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return std::nullopt;
        }
    }
    return std::string(text);
}

std::optional<std::string> parse_short_id(std::string_view text) {
    if (text.size() != 9) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return std::string(text);
}

}  // namespace zanur::presence
