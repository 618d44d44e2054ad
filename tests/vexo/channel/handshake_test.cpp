#include <gtest/gtest.h>

#include <regex>

#include "vexo/channel/channel_fixture.hpp"
#include "vexo/channel/curve.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/channel/labels.hpp"

namespace zanur::vexo::channel {
namespace {

using namespace test_fixture;

Nonce nonce_of(std::uint8_t v) {
    Nonce n{};
    n.fill(v);
    return n;
}

Result<Bytes, VexoError> build(HandshakeState& state, ByteView hello, std::uint8_t eph = 0x33,
                               std::uint8_t server_nonce = 0x44) {
    auto r = build_server_hello(state, hello, filled_key(eph), nonce_of(server_nonce));
    if (!r) return err(r.error());
    return *r;
}

TEST(ServerHello, MalformedClientHellosAreRefusedBeforeTheVersion) {
    const MirrorController controller(5);
    struct Case {
        Bytes hello;
        std::string text;
    };
    Bytes short_v2(controller.client_hello.begin(), controller.client_hello.end() - 1);
    short_v2[0] = 2;
    Bytes long_v2 = controller.client_hello;
    long_v2.push_back(0);
    long_v2[0] = 2;
    Bytes v2 = controller.client_hello;
    v2[0] = 2;
    Bytes v0 = controller.client_hello;
    v0[0] = 0;
    const Case cases[] = {
        {{}, "protocole : clientHello mal formé"},
        {short_v2, "protocole : clientHello mal formé"},
        {long_v2, "protocole : clientHello mal formé"},
        {v2, "version non supportée (2)"},
        {v0, "version non supportée (0)"},
    };
    for (const auto& c : cases) {
        HandshakeState state = fresh_state();
        auto r = build(state, c.hello);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(format(r.error()), c.text);
        EXPECT_FALSE(state.keys_ready);
        EXPECT_FALSE(state.client_nonce_present);
    }
}

TEST(ServerHello, LayoutSignatureAndTranscript) {
    const MirrorController controller(5);
    auto verifier = std::make_shared<PasswordVerifier>(*test_verifier("pw"));
    verifier->iterations = 120'000;
    HandshakeState state = fresh_state(verifier);
    auto hello = build(state, controller.client_hello);
    ASSERT_TRUE(hello.ok());
    const Bytes& sh = *hello;
    ASSERT_EQ(sh.size(), server_hello_size);
    EXPECT_EQ(sh[0], 1);
    const PublicKey ephemeral = x25519_public(filled_key(0x33));
    EXPECT_EQ(Bytes(sh.begin() + 1, sh.begin() + 33), Bytes(ephemeral.begin(), ephemeral.end()));
    EXPECT_EQ(Bytes(sh.begin() + 33, sh.begin() + 65), Bytes(32, 0x44));
    EXPECT_EQ(Bytes(sh.begin() + 65, sh.begin() + 81), Bytes(verifier->salt.begin(), verifier->salt.end()));
    EXPECT_EQ(to_hex(ByteView(sh).subspan(81, 4)), "0001d4c0");
    EXPECT_EQ(Bytes(sh.begin() + 85, sh.begin() + 117),
              Bytes(state.identity->public_key.begin(), state.identity->public_key.end()));

    // The signature covers the 19-byte label and SHA-256(ClientHello ‖ hello), under bytes 85..116.
    const Digest hs = sha256_parts({controller.client_hello, ByteView(sh).first(117)});
    Bytes message(labels::hello_signature.begin(), labels::hello_signature.end());
    message.insert(message.end(), hs.begin(), hs.end());
    EXPECT_EQ(message.size(), 51u);
    EXPECT_TRUE(ed25519_verify(ByteView(sh).subspan(85, 32), message, ByteView(sh).subspan(117, 64)));

    EXPECT_TRUE(state.keys_ready);
    EXPECT_EQ(state.transcript, sha256_parts({controller.client_hello, sh}));
    EXPECT_TRUE(state.client_nonce_present);
    EXPECT_EQ(state.client_nonce, controller.nonce);
}

TEST(ServerHello, ControllerDerivesTheSameKeysAndTheyDependOnBothNonces) {
    const MirrorController controller(5);
    HandshakeState state = fresh_state();
    auto hello = build(state, controller.client_hello);
    ASSERT_TRUE(hello.ok());
    auto finished = controller.finish(*hello);
    ASSERT_TRUE(finished.ok());
    EXPECT_TRUE(finished->keys.send_key.equals(state.controller_to_host_key));
    EXPECT_TRUE(finished->keys.receive_key.equals(state.host_to_controller_key));
    EXPECT_FALSE(state.controller_to_host_key.equals(state.host_to_controller_key));
    EXPECT_EQ(finished->transcript, state.transcript);

    // Deterministic for fixed inputs (Ed25519 signs deterministically).
    HandshakeState again = fresh_state(state.verifier);
    EXPECT_EQ(*build(again, controller.client_hello), *hello);
    EXPECT_TRUE(again.controller_to_host_key.equals(state.controller_to_host_key));

    HandshakeState other_server_nonce = fresh_state(state.verifier);
    ASSERT_TRUE(build(other_server_nonce, controller.client_hello, 0x33, 0x45).ok());
    EXPECT_FALSE(other_server_nonce.controller_to_host_key.equals(state.controller_to_host_key));
    EXPECT_FALSE(other_server_nonce.host_to_controller_key.equals(state.host_to_controller_key));

    Bytes other_client = controller.client_hello;
    other_client[64] ^= 1;
    HandshakeState other_client_nonce = fresh_state(state.verifier);
    ASSERT_TRUE(build(other_client_nonce, other_client).ok());
    EXPECT_FALSE(other_client_nonce.controller_to_host_key.equals(state.controller_to_host_key));
}

TEST(ServerHello, ControllerRejectsAForgedOrSwappedSignature) {
    const MirrorController controller(5);
    HandshakeState state = fresh_state();
    auto hello = build(state, controller.client_hello);
    ASSERT_TRUE(hello.ok());

    Bytes forged = *hello;
    forged[150] ^= 0x20;
    EXPECT_EQ(controller.finish(forged).error(), VexoError::bad_host_signature());

    // A man in the middle who swaps the ephemeral key must re-sign, which he cannot.
    Bytes swapped = *hello;
    const PublicKey his = x25519_public(filled_key(0x99));
    std::copy(his.begin(), his.end(), swapped.begin() + 1);
    EXPECT_EQ(format(controller.finish(swapped).error()), "signature de l'hôte invalide");

    // Signed by another identity than the one announced.
    HandshakeState impostor = fresh_state();
    impostor.identity = test_identity(8);
    Bytes other = *build(impostor, controller.client_hello);
    std::copy(state.identity->public_key.begin(), state.identity->public_key.end(), other.begin() + 85);
    EXPECT_EQ(controller.finish(other).error(), VexoError::bad_host_signature());
}

TEST(ServerHello, SmallOrderControllerKeyLeavesNoKeys) {
    Bytes hello(65, 0);
    hello[0] = 1;
    hello[40] = 0xAB;  // the client nonce
    HandshakeState state = fresh_state();
    auto r = build(state, hello);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(format(r.error()), "clé éphémère invalide");
    EXPECT_FALSE(state.keys_ready);
    EXPECT_TRUE(state.client_nonce_present);
    EXPECT_EQ(state.client_nonce[7], 0xAB);

    // On a state that already holds keys, the failure keeps them as they were.
    const MirrorController controller(5);
    ASSERT_TRUE(build(state, controller.client_hello).ok());
    const SecretKey before = state.controller_to_host_key;
    ASSERT_FALSE(build(state, hello).ok());
    EXPECT_TRUE(state.keys_ready);
    EXPECT_TRUE(state.controller_to_host_key.equals(before));
}

TEST(ServerHello, SecondHelloReplacesTheKeys) {
    HandshakeState state = fresh_state();
    const MirrorController first(5), second(6);
    ASSERT_TRUE(build(state, first.client_hello).ok());
    const SecretKey old_key = state.controller_to_host_key;
    auto hello = build(state, second.client_hello);
    ASSERT_TRUE(hello.ok());
    EXPECT_FALSE(state.controller_to_host_key.equals(old_key));
    EXPECT_TRUE(second.finish(*hello)->keys.send_key.equals(state.controller_to_host_key));
}

TEST(AcceptClientHello, DrawsSecretThenNonceAndFailsCleanlyWithoutRandomness) {
    const MirrorController controller(5);
    HandshakeState state = fresh_state();
    SequenceRandom random(0x01);
    auto hello = accept_client_hello(state, controller.client_hello, random);
    ASSERT_TRUE(hello.ok());
    EXPECT_EQ(random.draws, 2);
    // The first 32 bytes drawn are the ephemeral secret, the next 32 the server nonce.
    SecretKey expected_secret;
    for (std::size_t i = 0; i < 32; ++i) expected_secret[i] = static_cast<std::uint8_t>(1 + i);
    const PublicKey expected_pub = x25519_public(expected_secret);
    EXPECT_EQ(Bytes(hello->begin() + 1, hello->begin() + 33), Bytes(expected_pub.begin(), expected_pub.end()));
    EXPECT_EQ((*hello)[33], 33);

    for (int fail_after : {0, 1}) {
        HandshakeState s = fresh_state();
        SequenceRandom failing(1, fail_after);
        auto r = accept_client_hello(s, controller.client_hello, failing);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(format(r.error()), "aléa système indisponible");
        EXPECT_FALSE(s.keys_ready);
        EXPECT_FALSE(s.client_nonce_present);
    }
}

TEST(HostBinding, DeviceKeySignsLabelDeviceIdAndIdentity) {
    DeviceId device_id{};
    for (std::size_t i = 0; i < device_id.size(); ++i) device_id[i] = static_cast<std::uint8_t>(0xD0 + i);
    const DeviceSigner signer = new_device_signer(device_id, filled_key(0x5A));
    const auto host = test_identity();
    const auto proof = sign_host_binding(signer, host->public_key);
    EXPECT_EQ(proof[0], 1);
    Bytes message(labels::host_binding.begin(), labels::host_binding.end());
    message.insert(message.end(), device_id.begin(), device_id.end());
    message.insert(message.end(), host->public_key.begin(), host->public_key.end());
    ASSERT_EQ(message.size(), 71u);
    EXPECT_TRUE(ed25519_verify(signer.signing_key.public_key(), message, ByteView(proof).subspan(1)));
    // It binds this identity only.
    const auto other = test_identity(9);
    message.resize(39);
    message.insert(message.end(), other->public_key.begin(), other->public_key.end());
    EXPECT_FALSE(ed25519_verify(signer.signing_key.public_key(), message, ByteView(proof).subspan(1)));
}

TEST(HostIdentity, SeedRoundTripAndFingerprint) {
    SequenceRandom random(0x10);
    auto generated = generate_host_identity(random);
    ASSERT_TRUE(generated.ok());
    // The stored seed gives back the same identity.
    const HostIdentity reloaded = host_identity_from_seed(generated->signing_key.seed());
    EXPECT_EQ(reloaded.public_key, generated->public_key);
    EXPECT_EQ(reloaded.fingerprint, generated->fingerprint);
    EXPECT_TRUE(std::regex_match(reloaded.fingerprint, std::regex("([0-9a-f]{4} ){7}[0-9a-f]{4}")));

    // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
    EXPECT_EQ(fingerprint(bytes_of("abc")), "ba78 16bf 8f01 cfea 4141 40de 5dae 2223");

    SequenceRandom failing(0, 0);
    auto failed = generate_host_identity(failing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), VexoError::random_unavailable());
}

}  // namespace
}  // namespace zanur::vexo::channel
