// The URL splitter of the rendezvous HTTP client: "https://" or "http://", host (a bracketed
// IPv6 literal allowed), port and path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::net_client {

struct ParsedUrl {
    std::string host;  // an IPv6 literal without its brackets
    std::uint16_t port = 0;
    std::string path;  // from the first "/" after the scheme, query included; "/" when none
    bool use_tls = false;
    bool operator==(const ParsedUrl&) const = default;
};

// Nothing when the text is not a URL of that form (scheme in lower case, a host, a port of
// 0 to 65535 with an optional "+").
std::optional<ParsedUrl> parse_url(std::string_view url);

// The value of the Host header: the host (IPv6 in brackets), with ":port" unless the port is
// the scheme's default.
std::string host_header(const ParsedUrl& url);

// An unsigned decimal of at most `max` with an optional leading "+"; nothing otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace zanur::net_client
