#include "common/base64.hpp"

namespace zanur::text {

Result<std::vector<std::uint8_t>, std::string> base64_standard_decode(std::string_view in) {
    if (in.size() % 4 != 0) return err(std::string("longueur invalide"));
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::size_t pad = 0;
    if (!in.empty() && in.back() == '=') ++pad;
    if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
    std::vector<std::uint8_t> out;
    out.reserve(in.size() / 4 * 3);
    for (std::size_t i = 0; i < in.size(); i += 4) {
        std::uint32_t group = 0;
        const bool last = i + 4 == in.size();
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = in[i + k];
            int d;
            if (c == '=' && last && k >= 4 - pad) {
                d = 0;
            } else {
                d = digit(c);
                if (d < 0) return err("caractère invalide à la position " + std::to_string(i + k));
            }
            group = group << 6 | static_cast<std::uint32_t>(d);
        }
        const std::size_t bytes = last ? 3 - pad : 3;
        // Canonical padding: the bits that no byte uses must be zero.
        if (last && pad > 0 && (group & ((1u << (8 * pad)) - 1)) != 0) return err(std::string("remplissage invalide"));
        for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
    }
    return out;
}

}  // namespace zanur::text
