#include "presence/relay_credentials.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "common/text.hpp"
#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"

namespace zanur::presence {

namespace {

bool text_chars_ok(std::span<const std::uint8_t> s, bool dot_allowed) {
    return std::all_of(s.begin(), s.end(), [&](std::uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (dot_allowed && c == '.');
    });
}

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

template <std::size_t N>
std::array<std::uint8_t, N> take(const std::uint8_t* p) {
    std::array<std::uint8_t, N> out{};
    std::copy(p, p + N, out.begin());
    return out;
}

}  // namespace

std::optional<RelayTicket> decode_ticket(std::span<const std::uint8_t> payload) {
    const std::size_t len = payload.size();
    if (len < 10) return std::nullopt;
    const std::size_t l1 = payload[9];
    if (10 + l1 >= len) return std::nullopt;
    const std::size_t l2 = payload[10 + l1];
    if (l2 == 0 || 11 + l1 + l2 > len) return std::nullopt;
    if (l1 < 1 || l1 > 32 || l2 > 16) return std::nullopt;
    const auto first_text = payload.subspan(10, l1);
    const auto second_text = payload.subspan(11 + l1, l2);
    if (!text::is_utf8(first_text) || !text::is_utf8(second_text)) return std::nullopt;
    const std::size_t o = 11 + l1 + l2;
    if (o + 112 > len) return std::nullopt;
    const bool extended = payload[0] == 2;
    std::size_t end = o + 112;
    std::optional<std::uint32_t> extension;
    if (extended) {
        if (o + 116 > len) return std::nullopt;
        const std::uint8_t* e = payload.data() + o + 112;
        const std::uint32_t value = (std::uint32_t{e[0]} << 24) | (e[1] << 16) | (e[2] << 8) | e[3];
        if (value == 0) return std::nullopt;
        extension = value;
        end = o + 116;
    }
    if (len != end) return std::nullopt;
    if (!text_chars_ok(first_text, true) || !text_chars_ok(second_text, false)) return std::nullopt;

    const std::uint8_t* p = payload.data();
    RelayTicket t;
    t.layout_version = p[0];
    t.first_value = take<8>(p + 1);
    t.first_text.assign(first_text.begin(), first_text.end());
    t.second_text.assign(second_text.begin(), second_text.end());
    t.first_peer_key = take<32>(p + o);
    t.second_peer_key = take<32>(p + o + 32);
    t.first_16 = take<16>(p + o + 64);
    t.first_number = be64(p + o + 80);
    t.second_number = be64(p + o + 88);
    t.second_16 = take<16>(p + o + 96);
    t.extension = extension;
    return t;
}

std::optional<RelayPeerKeys> decode_relay_token(std::string_view token) {
    // Bounded before anything else, so an oversized token costs only this test.
    if (token.size() > max_relay_token_bytes) return std::nullopt;
    const std::size_t dot1 = token.find('.');
    if (dot1 == std::string_view::npos) return std::nullopt;
    const std::size_t dot2 = token.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos) return std::nullopt;
    if (token.find('.', dot2 + 1) != std::string_view::npos) return std::nullopt;
    if (token.substr(0, dot1) != "srt") return std::nullopt;
    auto payload = base64url_decode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    if (!payload || payload->size() < 10) return std::nullopt;
    auto ticket = decode_ticket(*payload);
    if (!ticket) return std::nullopt;
    return RelayPeerKeys{ticket->first_peer_key, ticket->second_peer_key};
}

RelayChallengeMessage relay_challenge_message(const Bytes16& relay_id, std::string_view token,
                                              const Bytes32& challenge) {
    RelayChallengeMessage m{};
    std::copy(relay_challenge_label.begin(), relay_challenge_label.end(), m.begin());
    m[24] = 0;
    std::copy(relay_id.begin(), relay_id.end(), m.begin() + 25);
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), m.data() + 41);
    std::copy(challenge.begin(), challenge.end(), m.begin() + 73);
    return m;
}

std::optional<Bytes64> sign_relay_challenge(const Bytes32& seed, const Bytes16& relay_id, std::string_view token,
                                            const Bytes32& challenge) {
    const RelayChallengeMessage m = relay_challenge_message(relay_id, token, challenge);
    return ed25519::sign(seed, m);
}

std::optional<RelayUdpChoice> first_udp_relay(const RelayGrant& grant) {
    for (const RelayInfo& r : grant.relays)
        if (!r.udp.empty()) return RelayUdpChoice{&r, r.udp.front()};
    return std::nullopt;
}

std::uint64_t relay_byte_allowance(const std::optional<RelayQuota>& quota) {
    if (!quota) return 24'000'000;
    const std::uint64_t by_bytes = std::uint64_t{quota->max_bytes_per_s} * 48 / 10;
    const std::uint64_t by_packets = std::uint64_t{quota->max_packets_per_s} * 4800;
    return std::min(by_bytes, by_packets);
}

}  // namespace zanur::presence
