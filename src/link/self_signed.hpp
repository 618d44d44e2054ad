// A fresh ECDSA P-256 key pair and a self-signed certificate for it, made with OpenSSL (which
// the program holds loaded anyway) so that the QUIC server's certificate exists, and can be
// announced, before the TLS library of the QUIC handshakes is needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace zanur::link {

struct SelfSigned {
    std::vector<std::uint8_t> certificate_der;
    std::vector<std::uint8_t> private_key_der;  // PKCS #8, unencrypted
};

// A certificate for `name` (its common name and its one DNS name), valid from an hour ago for
// ten years, with a random positive serial number, signed with SHA-256.
Result<SelfSigned, std::string> make_self_signed(std::string_view name);

}  // namespace zanur::link
