#include "presence/ip_text.hpp"

#include <vector>

#include "common/text.hpp"

namespace zanur::presence {

IpAddr IpAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddr ip;
    ip.family = Family::V4;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

IpAddr IpAddr::v6(const std::array<std::uint8_t, 16>& bytes) {
    IpAddr ip;
    ip.family = Family::V6;
    ip.bytes = bytes;
    return ip;
}

bool IpAddr::is_v4_mapped() const {
    if (family != Family::V6) return false;
    for (int i = 0; i < 10; ++i)
        if (bytes[i] != 0) return false;
    return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

namespace {

void append_dotted(std::string& out, const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        if (i) out.push_back('.');
        out += std::to_string(b[i]);
    }
}

}  // namespace

std::string ip_to_text(const IpAddr& ip) {
    std::string out;
    if (ip.is_v4()) {
        append_dotted(out, ip.bytes.data());
        return out;
    }
    if (ip.is_v4_mapped()) {
        out = "::ffff:";
        append_dotted(out, ip.bytes.data() + 12);
        return out;
    }
    std::array<unsigned, 8> groups{};
    for (int i = 0; i < 8; ++i) groups[i] = (ip.bytes[2 * i] << 8) | ip.bytes[2 * i + 1];
    // Longest run of zero groups, at least two long; the first wins a tie.
    int best_start = -1, best_len = 0;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    if (best_len < 2) best_start = -1;
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out.push_back(':');
        const unsigned g = groups[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (g >> shift) & 0xF;
            if (d || started || shift == 0) {
                out.push_back(hex[d]);
                started = true;
            }
        }
    }
    return out;
}

std::optional<std::array<std::uint8_t, 4>> ipv4_from_text(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t len = pos - start;
        if (len == 0 || value > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
        out[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;
    return out;
}

namespace {

std::optional<std::array<std::uint8_t, 16>> ipv6_from_text(std::string_view text) {
    // Split into the groups before and after "::" (at most one), each group 1-4 hex digits;
    // the very last piece may be a dotted IPv4 address worth two groups.
    std::vector<unsigned> head, tail;
    bool compressed = false;
    std::size_t pos = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        pos = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    bool v4_tail = false;
    std::array<std::uint8_t, 4> v4{};
    while (pos < text.size()) {
        std::vector<unsigned>& groups = compressed ? tail : head;
        // A dotted tail runs to the end of the text.
        const std::size_t next_colon = text.find(':', pos);
        const std::string_view piece =
            text.substr(pos, next_colon == std::string_view::npos ? std::string_view::npos : next_colon - pos);
        if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            auto parsed = ipv4_from_text(piece);
            if (!parsed) return std::nullopt;
            v4 = *parsed;
            v4_tail = true;
            pos = text.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned g = 0;
        for (const char c : piece) {
            const int h = text::hex_digit_value(c);
            if (h < 0) return std::nullopt;
            g = g * 16 + static_cast<unsigned>(h);
        }
        groups.push_back(g);
        pos += piece.size();
        if (pos == text.size()) break;
        // pos is at a colon.
        if (text.substr(pos, 2) == "::") {
            if (compressed) return std::nullopt;
            compressed = true;
            pos += 2;
        } else {
            ++pos;
            if (pos == text.size()) return std::nullopt;  // a trailing single colon
        }
    }
    const std::size_t explicit_groups = head.size() + tail.size() + (v4_tail ? 2 : 0);
    if (compressed ? explicit_groups > 7 : explicit_groups != 8) return std::nullopt;
    std::array<unsigned, 8> groups{};
    std::size_t i = 0;
    for (unsigned g : head) groups[i++] = g;
    i = 8 - tail.size() - (v4_tail ? 2 : 0);
    for (unsigned g : tail) groups[i++] = g;
    std::array<std::uint8_t, 16> out{};
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<std::uint8_t>(groups[k] >> 8);
        out[2 * k + 1] = static_cast<std::uint8_t>(groups[k] & 0xFF);
    }
    if (v4_tail)
        for (int k = 0; k < 4; ++k) out[12 + k] = v4[k];
    return out;
}

}  // namespace

std::optional<IpAddr> ip_from_text(std::string_view text) {
    if (text.find(':') != std::string_view::npos) {
        auto b = ipv6_from_text(text);
        if (!b) return std::nullopt;
        return IpAddr::v6(*b);
    }
    auto b = ipv4_from_text(text);
    if (!b) return std::nullopt;
    return IpAddr::v4((*b)[0], (*b)[1], (*b)[2], (*b)[3]);
}

}  // namespace zanur::presence
