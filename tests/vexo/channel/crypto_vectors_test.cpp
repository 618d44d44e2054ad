// The primitives under the secure channel against their published test vectors.
#include <gtest/gtest.h>

#include <string>

#include "vexo/channel/aead.hpp"
#include "vexo/channel/channel_fixture.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/channel/curve.hpp"

namespace zanur::vexo::channel {
namespace {

using test_fixture::Bytes;
using test_fixture::from_hex;
using test_fixture::key_from_hex;
using test_fixture::to_hex;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Sha256, KnownDigestsAndPartsConcatenate) {
    EXPECT_EQ(to_hex(sha256_parts({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const Bytes abc = text("abc");
    EXPECT_EQ(to_hex(sha256_parts({abc})), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Bytes a = text("a"), bc = text("bc"), none;
    EXPECT_EQ(sha256_parts({a, none, bc}), sha256_parts({abc}));
}

TEST(HmacSha256, Rfc4231Cases) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    const Case cases[] = {
        {Bytes(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_hex(hmac_sha256_parts(c.key, {c.data}).span()), c.mac);
        // Split at every position: the parts are one message.
        for (std::size_t cut = 0; cut <= c.data.size(); cut += 7) {
            const ByteView d(c.data);
            EXPECT_EQ(to_hex(hmac_sha256_parts(c.key, {d.first(cut), d.subspan(cut)}).span()), c.mac);
        }
    }
}

TEST(HkdfSha256, Rfc5869FirstBlock) {
    // Our derivation takes one 32-byte block: the first 32 bytes of the RFC's OKM.
    const Bytes ikm(22, 0x0b);
    EXPECT_EQ(to_hex(hkdf_sha256(ikm, from_hex("000102030405060708090a0b0c"),
                                         from_hex("f0f1f2f3f4f5f6f7f8f9"))
                         .span()),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
    // Test case 3: empty salt and info.
    EXPECT_EQ(to_hex(hkdf_sha256(ikm, {}, {}).span()),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(Pbkdf2HmacSha256, PublishedVectors) {
    struct Case {
        const char* password;
        const char* salt;
        std::uint32_t iterations;
        const char* key;  // first 32 bytes of the published output
    };
    const Case cases[] = {
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
        {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
        // RFC 7914, section 11.
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const auto& c : cases) {
        auto key = pbkdf2_hmac_sha256(bytes_of(c.password), bytes_of(c.salt), c.iterations);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(to_hex(key->span()), c.key) << c.password << " " << c.iterations;
    }
}

TEST(Pbkdf2HmacSha256, OneIterationIsOneHmacAndZeroIsRefused) {
    const Bytes salt = from_hex("00112233445566778899aabbccddeeff");
    auto key = pbkdf2_hmac_sha256(bytes_of("pw"), salt, 1);
    ASSERT_TRUE(key.ok());
    const Bytes block_index = {0, 0, 0, 1};
    EXPECT_TRUE(key->equals(hmac_sha256_parts(bytes_of("pw"), {salt, block_index})));
    // The empty secret is a legal input: an empty session code must not crash the host.
    EXPECT_TRUE(pbkdf2_hmac_sha256({}, salt, 3).ok());

    auto zero = pbkdf2_hmac_sha256(bytes_of("pw"), salt, 0);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(format(zero.error()), "protocole : itérations PBKDF2 nulles");
}

TEST(X25519, Rfc7748Vectors) {
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    };
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        auto shared = x25519_shared(key_from_hex(c.scalar), from_hex(c.u));
        ASSERT_TRUE(shared.ok());
        EXPECT_EQ(to_hex(shared->span()), c.out);
    }
    // Section 6.1: both sides of the exchange.
    const SecretKey alice = key_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const SecretKey bob = key_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const PublicKey alice_pub = x25519_public(alice), bob_pub = x25519_public(bob);
    EXPECT_EQ(to_hex(alice_pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(to_hex(x25519_shared(alice, bob_pub)->span()), shared);
    EXPECT_EQ(to_hex(x25519_shared(bob, alice_pub)->span()), shared);
}

TEST(X25519, SmallOrderPeerKeysAreRefused) {
    // Points of small order put the shared secret at zero whatever our scalar.
    const char* small_order[] = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
        "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    const SecretKey mine = key_from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    for (const char* point : small_order) {
        auto shared = x25519_shared(mine, from_hex(point));
        ASSERT_FALSE(shared.ok()) << point;
        EXPECT_EQ(shared.error(), VexoError::bad_ephemeral_key());
    }
    EXPECT_FALSE(x25519_shared(mine, Bytes(31, 9)).ok());
}

TEST(Ed25519, Rfc8032Vectors) {
    struct Case {
        const char* seed;
        const char* pub;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        const Ed25519Key key(key_from_hex(c.seed));
        EXPECT_EQ(to_hex(key.public_key()), c.pub);
        const Bytes message = from_hex(c.message);
        const Signature sig = key.sign(message);
        EXPECT_EQ(to_hex(sig), c.signature);
        EXPECT_TRUE(ed25519_verify(key.public_key(), message, sig));
        Signature bad = sig;
        bad[10] ^= 0x01;
        EXPECT_FALSE(ed25519_verify(key.public_key(), message, bad));
        Bytes other = message;
        other.push_back(0);
        EXPECT_FALSE(ed25519_verify(key.public_key(), other, sig));
    }
}

TEST(ChaCha20Poly1305, Rfc8439AeadVector) {
    const SecretKey key = key_from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    AeadNonce nonce{};
    const Bytes n = from_hex("070000004041424344454647");
    std::copy(n.begin(), n.end(), nonce.begin());
    const Bytes aad = from_hex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = text(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.");
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
        "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
        "86cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    auto sealed = aead_seal(key, nonce, aad, plaintext);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(to_hex(*sealed), expected);
    auto opened = aead_open(key, nonce, aad, *sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, plaintext);
    EXPECT_FALSE(aead_open(key, nonce, from_hex("50"), *sealed).ok());
}

}  // namespace
}  // namespace zanur::vexo::channel
