#include <gtest/gtest.h>

#include "common/bytes.hpp"
#include "vexo/channel/auth.hpp"
#include "vexo/channel/channel_fixture.hpp"
#include "vexo/messages/display_name.hpp"
#include "vexo/channel/labels.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::vexo::channel {
namespace {

using namespace test_fixture;

// The controller's proofs, written from their definitions.
SecretKey client_proof(ByteView key, const Digest& t) {
    return hmac_sha256_parts(key, {bytes_of(labels::client_proof), t});
}

SecretKey unattended_proof(ByteView key, const Digest& t, std::string_view ticket) {
    const Digest ticket_hash = sha256_parts({bytes_of(ticket)});
    return hmac_sha256_parts(key, {bytes_of(labels::unattended_client_proof), t, ticket_hash});
}

Bytes auth_body(std::string_view name, ByteView proof) {
    Bytes body = {static_cast<std::uint8_t>(name.size())};
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), proof.begin(), proof.end());
    return body;
}

Bytes unattended_body(std::string_view ticket, std::string_view name, ByteView proof) {
    Bytes body;
    big_endian::put_u16(body, static_cast<std::uint16_t>(ticket.size()));
    body.insert(body.end(), ticket.begin(), ticket.end());
    body.push_back(static_cast<std::uint8_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    body.insert(body.end(), proof.begin(), proof.end());
    return body;
}

TEST(PasswordVerifier, DefaultsToTheProtocolCountAndStretchesWithTheSalt) {
    SequenceRandom random(0x30);
    auto v = make_verifier(bytes_of("hunter2"), random);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->iterations, 120'000u);
    EXPECT_EQ(v->salt[0], 0x30);
    EXPECT_EQ(v->salt[15], 0x3F);
    EXPECT_TRUE(v->key.equals(*pbkdf2_hmac_sha256(bytes_of("hunter2"), v->salt, 120'000)));

    auto one = make_verifier(bytes_of("hunter2"), random, 1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->iterations, 1u);
    const Bytes block = {0, 0, 0, 1};
    EXPECT_TRUE(one->key.equals(hmac_sha256_parts(bytes_of("hunter2"), {one->salt, block})));

    auto zero = make_verifier(bytes_of("hunter2"), random, 0);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error(), VexoError::protocol("itérations PBKDF2 nulles"));

    SequenceRandom failing(0, 0);
    auto none = make_verifier(bytes_of("hunter2"), failing);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), VexoError::random_unavailable());
}

TEST(CheckAuth, RightProofIsAcceptedWithTheServerProof) {
    Session s = run_handshake();
    const SecretKey proof = client_proof(s.host.verifier->key, s.controller.transcript);
    auto outcome = check_auth(s.host, auth_body("  Alice\t", proof));
    ASSERT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome->accepted);
    EXPECT_EQ(outcome->display_name, "Alice");
    ASSERT_TRUE(outcome->server_proof.has_value());
    const SecretKey expected =
        hmac_sha256_parts(s.host.verifier->key, {bytes_of(labels::server_proof), s.controller.transcript, proof});
    EXPECT_TRUE(outcome->server_proof->equals(expected));

    // Empty name, 33-byte body.
    auto unnamed = check_auth(s.host, auth_body("", proof));
    ASSERT_TRUE(unnamed.ok());
    EXPECT_TRUE(unnamed->accepted);
    EXPECT_EQ(unnamed->display_name, "");
}

TEST(CheckAuth, WrongProofsAreRefusedWithoutServerProof) {
    Session s = run_handshake();
    const SecretKey right = client_proof(s.host.verifier->key, s.controller.transcript);
    SecretKey last_byte = right;
    last_byte[31] ^= 1;
    SecretKey first_byte = right;
    first_byte[0] ^= 0x80;
    const SecretKey wrong_password = client_proof(test_verifier("other", 2)->key, s.controller.transcript);
    const SecretKey unattended_label = unattended_proof(s.host.verifier->key, s.controller.transcript, "T");
    for (const SecretKey* proof : std::initializer_list<const SecretKey*>{&last_byte, &first_byte, &wrong_password,
                                                                          &unattended_label}) {
        auto outcome = check_auth(s.host, auth_body("bob", *proof));
        ASSERT_TRUE(outcome.ok());
        EXPECT_FALSE(outcome->accepted);
        EXPECT_FALSE(outcome->server_proof.has_value());
        EXPECT_EQ(outcome->display_name, "bob");
    }
    // A proof over another handshake's transcript does not carry over.
    Session other = run_handshake(s.host.verifier);
    other.host.transcript[0] ^= 1;
    EXPECT_FALSE(check_auth(other.host, auth_body("", right))->accepted);
}

TEST(CheckAuth, MalformedBodiesAndMissingKeys) {
    Session s = run_handshake();
    const Bytes proof(32, 1);
    Bytes name65 = auth_body(std::string(65, 'a'), proof);
    Bytes five_short = auth_body("abcde", proof);
    five_short.pop_back();
    Bytes extra = auth_body("", proof);
    extra.push_back(0);
    struct Case {
        Bytes body;
        const char* text;
    };
    const Case cases[] = {
        {{}, "protocole : auth vide"},
        {name65, "protocole : auth mal formé"},
        {five_short, "protocole : auth mal formé"},
        {extra, "protocole : auth mal formé"},
        {Bytes(32, 0), "protocole : auth mal formé"},
        {Bytes{65}, "protocole : auth mal formé"},
    };
    for (const auto& c : cases) {
        auto r = check_auth(s.host, c.body);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(format(r.error()), c.text);
    }
    // 64 bytes of name is still allowed.
    EXPECT_TRUE(check_auth(s.host, auth_body(std::string(64, 'a'), proof)).ok());

    // Format first, then the state: a fresh state refuses a well-formed body only.
    HandshakeState fresh = fresh_state();
    EXPECT_EQ(check_auth(fresh, Bytes{}).error(), VexoError::protocol("auth vide"));
    auto r = check_auth(fresh, auth_body("x", proof));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(format(r.error()), "état de poignée de main invalide");
}

TEST(DisplayName, CleaningTable) {
    struct Case {
        Bytes in;
        std::string out;
    };
    const Case cases[] = {
        {Bytes{' ', '\t', 'a', 'b', 'c', 0x7F, '\n'}, "abc"},
        {Bytes{' ', 0x01, '\r', ' ', 0x1F}, ""},
        {Bytes{0xFF, 0xFE}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {Bytes{'a', 0x07, 'b'}, "ab"},                           // inner controls are removed too
        {Bytes{0xE2, 0x80, 0x83, 'Z', 0xEF, 0xBB, 0xBF}, "Z"},     // em space and BOM trimmed
        {Bytes{0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},  // été kept
        {Bytes{0xE2, 0x82, 'x'}, "\xEF\xBF\xBDx"},                 // truncated sequence is one U+FFFD
        {Bytes{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte replaced
        {Bytes{0xC2, 0x85, 'q'}, "q"},                             // U+0085 is white space
    };
    for (const auto& c : cases) EXPECT_EQ(messages::clean_display_name(c.in), c.out);
}

TEST(UnattendedAuth, DecodesTicketNameAndProof) {
    const Bytes proof(32, 0x5C);
    auto auth = decode_unattended_auth(unattended_body("tk-123", " Tech ", proof));
    ASSERT_TRUE(auth.ok());
    EXPECT_EQ(auth->ticket, "tk-123");
    EXPECT_EQ(auth->display_name, "Tech");
    EXPECT_TRUE(auth->client_proof.equals(proof));

    EXPECT_TRUE(decode_unattended_auth(unattended_body(std::string(1024, 'x'), "", proof)).ok());
    EXPECT_TRUE(decode_unattended_auth(unattended_body("~!", std::string(64, 'n'), proof)).ok());
}

TEST(UnattendedAuth, MalformedBodies) {
    const Bytes proof(32, 1);
    Bytes long_ticket = unattended_body(std::string(1025, 'x'), "", proof);
    Bytes zero_ticket = {0, 0, 0};
    Bytes truncated_after_ticket = {0, 2, 'a', 'b'};
    Bytes one_too_many = unattended_body("abc", "n", proof);
    one_too_many.push_back(0);
    Bytes one_too_few = unattended_body("abc", "n", proof);
    one_too_few.pop_back();
    struct Case {
        Bytes body;
        const char* text;
    };
    const Case cases[] = {
        {{}, "unattended_auth court"},
        {{0}, "unattended_auth court"},
        {long_ticket, "longueur de ticket hors bornes"},
        {zero_ticket, "longueur de ticket hors bornes"},
        {{0, 5}, "unattended_auth tronqué"},
        {truncated_after_ticket, "unattended_auth tronqué"},
        {one_too_many, "unattended_auth mal formé"},
        {one_too_few, "unattended_auth mal formé"},
        {unattended_body("abc", std::string(65, 'n'), proof), "unattended_auth mal formé"},
        {unattended_body("a b", "", proof), "ticket non surveillé invalide"},
        {unattended_body("ab\x7F", "", proof), "ticket non surveillé invalide"},
        {unattended_body("\xC3\xA9", "", proof), "ticket non surveillé invalide"},
        {unattended_body("\xFF", "", proof), "ticket non ASCII"},
        {unattended_body("a\xC3", "", proof), "ticket non ASCII"},
    };
    for (const auto& c : cases) {
        auto r = decode_unattended_auth(c.body);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), VexoError::protocol(c.text));
    }
}

TEST(UnattendedAuth, ProofBindsKeyTranscriptAndTicket) {
    Session s = run_handshake();
    const SecretKey& key = s.host.verifier->key;
    const Digest& t = s.controller.transcript;
    const SecretKey proof = unattended_proof(key, t, "ticket-1");
    EXPECT_TRUE(verify_unattended_proof(key, t, "ticket-1", proof));
    EXPECT_FALSE(verify_unattended_proof(key, t, "ticket-2", proof));
    EXPECT_FALSE(verify_unattended_proof(test_verifier("x")->key, t, "ticket-1", proof));
    EXPECT_FALSE(verify_unattended_proof(key, t, "ticket-1", ByteView(proof).first(31)));
    // The password proof is not an unattended proof.
    EXPECT_FALSE(verify_unattended_proof(key, t, "ticket-1", client_proof(key, t)));

    auto accepted = check_unattended_auth(
        s.host, *parse_unattended_auth(unattended_body("ticket-1", "Tech", proof)));
    ASSERT_TRUE(accepted.ok());
    EXPECT_TRUE(accepted->accepted);
    EXPECT_EQ(accepted->display_name, "Tech");
    const SecretKey expected =
        hmac_sha256_parts(key, {bytes_of(labels::unattended_server_proof), t, proof});
    EXPECT_TRUE(accepted->server_proof->equals(expected));

    auto refused = check_unattended_auth(
        s.host, *parse_unattended_auth(unattended_body("ticket-2", "Tech", proof)));
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(refused->accepted);
    EXPECT_FALSE(refused->server_proof.has_value());

    HandshakeState fresh = fresh_state();
    auto early = check_unattended_auth(fresh, *parse_unattended_auth(unattended_body("t", "", proof)));
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), VexoError::bad_handshake_state());
}

}  // namespace
}  // namespace zanur::vexo::channel
