#include "presence/wol_text.hpp"

#include "presence/ip_text.hpp"

namespace zanur::presence {

bool is_mac_text(std::string_view text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < 17; ++i) {
        const char c = text[i];
        if (i % 3 == 2) {
            if (c != ':') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

bool is_private_network_text(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view address = text.substr(0, slash);
    const std::string_view length = text.substr(slash + 1);
    if (length.empty() || length[0] == '0' || length.size() > 10) return false;
    std::uint64_t n = 0;
    for (const char c : length) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    if (address.size() > 15) return false;
    const auto a = ipv4_from_text(address);
    if (!a) return false;
    if (n < 8 || n > 30) return false;
    const auto& b = *a;
    const bool private_range = b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) ||
                               (b[0] == 192 && b[1] == 168);
    if (!private_range) return false;
    const std::uint32_t value = (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    const std::uint32_t host_mask = (std::uint32_t{1} << (32 - n)) - 1;
    return (value & host_mask) == 0;
}

bool is_order_id_text(std::string_view text) {
    if (text.empty() || text.size() > 64) return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string mac_text(const std::array<std::uint8_t, 6>& mac) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i) out.push_back(':');
        out.push_back(hex[mac[i] >> 4]);
        out.push_back(hex[mac[i] & 0xF]);
    }
    return out;
}

std::string network_text(const std::array<std::uint8_t, 4>& address, unsigned prefix) {
    if (prefix > 32) prefix = 32;
    const std::uint32_t value = (std::uint32_t{address[0]} << 24) | (address[1] << 16) | (address[2] << 8) | address[3];
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    const std::uint32_t net = value & mask;
    return ip_to_text(IpAddr::v4(static_cast<std::uint8_t>(net >> 24), static_cast<std::uint8_t>(net >> 16),
                                 static_cast<std::uint8_t>(net >> 8), static_cast<std::uint8_t>(net))) +
           "/" + std::to_string(prefix);
}

}  // namespace zanur::presence
