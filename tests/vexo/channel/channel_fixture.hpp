// Test fixtures for the secure channel: fixed identities and verifiers, random sources that
// replay bytes or fail, and a controller mirror that checks a ServerHello and derives the
// controller's channel keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/channel/records.hpp"

namespace zanur::vexo::channel::test_fixture {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(std::string_view hex);
std::string to_hex(ByteView bytes);
SecretKey key_from_hex(std::string_view hex);
SecretKey filled_key(std::uint8_t value);

// Hands out bytes counting up from a start value; fails after `fail_after` draws.
class SequenceRandom final : public RandomSource {
public:
    explicit SequenceRandom(std::uint8_t start = 1, int fail_after = -1) : next_(start), fail_after_(fail_after) {}
    bool fill(std::span<std::uint8_t> out) override;
    int draws = 0;

private:
    std::uint8_t next_;
    int fail_after_;
};

std::shared_ptr<const HostIdentity> test_identity(std::uint8_t seed_byte = 7);
// A verifier with a cheap iteration count so that tests stay fast.
std::shared_ptr<const PasswordVerifier> test_verifier(std::string_view password, std::uint32_t iterations = 2);

HandshakeState fresh_state(std::shared_ptr<const PasswordVerifier> verifier = test_verifier("secret"));

// The controller side, written from the wire layout: its hello, the check of the host's
// signature (BadHostSignature) and its mirror of the channel keys.
struct MirrorController {
    SecretKey ephemeral;
    Nonce nonce{};
    Bytes client_hello;

    explicit MirrorController(std::uint8_t seed_byte);

    struct Finished {
        ChannelKeys keys;  // sends with the controller-to-host key
        Digest transcript;
        PublicKey host_identity;
    };
    Result<Finished, VexoError> finish(ByteView server_hello) const;
};

// A handshake run to completion: the host's state and the controller mirror's keys.
struct Session {
    HandshakeState host;
    MirrorController::Finished controller;
};
Session run_handshake(std::shared_ptr<const PasswordVerifier> verifier = test_verifier("secret"));

}  // namespace zanur::vexo::channel::test_fixture
