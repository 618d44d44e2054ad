// The first frame a peer sends a relay, over UDP or through the TLS tunnel: this device's public
// key followed by the grant's token, once the token is known to name this device as one of the
// two peers it pairs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "link/relay/relay_error.hpp"
#include "presence/messages.hpp"

namespace zanur::rendezvous::connect {

Result<std::vector<std::uint8_t>, link::relay::RelayError> relay_hello_frame(const std::string& token,
                                                                             const presence::Bytes32& seed);

}  // namespace zanur::rendezvous::connect
