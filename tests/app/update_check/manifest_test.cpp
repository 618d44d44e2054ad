// The signed manifest: the signature scheme on RFC 8032's vectors, the verification table on
// manifests signed by openssl, the address rule and the version order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/update_check/manifest.hpp"
#include "app/update_check/source.hpp"
#include "app/update_check/signer.hpp"

namespace zanur::update_check {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

struct Rfc8032Vector {
    const char* key;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Rfc8032Vector rfc_vectors[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(UpdateSignature, Rfc8032VectorsVerifyAndAnyChangeFails) {
    for (const auto& v : rfc_vectors) {
        const auto key = decode_update_key(v.key);
        ASSERT_TRUE(key) << v.key;
        const auto message = from_hex(v.message);
        auto signature = from_hex(v.signature);
        EXPECT_TRUE(signature_valid(*key, message, signature)) << v.key;
        auto changed_message = message;
        changed_message.push_back(0);
        EXPECT_FALSE(signature_valid(*key, changed_message, signature));
        signature[0] ^= 1;
        EXPECT_FALSE(signature_valid(*key, message, signature));
    }
}

TEST(UpdateSignature, ScalarNotBelowTheGroupOrderIsRefused) {
    const auto key = decode_update_key(rfc_vectors[0].key);
    auto signature = from_hex(rfc_vectors[0].signature);
    // S + L (little-endian) is the same residue but not below the order.
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(signature_valid(*key, {}, signature));
}

TEST(UpdateSignature, KeyMustBeHexOfACurvePoint) {
    EXPECT_TRUE(decode_update_key(std::string("01") + std::string(62, '0')));       // the neutral point
    EXPECT_TRUE(decode_update_key("D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A"));
    EXPECT_FALSE(decode_update_key(std::string("02") + std::string(62, '0')));      // y = 2: no x
    EXPECT_FALSE(decode_update_key(std::string("01") + std::string(60, '0') + "80"));  // x = 0 but odd
    EXPECT_FALSE(decode_update_key(std::string(62, 'f') + "7f"));                   // y above p
    EXPECT_FALSE(decode_update_key(std::string(62, '0')));                          // short
    EXPECT_FALSE(decode_update_key(std::string("0g") + std::string(62, '0')));
    EXPECT_FALSE(decode_update_key(default_update_key.substr(2)));
    EXPECT_TRUE(decode_update_key(default_update_key));
}

class ManifestTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer = new update_test::Signer(); }
    static void TearDownTestSuite() {
        delete signer;
        signer = nullptr;
    }
    static Result<Manifest, ManifestError> verify(std::string_view body) {
        return manifest_verify(body, signer->key_hex(), host);
    }
    static std::string failure(std::string_view body) {
        auto r = verify(body);
        return r ? std::string("accepted") : display_text(r.error());
    }
    static std::string signed_manifest(std::string_view json) { return signer->envelope(json); }

    static constexpr std::string_view host = "updates.test.example";
    static update_test::Signer* signer;
};
update_test::Signer* ManifestTable::signer = nullptr;

TEST_F(ManifestTable, GoodManifestIsReadWhole) {
    const std::string sha(64, 'B');
    auto m = verify(signed_manifest(update_test::manifest_json(host, "1.0.42-beta", sha, 1234)));
    ASSERT_TRUE(m) << display_text(m.error());
    EXPECT_EQ(m->schema, 1u);
    EXPECT_EQ(m->published, "2026-12-01");
    const Product& p = m->products.at("support");
    EXPECT_EQ(p.version, "1.0.42-beta");
    EXPECT_EQ(p.build, 7u);
    EXPECT_EQ(p.page, "https://updates.test.example/release");
    ASSERT_TRUE(p.windows);
    EXPECT_EQ(*p.windows, (Asset{"https://updates.test.example/files/ZanurSupport.exe", sha, 1234}));
}

TEST_F(ManifestTable, RejectionsInTheirOrder) {
    const std::string good = update_test::manifest_json(host, "1.0.42");
    const std::string good_b64 = update_test::base64(good);
    const std::string sig = signer->sign(good);
    const std::string sig_b64 = update_test::base64(sig);
    std::string respaced = good;
    respaced.insert(1, " ");
    std::string broken_b64 = good_b64;
    broken_b64.insert(8, "\n");
    const auto env = [](const std::string& payload, const std::string& signature) {
        return "{\"payload\":\"" + payload + "\",\"signature\":\"" + signature + "\"}";
    };
    const std::string escaped_b64 = good_b64.substr(0, 8) + "\\n" + good_b64.substr(8);
    struct Case {
        const char* name;
        std::string body;
        std::string expected_prefix;
    } cases[] = {
        {"re-spaced payload", env(update_test::base64(respaced), sig_b64), "signature du manifeste invalide"},
        {"line break in payload Base64", env(escaped_b64, sig_b64), "manifeste illisible : base64 : "},
        {"payload not Base64", env("@@@@", sig_b64), "manifeste illisible : base64 : "},
        {"signature not Base64", env(good_b64, "%%%%"), "signature du manifeste invalide"},
        {"short signature", env(good_b64, update_test::base64(sig.substr(0, 63))), "signature du manifeste invalide"},
        {"long signature", env(good_b64, update_test::base64(sig + "x")), "signature du manifeste invalide"},
        {"envelope not JSON", "{\"payload\":", "manifeste illisible : "},
        {"text after the envelope", env(good_b64, sig_b64) + " x", "manifeste illisible : "},
        {"envelope without signature", "{\"payload\":\"" + good_b64 + "\"}", "manifeste illisible : "},
        {"envelope key twice", "{\"payload\":\"" + good_b64 + "\",\"payload\":\"" + good_b64 + "\",\"signature\":\"" +
                                   sig_b64 + "\"}",
         "manifeste illisible : "},
        {"broken envelope before bad signature", "[1]", "manifeste illisible : "},
    };
    for (const auto& c : cases) {
        const std::string got = failure(c.body);
        EXPECT_EQ(got.substr(0, c.expected_prefix.size()), c.expected_prefix) << c.name << ": " << got;
    }
    EXPECT_EQ(failure(env(good_b64, sig_b64)), "accepted");
}

TEST_F(ManifestTable, ContentRulesOnSignedManifests) {
    const std::string h(host);
    const std::string asset = "{\"url\":\"https://" + h + "/f\",\"sha256\":\"" + std::string(64, '0') + "\",\"size\":5}";
    auto product = [&](const std::string& extra) {
        return "{\"version\":\"1.0.42\",\"page\":\"https://" + h + "/p\"" + extra + "}";
    };
    auto manifest = [](const std::string& products, const std::string& head = "\"schema\":1") {
        return "{" + head + ",\"products\":{" + products + "}}";
    };
    struct Case {
        const char* name;
        std::string payload;
        std::string expected;  // "accepted" or the whole display text (a prefix ending in ": " for reader texts)
    } cases[] = {
        {"schema 2", manifest("\"support\":" + product(""), "\"schema\":2"), "schéma de manifeste inconnu : 2"},
        {"schema 2 before a foreign page", manifest("\"a\":{\"version\":\"1\",\"page\":\"https://evil.example/\"}",
                                                    "\"schema\":2"),
         "schéma de manifeste inconnu : 2"},
        {"foreign page in another product",
         manifest("\"aaa\":{\"version\":\"1\",\"page\":\"https://evil.example/x\"},\"support\":" + product("")),
         "adresse refusée : https://evil.example/x"},
        {"first fault in key order",
         manifest("\"b\":{\"version\":\"1\",\"page\":\"https://b.example/\"},\"a\":{\"version\":\"1\",\"page\":\"http://" +
                  h + "/\"}"),
         "adresse refusée : http://" + h + "/"},
        {"foreign asset url", manifest("\"support\":" + product(",\"windows\":{\"url\":\"https://" + h +
                                                                ":8443/f\",\"sha256\":\"" + std::string(64, '0') +
                                                                "\",\"size\":5}")),
         "adresse refusée : https://" + h + ":8443/f"},
        {"platform url checked", manifest("\"support\":" + product(",\"platforms\":{\"linux\":{\"version\":\"2\",\"url\":\"https://x." +
                                                                   h + "/f\",\"sha256\":\"" + std::string(64, '0') +
                                                                   "\",\"size\":1}}")),
         "adresse refusée : https://x." + h + "/f"},
        {"sha256 of 63", manifest("\"support\":" + product(",\"windows\":{\"url\":\"https://" + h + "/f\",\"sha256\":\"" +
                                                           std::string(63, 'a') + "\",\"size\":5}")),
         "manifeste illisible : sha256 invalide : " + std::string(63, 'a')},
        {"sha256 not hex", manifest("\"support\":" + product(",\"windows\":{\"url\":\"https://" + h + "/f\",\"sha256\":\"" +
                                                             std::string(63, 'a') + "g\",\"size\":5}")),
         "manifeste illisible : sha256 invalide : " + std::string(63, 'a') + "g"},
        {"no products", "{\"schema\":1}", "manifeste illisible : "},
        {"negative size", manifest("\"support\":" + product(",\"windows\":{\"url\":\"https://" + h + "/f\",\"sha256\":\"" +
                                                            std::string(64, '0') + "\",\"size\":-1}")),
         "manifeste illisible : "},
        {"size with fraction", manifest("\"support\":" + product(",\"windows\":{\"url\":\"https://" + h +
                                                                 "/f\",\"sha256\":\"" + std::string(64, '0') +
                                                                 "\",\"size\":5.0}")),
         "manifeste illisible : "},
        {"schema above 32 bits", manifest("\"support\":" + product(""), "\"schema\":4294967296"), "manifeste illisible : "},
        {"product key twice", manifest("\"support\":" + product("") + ",\"support\":{\"version\":\"1\",\"page\":\"https://" +
                                       h + "/last\"}"),
         "accepted"},
        {"version key twice", manifest("\"support\":{\"version\":\"1\",\"version\":\"2\",\"page\":\"https://" + h + "/\"}"),
         "manifeste illisible : "},
        {"bare product, unknown keys", manifest("\"support\":" + product(",\"extra\":[1,{\"x\":null}],\"windows\":null")),
         "accepted"},
        {"upper-case sha256 and platforms", manifest("\"support\":" + product(",\"windows\":" + asset +
                                                                              ",\"platforms\":{\"linux\":{\"version\":\"2\",\"url\":\"https://" +
                                                                              h + "/l\",\"sha256\":\"" + std::string(64, 'F') +
                                                                              "\",\"size\":1}}")),
         "accepted"},
    };
    for (const auto& c : cases) {
        const std::string got = failure(signed_manifest(c.payload));
        if (c.expected == "accepted" || c.expected.back() != ' ') {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
        }
    }
    auto last = verify(signed_manifest(manifest("\"support\":" + product("") + ",\"support\":{\"version\":\"1\",\"page\":\"https://" +
                                                h + "/last\"}")));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->products.at("support").page, "https://" + h + "/last");
}

TEST_F(ManifestTable, BadKeyIsReportedBeforeAnythingElse) {
    EXPECT_EQ(display_text(manifest_verify("not json", std::string(64, 'x'), host).error()),
              "signature du manifeste invalide");
    const std::string body = signed_manifest(update_test::manifest_json(host, "1.0.42"));
    EXPECT_EQ(display_text(manifest_verify(body, rfc_vectors[0].key, host).error()), "signature du manifeste invalide");
}

TEST(UpdateAddressRule, OnlyHttpsOnTheUpdateHost) {
    const std::string h = "updates.test.example";
    struct Case {
        std::string address;
        bool accepted;
    } cases[] = {
        {"https://" + h, true},
        {"https://" + h + "/a/b?x=1#f", true},
        {"https://UPDATES.Test.EXAMPLE/file", true},
        {"https://" + h + "?q", true},
        {"http://" + h + "/", false},
        {"HTTPS://" + h + "/", false},
        {"https://" + h + ":443/", false},
        {"https://x." + h + "/", false},
        {"https://" + h + ".evil/", false},
        {"https://user@" + h + "/", false},
        {"", false},
        {"https://", false},
    };
    for (const auto& c : cases) {
        auto r = manifest_asset_url_check(c.address, h);
        EXPECT_EQ(r.ok(), c.accepted) << c.address;
        if (!r.ok()) {
            EXPECT_EQ(display_text(r.error()), "adresse refusée : " + c.address);
        }
    }
}

TEST(UpdateVersion, SyntaxAndOrder) {
    EXPECT_EQ(parse_version("1"), (Version{1, 0, 0}));
    EXPECT_EQ(parse_version("1.2"), (Version{1, 2, 0}));
    EXPECT_EQ(parse_version("01.0.42-rc1+7"), (Version{1, 0, 42}));
    EXPECT_EQ(parse_version("18446744073709551615.0.0"), (Version{UINT64_MAX, 0, 0}));
    for (const char* bad : {"", "1.0.41.1", "1.0.x", "1..2", "release-1.0.42", " 1.0", "18446744073709551616", "1.0."})
        EXPECT_FALSE(parse_version(bad)) << bad;
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"1.0.42", "1.0.41", true},   {"1.1", "1.0.41", true},         {"2", "1.99.99", true},
        {"1.0.42-beta", "1.0.41", true}, {"1.0.41+build7", "1.0.41", false}, {"1.0.41-rc1", "1.0.41", false},
        {"1.0.41", "1.0.41", false},  {"1.0.40", "1.0.41", false},      {"0.9.99", "1.0.41", false},
        {"1.0.42.1", "1.0.41", false}, {"", "1.0.41", false},           {"1.0.42", "bad", false},
    };
    for (const auto& c : cases) EXPECT_EQ(version_compare(c.candidate, c.current), c.newer) << c.candidate;
}

TEST(UpdateDigest, Sha256TextIsFips180Lowercase) {
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace zanur::update_check
