#include "host/core/key_text.hpp"

#include <vector>

namespace zanur::host::core {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

std::string key_text_form(const Key32& key) {
    std::string out;
    out.reserve(43);
    std::size_t i = 0;
    for (; i + 3 <= key.size(); i += 3) {
        const std::uint32_t v = (key[i] << 16) | (key[i + 1] << 8) | key[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // 32 = 30 + 2: two bytes left, three characters.
    const std::uint32_t v = (key[i] << 16) | (key[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    return out;
}

std::optional<Key32> decode_id32(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // 32 bytes are exactly 43 characters without padding; any other length is another size
    // (or not Base64 at all).
    if (text.size() != 43) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(33);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int s = sextet(c);
        if (s < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(s);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // The two bits left over must be zero, or the text is not the canonical form of any key.
    if (acc != 0 || bytes.size() != 32) return std::nullopt;
    Key32 key{};
    for (std::size_t i = 0; i < 32; ++i) key[i] = bytes[i];
    return key;
}

}  // namespace zanur::host::core
