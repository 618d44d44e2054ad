#include "net-client/url.hpp"

#include <limits>

namespace zanur::net_client {

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<ParsedUrl> parse_url(std::string_view url) {
    ParsedUrl out;
    if (url.starts_with("https://")) {
        out.use_tls = true;
        url.remove_prefix(8);
    } else if (url.starts_with("http://")) {
        url.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const std::size_t slash = url.find('/');
    const std::string_view authority = url.substr(0, slash);
    out.path = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));

    std::optional<std::string_view> port_text;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        out.host = std::string(authority.substr(1, close - 1));
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            port_text = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        out.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        if (out.host.empty()) return std::nullopt;
    }
    if (port_text) {
        const auto port = parse_decimal(*port_text, std::numeric_limits<std::uint16_t>::max());
        if (!port) return std::nullopt;
        out.port = static_cast<std::uint16_t>(*port);
    } else {
        out.port = out.use_tls ? 443 : 80;
    }
    return out;
}

std::string host_header(const ParsedUrl& url) {
    std::string text = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != (url.use_tls ? 443 : 80)) text += ":" + std::to_string(url.port);
    return text;
}

}  // namespace zanur::net_client
