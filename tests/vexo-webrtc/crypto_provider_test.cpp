// The crypto provider against the published vectors: RFC 3711 B.2 (AES-CM), RFC 7714 16.1.1
// and 16.2.1 (AES-GCM), RFC 2202 (HMAC-SHA1), FIPS 180 (SHA-1, SHA-256), FIPS 197 (AES block).
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "vexo-webrtc/crypto_provider.hpp"
#include "vexo-webrtc/hex_support.hpp"

namespace zanur::webrtc {
namespace {

using test::hex;
using test::to_hex;

TEST(CryptoProvider, AesCmGivesTheKeystreamOfRfc3711AndUndoesItself) {
    const auto key = hex("2B7E151628AED2A6ABF7158809CF4F3C");
    const auto iv = hex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000");
    SrtpAesCmCipher cipher(std::span<const std::uint8_t, 16>(key.data(), 16));
    std::vector<std::uint8_t> zeros(48), out(50, 0xEE);
    ASSERT_TRUE(cipher.encrypt(std::span<const std::uint8_t, 16>(iv.data(), 16), zeros, out));
    EXPECT_EQ(to_hex(std::span(out).first(48)),
              "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0");
    EXPECT_EQ(out[48], 0xEE) << "nothing is written past the input's length";

    // The end of the RFC's 65,282-block segment (the counter carries into the next byte).
    std::vector<std::uint8_t> segment(65282 * 16), stream(segment.size());
    ASSERT_TRUE(cipher.encrypt(std::span<const std::uint8_t, 16>(iv.data(), 16), segment, stream));
    EXPECT_EQ(to_hex(std::span(stream).last(48)),
              "ec8cdf7398607cb0f2d21675ea9ea1e4362b7c3c6773516318a077d7fc5073ae6a2cc3787889374fbeb4c81b17ba6c44");

    const auto text = hex("48656c6c6f2c2053525450");
    std::vector<std::uint8_t> sealed(text.size()), opened(text.size());
    ASSERT_TRUE(cipher.encrypt(std::span<const std::uint8_t, 16>(iv.data(), 16), text, sealed));
    ASSERT_TRUE(cipher.decrypt(std::span<const std::uint8_t, 16>(iv.data(), 16), sealed, opened));
    EXPECT_EQ(opened, text);
    std::vector<std::uint8_t> short_out(3);
    EXPECT_FALSE(cipher.encrypt(std::span<const std::uint8_t, 16>(iv.data(), 16), text, short_out));
}

struct GcmVector {
    const char* key;
    const char* sealed_payload;  // ciphertext then tag, after the 12-byte header
    const char* name;
};

TEST(CryptoProvider, AesGcmSealsAndOpensTheRfc7714Packets) {
    // The packet "Gallia est omnis divisa in partes tres", SSRC 5501a0b2, sequence f17b; the IV
    // is (SSRC, ROC, SEQ) XOR the salt 517569642070726f2071756f.
    const auto header = hex("8040f17b8041f8d35501a0b2");
    const auto payload = hex("47616c6c696120657374206f6d6e697320646976"
                             "69736120696e20706172746573207472""6573");
    const auto iv = hex("51753c6580c2726f20718414");
    const GcmVector vectors[] = {
        {"000102030405060708090a0b0c0d0e0f",
         "f24de3a3fb34de6cacba861c9d7e4bcabe633bd50d294e6f42a5f47a51c7d19b36de3adf8833899d7f27beb16a9152cf765ee4390cce",
         "SrtpAesGcm128Cipher"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "32b1de78a822fe12ef9f78fa332e33aab18012389a58e2f3b50b2a0276ffae0f1ba63799b87b7aa3db36dfffd6b0f9bb7878d7a76c13",
         "SrtpAesGcm256Cipher"},
    };
    const std::span<const std::uint8_t, 12> nonce(iv.data(), 12);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        SrtpAesGcmCipher cipher(hex(v.key));
        EXPECT_EQ(cipher.debug_name(), v.name);
        std::vector<std::uint8_t> out(payload.size() + 16);
        auto sealed = cipher.encrypt(nonce, header, payload, out);
        ASSERT_TRUE(sealed.ok());
        EXPECT_EQ(*sealed, payload.size() + 16);
        EXPECT_EQ(to_hex(out), v.sealed_payload);

        // The additional data may come in parts: header split in two verifies like the whole.
        const std::vector<std::uint8_t> a(header.begin(), header.begin() + 5), b(header.begin() + 5, header.end());
        const ByteView parts[] = {a, b};
        std::vector<std::uint8_t> plain(payload.size());
        auto opened = cipher.decrypt(nonce, parts, out, plain);
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(*opened, payload.size());
        EXPECT_EQ(plain, payload);

        out.back() ^= 1;
        auto refused = cipher.decrypt(nonce, parts, out, plain);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "AES-GCM decrypt failed: Error");
    }
    SrtpAesGcmCipher cipher(hex(vectors[0].key));
    std::vector<std::uint8_t> out(payload.size() + 16);
    auto short_aad = cipher.encrypt(nonce, std::span(header).first(11), payload, out);
    ASSERT_FALSE(short_aad.ok());
    EXPECT_EQ(short_aad.error(), "AES-GCM encrypt failed: Error");
}

TEST(CryptoProvider, KeyDerivationBlocksAreTwoAesBlocks) {
    // FIPS 197 C.1 / C.3 give the block ciphers; the second block encrypts sixteen 0x10 bytes.
    std::vector<std::uint8_t> out(32);
    ASSERT_TRUE(srtp_kdf_block_aes128(hex("000102030405060708090a0b0c0d0e0f"),
                                      hex("00112233445566778899aabbccddeeff"), out));
    EXPECT_EQ(to_hex(std::span(out).first(16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
    ASSERT_TRUE(srtp_kdf_block_aes128(hex("000102030405060708090a0b0c0d0e0f"),
                                      std::vector<std::uint8_t>(16, 0x10), out));
    EXPECT_EQ(to_hex(std::span(out).first(16)), to_hex(std::span(out).last(16)))
        << "with the padding block as input both halves agree";

    ASSERT_TRUE(srtp_kdf_block_aes256(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"),
                                      hex("00112233445566778899aabbccddeeff"), out));
    EXPECT_EQ(to_hex(std::span(out).first(16)), "8ea2b7ca516745bfeafc49904b496089");

    ASSERT_TRUE(srtp_kdf_block_aes128(std::vector<std::uint8_t>(16), std::vector<std::uint8_t>(16), out));
    EXPECT_EQ(to_hex(std::span(out).first(16)), "66e94bd4ef8a2c3b884cfa59ca342b2e");

    EXPECT_FALSE(srtp_kdf_block_aes128(std::vector<std::uint8_t>(15), std::vector<std::uint8_t>(16), out));
    std::vector<std::uint8_t> small(31);
    EXPECT_FALSE(srtp_kdf_block_aes128(std::vector<std::uint8_t>(16), std::vector<std::uint8_t>(16), small));
    EXPECT_FALSE(srtp_kdf_block_aes256(std::vector<std::uint8_t>(16), std::vector<std::uint8_t>(16), out));
}

TEST(CryptoProvider, HmacSha1MatchesRfc2202) {
    struct Case { std::vector<std::uint8_t> key; std::string data; const char* mac; };
    const Case cases[] = {
        {std::vector<std::uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<std::uint8_t>(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<std::uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<std::uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        const ByteView whole(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size());
        const ByteView one[] = {whole};
        EXPECT_EQ(to_hex(hmac_sha1(c.key, one)), c.mac) << c.data;
        // The same bytes in two payloads give the same MAC.
        const ByteView two[] = {whole.first(3), whole.subspan(3)};
        EXPECT_EQ(to_hex(hmac_sha1(c.key, two)), c.mac) << c.data;
    }
}

TEST(CryptoProvider, HashesMatchFips180) {
    auto bytes = [](std::string_view s) { return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(to_hex(sha1(bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(to_hex(sha1(bytes(two_blocks))), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(to_hex(sha256(bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha256(bytes(two_blocks))), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(CryptoProvider, CertificateIsAPositiveSerialP256SelfSignedOne) {
    const auto cert = generate_certificate();
    ASSERT_TRUE(cert.has_value());
    const unsigned char* p = cert->certificate_der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert->certificate_der.size()));
    ASSERT_NE(x, nullptr);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "zanur-webrtc");
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    EXPECT_EQ(serial->type, V_ASN1_INTEGER) << "a positive serial";
    EXPECT_LE(serial->length, 16);
    EVP_PKEY* key = X509_get0_pubkey(x);
    char group[32] = {};
    size_t len = 0;
    EVP_PKEY_get_group_name(key, group, sizeof group, &len);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_verify(x, key), 1) << "signed with its own key";
    X509_free(x);

    p = cert->private_key_der.data();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(cert->private_key_der.size()));
    ASSERT_NE(p8, nullptr);
    PKCS8_PRIV_KEY_INFO_free(p8);

    EXPECT_NE(generate_certificate()->certificate_der, cert->certificate_der) << "a new one every time";
    EXPECT_EQ(certificate_fingerprint(cert->certificate_der).size(), 32 * 3 - 1);
}

}  // namespace
}  // namespace zanur::webrtc
