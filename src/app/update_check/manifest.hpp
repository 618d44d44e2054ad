// The signed update manifest: the envelope (Base64 payload and its Ed25519 signature), the
// manifest inside it, its verification and validation as a whole, the address rule that holds
// every address to the update host, and the SHA-256 text the installer compares.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "app/update_check/offer.hpp"
#include "common/result.hpp"

namespace zanur::update_check {

struct PlatformBuild {
    std::string version;
    std::uint64_t build = 0;
    Asset asset;
};

struct Product {
    std::string version;
    std::uint64_t build = 0;
    std::string page;
    std::optional<Asset> windows;
    std::map<std::string, PlatformBuild> platforms;  // by key, in byte order
};

struct Manifest {
    std::uint32_t schema = 0;
    std::string published;
    std::map<std::string, Product> products;  // by key, in byte order
};

namespace manifest_error {
struct Unreadable { std::string text; bool operator==(const Unreadable&) const = default; };          // 0
struct BadSignature { bool operator==(const BadSignature&) const = default; };                        // 1
struct UnknownSchema { std::uint32_t schema = 0; bool operator==(const UnknownSchema&) const = default; };  // 2
struct AddressRefused { std::string address; bool operator==(const AddressRefused&) const = default; };     // 3
}  // namespace manifest_error

using ManifestError = std::variant<manifest_error::Unreadable, manifest_error::BadSignature,
                                   manifest_error::UnknownSchema, manifest_error::AddressRefused>;

std::string display_text(const ManifestError& e);

// Verifies the body of a manifest file against the key (64 hex digits) and holds every address
// to `host`; the manifest is returned only when the whole file is sound.
Result<Manifest, ManifestError> manifest_verify(std::string_view body, std::string_view key_hex,
                                                std::string_view host);

// "https://" followed by exactly `host` (ASCII letter case ignored) as the authority.
Result<void, ManifestError> manifest_asset_url_check(std::string_view address, std::string_view host);

// The 32-byte Ed25519 key of 64 hex digits, when it encodes a point of the curve.
std::optional<std::array<std::uint8_t, 32>> decode_update_key(std::string_view key_hex);

// Pure Ed25519 (RFC 8032) verification of `signature` over exactly `message`.
bool signature_valid(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                     std::span<const std::uint8_t> signature);

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    bool operator==(const Version&) const = default;
};

// One to three dot-separated decimal parts, anything from the first "-" or "+" ignored.
std::optional<Version> parse_version(std::string_view text);

// True when `candidate` is a valid version above `current` (also valid).
bool version_compare(std::string_view candidate, std::string_view current);


// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// True when `text` is exactly 64 hexadecimal digits.
bool is_sha256_text(std::string_view text);

}  // namespace zanur::update_check
