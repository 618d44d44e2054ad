#include "vexo/channel/channel_fixture.hpp"

#include <stdexcept>

#include "vexo/channel/curve.hpp"
#include "vexo/channel/labels.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::channel::test_fixture {

Bytes from_hex(std::string_view hex) {
    Bytes out;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("hex");
    };
    std::string clean;
    for (char c : hex) {
        if (c != ' ' && c != '\n' && c != ':') clean.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < clean.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(clean[i]) << 4 | nibble(clean[i + 1])));
    }
    return out;
}

std::string to_hex(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

SecretKey key_from_hex(std::string_view hex) {
    const Bytes b = from_hex(hex);
    if (b.size() != 32) throw std::invalid_argument("key size");
    return SecretKey(std::span<const std::uint8_t, 32>(b.data(), 32));
}

SecretKey filled_key(std::uint8_t value) {
    SecretKey k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = value;
    return k;
}

bool SequenceRandom::fill(std::span<std::uint8_t> out) {
    if (fail_after_ >= 0 && draws >= fail_after_) return false;
    ++draws;
    for (auto& b : out) b = next_++;
    return true;
}

std::shared_ptr<const HostIdentity> test_identity(std::uint8_t seed_byte) {
    return std::make_shared<const HostIdentity>(channel::host_identity_from_seed(filled_key(seed_byte)));
}

std::shared_ptr<const PasswordVerifier> test_verifier(std::string_view password, std::uint32_t iterations) {
    SequenceRandom random(0x40);
    auto v = channel::make_verifier(bytes_of(password), random, iterations);
    if (!v) throw std::runtime_error("verifier");
    return std::make_shared<const PasswordVerifier>(*v);
}

HandshakeState fresh_state(std::shared_ptr<const PasswordVerifier> verifier) {
    HandshakeState state;
    state.identity = test_identity();
    state.verifier = std::move(verifier);
    return state;
}

MirrorController::MirrorController(std::uint8_t seed_byte) : ephemeral(filled_key(seed_byte)) {
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(seed_byte + i);
    const PublicKey pub = channel::x25519_public(ephemeral);
    client_hello.push_back(1);
    client_hello.insert(client_hello.end(), pub.begin(), pub.end());
    client_hello.insert(client_hello.end(), nonce.begin(), nonce.end());
}

Result<MirrorController::Finished, VexoError> MirrorController::finish(ByteView server_hello) const {
    if (server_hello.size() != 181) return err(VexoError::protocol("serverHello mal formé"));
    if (server_hello[0] != 1) return err(VexoError::unsupported_version(server_hello[0]));
    const ByteView hello = server_hello.first(117);
    const ByteView identity = server_hello.subspan(85, 32);
    const Digest hs = channel::sha256_parts({client_hello, hello});
    Bytes signed_message(channel::labels::hello_signature.begin(), channel::labels::hello_signature.end());
    signed_message.insert(signed_message.end(), hs.begin(), hs.end());
    if (!channel::ed25519_verify(identity, signed_message, server_hello.subspan(117, 64))) {
        return err(VexoError::bad_host_signature());
    }
    Finished out;
    out.transcript = channel::sha256_parts({client_hello, server_hello});
    std::copy(identity.begin(), identity.end(), out.host_identity.begin());
    auto shared = channel::x25519_shared(ephemeral, server_hello.subspan(1, 32));
    if (!shared) return err(shared.error());
    out.keys.send_key = channel::hkdf_sha256(*shared, out.transcript, bytes_of(channel::labels::key_controller_to_host));
    out.keys.receive_key = channel::hkdf_sha256(*shared, out.transcript, bytes_of(channel::labels::key_host_to_controller));
    return out;
}

Session run_handshake(std::shared_ptr<const PasswordVerifier> verifier) {
    Session s{fresh_state(std::move(verifier)), {}};
    MirrorController controller(0x21);
    SequenceRandom random(0x90);
    auto hello = channel::accept_client_hello(s.host, controller.client_hello, random);
    if (!hello) throw std::runtime_error("handshake");
    auto finished = controller.finish(*hello);
    if (!finished) throw std::runtime_error("controller");
    s.controller = *finished;
    return s;
}

}  // namespace zanur::vexo::channel::test_fixture
