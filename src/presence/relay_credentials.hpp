// Relay credentials: the relay token of a relay grant (its text form and binary ticket) and the
// 105-byte relay challenge message that the host signs with its device key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "presence/messages.hpp"

namespace zanur::presence {

// "zanur-relay-challenge-v1": opens every relay challenge message.
inline constexpr std::string_view relay_challenge_label = "zanur-relay-challenge-v1";
static_assert(relay_challenge_label.size() == 24);

inline constexpr std::size_t max_relay_token_bytes = 512;

// The payload of a relay token. The host uses only the two peer keys; the rest is checked for
// form and kept as read.
struct RelayTicket {
    std::uint8_t layout_version = 0;  // 2: extended layout with `extension`
    Bytes8 first_value{};
    std::string first_text;   // 1-32 bytes of a-z 0-9 - .
    std::string second_text;  // 1-16 bytes of a-z 0-9 -
    Bytes32 first_peer_key{};
    Bytes32 second_peer_key{};
    Bytes16 first_16{};
    std::uint64_t first_number = 0;
    std::uint64_t second_number = 0;
    Bytes16 second_16{};
    std::optional<std::uint32_t> extension;  // present in the extended layout, never 0
};

struct RelayPeerKeys {
    Bytes32 first;
    Bytes32 second;
};

// Reads a ticket payload; nothing when any field is out of form or the length is not exact.
std::optional<RelayTicket> decode_ticket(std::span<const std::uint8_t> payload);

// Reads a token text "srt.<payload>.<closing part>" and returns its two peer keys in payload
// order; nothing for any defect, without detail.
std::optional<RelayPeerKeys> decode_relay_token(std::string_view token);

using RelayChallengeMessage = std::array<std::uint8_t, 105>;

// Label, 0x00, relay id, SHA-256 of the whole token text as received, and the relay's challenge.
RelayChallengeMessage relay_challenge_message(const Bytes16& relay_id, std::string_view token,
                                              const Bytes32& challenge);

// The Ed25519 signature of the challenge message under the 32-byte device seed. Nothing only if
// the crypto library fails.
std::optional<Bytes64> sign_relay_challenge(const Bytes32& seed, const Bytes16& relay_id, std::string_view token,
                                            const Bytes32& challenge);

// The first relay with a UDP endpoint and that endpoint, as the relayed UDP path uses them.
struct RelayUdpChoice {
    const RelayInfo* relay;
    std::string_view endpoint;
};
std::optional<RelayUdpChoice> first_udp_relay(const RelayGrant& grant);

// The relayed UDP transport's byte allowance: 24,000,000 without a quota, else the smaller of
// max_bytes_per_s * 48 / 10 and max_packets_per_s * 4800.
std::uint64_t relay_byte_allowance(const std::optional<RelayQuota>& quota);

}  // namespace zanur::presence
