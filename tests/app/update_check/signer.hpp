// The signing side of the update tests: an Ed25519 key pair made by openssl in a temporary
// folder, manifests signed with `openssl pkeyutl -rawin` and wrapped in their envelope.
#pragma once

#include <string>
#include <string_view>

#include "rendezvous/double/temp_dir.hpp"

namespace zanur::update_test {

class Signer {
public:
    Signer();
    // The public key as 64 hexadecimal digits.
    const std::string& key_hex() const { return key_hex_; }
    // The 64-byte signature of `payload`, made by openssl.
    std::string sign(std::string_view payload) const;
    // {"payload":"<base64>","signature":"<base64>"} for `payload`.
    std::string envelope(std::string_view payload) const;
    const rendezvous::test::TempDir& dir() const { return dir_; }

private:
    rendezvous::test::TempDir dir_;
    std::string key_hex_;
};

std::string base64(std::string_view bytes);

// A manifest with the product "support" at `version`, its page, its Windows asset and its Linux
// build (the same version) on `host`.
std::string manifest_json(std::string_view host, std::string_view version, std::string_view sha256 = {},
                          unsigned long long size = 1);

}  // namespace zanur::update_test
