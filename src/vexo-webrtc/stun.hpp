// STUN messages as ICE uses them: binding requests and responses with USERNAME, PRIORITY,
// ICE-CONTROLLED/-CONTROLLING, USE-CANDIDATE, XOR-MAPPED-ADDRESS, MESSAGE-INTEGRITY (short-term
// credentials) and FINGERPRINT.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "common/bytes.hpp"

namespace zanur::webrtc::stun {

using Bytes = std::vector<std::uint8_t>;
using TransactionId = std::array<std::uint8_t, 12>;

inline constexpr std::uint32_t magic_cookie = 0x2112A442;

inline constexpr std::uint16_t binding_request = 0x0001;
inline constexpr std::uint16_t binding_success = 0x0101;
inline constexpr std::uint16_t binding_error = 0x0111;
inline constexpr std::uint16_t binding_indication = 0x0011;

enum Attr : std::uint16_t {
    mapped_address = 0x0001,
    username = 0x0006,
    message_integrity = 0x0008,
    error_code = 0x0009,
    xor_mapped_address = 0x0020,
    priority = 0x0024,
    use_candidate = 0x0025,
    software = 0x8022,
    fingerprint = 0x8028,
    ice_controlled = 0x8029,
    ice_controlling = 0x802A,
};

struct Attribute {
    std::uint16_t type;
    Bytes value;
};

struct Message {
    std::uint16_t type = 0;
    TransactionId transaction{};
    std::vector<Attribute> attributes;

    const Attribute* find(std::uint16_t attr_type) const;
    std::optional<std::string> text(std::uint16_t attr_type) const;
    std::optional<std::uint32_t> u32(std::uint16_t attr_type) const;
};

// Whether the bytes look like a STUN message (first two bits zero, magic cookie, sane length):
// what sets STUN apart from DTLS on the same socket.
bool looks_like_stun(ByteView bytes);

// Reads a STUN message; nothing when it is malformed (length, padding, truncated attribute).
std::optional<Message> parse(ByteView bytes);

// MESSAGE-INTEGRITY of the raw message verifies with this key (attributes after it, such as
// FINGERPRINT, are left out of the length as the standard asks).
bool integrity_ok(ByteView raw, ByteView key);
// The FINGERPRINT attribute is present, last, and matches.
bool fingerprint_ok(ByteView raw);

// XOR-MAPPED-ADDRESS value for an address, and back.
Bytes xor_address(const boost::asio::ip::udp::endpoint& address, const TransactionId& transaction);
std::optional<boost::asio::ip::udp::endpoint> read_xor_address(ByteView value, const TransactionId& transaction);

// Builds a message attribute by attribute; finish() appends MESSAGE-INTEGRITY when a key is
// given and then FINGERPRINT when asked.
class Builder {
public:
    Builder(std::uint16_t type, const TransactionId& transaction);
    Builder& add(std::uint16_t type, ByteView value);
    Builder& add_text(std::uint16_t type, std::string_view value);
    Builder& add_u32(std::uint16_t type, std::uint32_t value);
    Builder& add_u64(std::uint16_t type, std::uint64_t value);
    Bytes finish(ByteView integrity_key, bool with_fingerprint);

private:
    Bytes bytes_;
};

}  // namespace zanur::webrtc::stun
