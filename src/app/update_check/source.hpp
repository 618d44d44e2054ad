// Where updates come from: the update host, the key that signs its manifests and the TLS
// roots its certificate must chain to. Release builds use the built-in defaults.
#pragma once

#include <string>
#include <string_view>

#include "net-client/tls_client.hpp"

namespace zanur::update_check {

// The update host of release builds (an authority: a host name, lower case).
inline constexpr std::string_view default_update_host = "updates.zanur-support.com";
// The public half of the key pair that signs the release manifests (Ed25519, 32 bytes in hex).
inline constexpr std::string_view default_update_key =
    "846ae138fbadf2d7fe7338669518044c534fca5b7d845fd44326dafd6c79424a";

// Where checks and installs go: the host every manifest and download address must name, the
// key the manifest must be signed with, and the TLS trust anchors. Tests point all three at
// their own server; the program uses the defaults.
struct UpdateSource {
    std::string host{default_update_host};
    std::string key_hex{default_update_key};
    net_client::TlsConfig tls;  // null: the system's roots
};

}  // namespace zanur::update_check
