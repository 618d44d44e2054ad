#include "vexo-webrtc/stun.hpp"

#include <cstring>

#include <openssl/crypto.h>
#include <zlib.h>

#include "vexo-webrtc/crypto_provider.hpp"

namespace zanur::webrtc::stun {
namespace {

using big_endian::get_u16;
using big_endian::get_u32;
using big_endian::put_u16;
using big_endian::put_u32;
void set16(Bytes& b, std::size_t at, std::uint16_t v) { b[at] = static_cast<std::uint8_t>(v >> 8); b[at + 1] = static_cast<std::uint8_t>(v); }

constexpr std::size_t header_size = 20;
constexpr std::uint32_t fingerprint_xor = 0x5354554E;

// Walks the attributes; calls f(offset of the attribute header, type, value) until f returns
// false. Returns false when the layout is malformed.
template <class F>
bool walk(ByteView bytes, F&& f) {
    std::size_t at = header_size;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) return false;
        const std::uint16_t type = get_u16(&bytes[at]);
        const std::size_t len = get_u16(&bytes[at + 2]);
        const std::size_t padded = (len + 3) & ~std::size_t{3};
        if (bytes.size() - at - 4 < padded) return false;
        if (!f(at, type, bytes.subspan(at + 4, len))) return true;
        at += 4 + padded;
    }
    return true;
}

}  // namespace

const Attribute* Message::find(std::uint16_t attr_type) const {
    for (const auto& a : attributes) {
        if (a.type == attr_type) return &a;
    }
    return nullptr;
}

std::optional<std::string> Message::text(std::uint16_t attr_type) const {
    const Attribute* a = find(attr_type);
    if (!a) return std::nullopt;
    return std::string(a->value.begin(), a->value.end());
}

std::optional<std::uint32_t> Message::u32(std::uint16_t attr_type) const {
    const Attribute* a = find(attr_type);
    if (!a || a->value.size() != 4) return std::nullopt;
    return get_u32(a->value.data());
}

bool looks_like_stun(ByteView bytes) {
    return bytes.size() >= header_size && (bytes[0] & 0xC0) == 0 && get_u32(&bytes[4]) == magic_cookie &&
           get_u16(&bytes[2]) + header_size == bytes.size() && (bytes.size() % 4) == 0;
}

std::optional<Message> parse(ByteView bytes) {
    if (!looks_like_stun(bytes)) return std::nullopt;
    Message m;
    m.type = get_u16(&bytes[0]);
    std::memcpy(m.transaction.data(), &bytes[8], 12);
    const bool ok = walk(bytes, [&](std::size_t, std::uint16_t type, ByteView value) {
        m.attributes.push_back({type, Bytes(value.begin(), value.end())});
        return true;
    });
    if (!ok) return std::nullopt;
    return m;
}

bool integrity_ok(ByteView raw, ByteView key) {
    if (!looks_like_stun(raw)) return false;
    std::optional<std::size_t> at;
    walk(raw, [&](std::size_t offset, std::uint16_t type, ByteView) {
        if (type == message_integrity) { at = offset; return false; }
        return true;
    });
    if (!at || raw.size() - *at < 24 || get_u16(&raw[*at + 2]) != 20) return false;
    // The HMAC covers the message up to the attribute, with a length that ends just after it.
    Bytes head(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(*at));
    set16(head, 2, static_cast<std::uint16_t>(*at + 24 - header_size));
    const ByteView parts[] = {head};
    const auto mac = hmac_sha1(key, parts);
    return CRYPTO_memcmp(mac.data(), &raw[*at + 4], 20) == 0;
}

bool fingerprint_ok(ByteView raw) {
    if (!looks_like_stun(raw) || raw.size() < header_size + 8) return false;
    const std::size_t at = raw.size() - 8;
    if (get_u16(&raw[at]) != fingerprint || get_u16(&raw[at + 2]) != 4) return false;
    const auto crc = static_cast<std::uint32_t>(crc32(0, raw.data(), static_cast<uInt>(at))) ^ fingerprint_xor;
    return crc == get_u32(&raw[at + 4]);
}

Bytes xor_address(const boost::asio::ip::udp::endpoint& address, const TransactionId& transaction) {
    std::uint8_t pad[16] = {0x21, 0x12, 0xA4, 0x42};
    std::memcpy(pad + 4, transaction.data(), 12);
    const auto ip = address.address();
    Bytes v{0, static_cast<std::uint8_t>(ip.is_v4() ? 1 : 2)};
    put_u16(v, static_cast<std::uint16_t>(address.port() ^ (magic_cookie >> 16)));
    if (ip.is_v4()) {
        const auto b = ip.to_v4().to_bytes();
        for (int i = 0; i < 4; ++i) v.push_back(b[i] ^ pad[i]);
    } else {
        const auto b = ip.to_v6().to_bytes();
        for (int i = 0; i < 16; ++i) v.push_back(b[i] ^ pad[i]);
    }
    return v;
}

std::optional<boost::asio::ip::udp::endpoint> read_xor_address(ByteView value, const TransactionId& transaction) {
    if (value.size() < 4) return std::nullopt;
    std::uint8_t pad[16] = {0x21, 0x12, 0xA4, 0x42};
    std::memcpy(pad + 4, transaction.data(), 12);
    const auto port = static_cast<std::uint16_t>(get_u16(&value[2]) ^ (magic_cookie >> 16));
    if (value[1] == 1 && value.size() == 8) {
        boost::asio::ip::address_v4::bytes_type b;
        for (int i = 0; i < 4; ++i) b[i] = value[4 + i] ^ pad[i];
        return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(b), port);
    }
    if (value[1] == 2 && value.size() == 20) {
        boost::asio::ip::address_v6::bytes_type b;
        for (int i = 0; i < 16; ++i) b[i] = value[4 + i] ^ pad[i];
        return boost::asio::ip::udp::endpoint(boost::asio::ip::address_v6(b), port);
    }
    return std::nullopt;
}

Builder::Builder(std::uint16_t type, const TransactionId& transaction) {
    put_u16(bytes_, type);
    put_u16(bytes_, 0);
    put_u32(bytes_, magic_cookie);
    bytes_.insert(bytes_.end(), transaction.begin(), transaction.end());
}

Builder& Builder::add(std::uint16_t type, ByteView value) {
    put_u16(bytes_, type);
    put_u16(bytes_, static_cast<std::uint16_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
    return *this;
}

Builder& Builder::add_text(std::uint16_t type, std::string_view value) {
    return add(type, ByteView(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
}

Builder& Builder::add_u32(std::uint16_t type, std::uint32_t value) {
    Bytes v;
    put_u32(v, value);
    return add(type, v);
}

Builder& Builder::add_u64(std::uint16_t type, std::uint64_t value) {
    Bytes v;
    put_u32(v, static_cast<std::uint32_t>(value >> 32));
    put_u32(v, static_cast<std::uint32_t>(value));
    return add(type, v);
}

Bytes Builder::finish(ByteView integrity_key, bool with_fingerprint) {
    if (!integrity_key.empty()) {
        set16(bytes_, 2, static_cast<std::uint16_t>(bytes_.size() + 24 - header_size));
        const ByteView parts[] = {bytes_};
        const auto mac = hmac_sha1(integrity_key, parts);
        add(message_integrity, mac);
    }
    if (with_fingerprint) {
        set16(bytes_, 2, static_cast<std::uint16_t>(bytes_.size() + 8 - header_size));
        const auto crc = static_cast<std::uint32_t>(crc32(0, bytes_.data(), static_cast<uInt>(bytes_.size()))) ^
                         fingerprint_xor;
        add_u32(fingerprint, crc);
    }
    set16(bytes_, 2, static_cast<std::uint16_t>(bytes_.size() - header_size));
    return std::move(bytes_);
}

}  // namespace zanur::webrtc::stun
