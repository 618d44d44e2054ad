#include "link/nat/punch_packet.hpp"

#include <algorithm>
#include <string>

#include "link/socket_address.hpp"

namespace zanur::link::nat {

namespace {

bool starts_with_magic(std::span<const std::uint8_t> datagram, std::string_view magic) {
    return datagram.size() >= magic.size() && std::equal(magic.begin(), magic.end(), datagram.begin());
}

std::vector<std::uint8_t> punch_packet(std::uint8_t kind, const PunchToken& token) {
    std::vector<std::uint8_t> packet(punch_magic.begin(), punch_magic.end());
    packet.push_back(kind);
    packet.insert(packet.end(), token.begin(), token.end());
    return packet;
}

}  // namespace

std::vector<std::uint8_t> probe_packet(const PunchToken& token) { return punch_packet(punch_probe_kind, token); }

std::optional<std::vector<std::uint8_t>> reply_packet(std::span<const std::uint8_t> datagram, const PunchToken& token) {
    if (datagram.size() != punch_packet_size || !starts_with_magic(datagram, punch_magic)) return std::nullopt;
    if (!std::equal(token.begin(), token.end(), datagram.begin() + punch_magic.size() + 1)) return std::nullopt;
    if (datagram[punch_magic.size()] != punch_probe_kind) return std::nullopt;
    return punch_packet(punch_reply_kind, token);
}

bool is_punch_packet(std::span<const std::uint8_t> datagram) { return starts_with_magic(datagram, punch_magic); }

std::array<std::uint8_t, observe_request_size> observe_request(const ObserveToken& token) {
    std::array<std::uint8_t, observe_request_size> request{};
    std::copy(observe_magic.begin(), observe_magic.end(), request.begin());
    std::copy(token.begin(), token.end(), request.begin() + observe_magic.size());
    return request;
}

std::optional<UdpEndpoint> parse_observed(std::span<const std::uint8_t> datagram, const ObserveToken& token) {
    constexpr std::size_t address_at = observe_magic.size() + std::tuple_size_v<ObserveToken>;
    if (!starts_with_magic(datagram, observe_magic) || datagram.size() < address_at) return std::nullopt;
    if (!std::equal(token.begin(), token.end(), datagram.begin() + observe_magic.size())) return std::nullopt;
    // Only ASCII texts parse as socket addresses, so the UTF-8 rule needs no check of its own.
    const auto text = datagram.subspan(address_at);
    return parse_socket_address(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
}

}  // namespace zanur::link::nat
