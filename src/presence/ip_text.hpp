// IP addresses of candidate records and their text: dotted IPv4, IPv6 in the RFC 5952 form
// (which glibc's inet_ntop does not always produce), IPv4-mapped IPv6 with a dotted tail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::presence {

struct IpAddr {
    enum class Family : std::uint8_t { V4, V6 };

    Family family = Family::V4;
    // An IPv4 address in the first four bytes (the rest zero); an IPv6 address in all 16.
    std::array<std::uint8_t, 16> bytes{};

    static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static IpAddr v6(const std::array<std::uint8_t, 16>& bytes);

    bool is_v4() const { return family == Family::V4; }
    // An IPv6 address in ::ffff:0:0/96.
    bool is_v4_mapped() const;

    friend bool operator==(const IpAddr&, const IpAddr&) = default;
};

// Dotted decimal for IPv4; RFC 5952 for IPv6: lower-case groups without leading zeros, the
// longest run of two or more zero groups (the first on a tie) as "::", and "::ffff:" with the
// dotted form for an IPv4-mapped address.
std::string ip_to_text(const IpAddr& ip);

// Dotted-decimal IPv4 (four numbers 0-255 without leading zeros) or IPv6 in a text form of
// RFC 4291 section 2.2, a dotted IPv4 tail allowed. No brackets, zone or port. A text in IPv6
// form gives an IPv6 address even when it is IPv4-mapped.
std::optional<IpAddr> ip_from_text(std::string_view text);

// Dotted-decimal IPv4 alone, with the rule above.
std::optional<std::array<std::uint8_t, 4>> ipv4_from_text(std::string_view text);

}  // namespace zanur::presence
