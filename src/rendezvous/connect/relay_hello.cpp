#include "rendezvous/connect/relay_hello.hpp"

#include "link/relay/frame.hpp"
#include "presence/ed25519.hpp"
#include "presence/relay_credentials.hpp"

namespace zanur::rendezvous::connect {

namespace {
constexpr std::uint8_t hello_kind = 1;
}

Result<std::vector<std::uint8_t>, link::relay::RelayError> relay_hello_frame(const std::string& token,
                                                                             const presence::Bytes32& seed) {
    const auto keys = presence::decode_relay_token(token);
    if (!keys) return err(link::relay::RelayError(link::relay::MalformedToken{}));
    const auto public_key = presence::ed25519::public_key(seed);
    if (!public_key || (*public_key != keys->first && *public_key != keys->second))
        return err(link::relay::RelayError(link::relay::NotAPeer{}));
    std::vector<std::uint8_t> payload(public_key->begin(), public_key->end());
    payload.insert(payload.end(), token.begin(), token.end());
    auto hello = link::relay::encode_frame(hello_kind, payload);
    if (!hello) return err(link::relay::RelayError(link::relay::MalformedToken{}));
    return std::move(*hello);
}

}  // namespace zanur::rendezvous::connect
