#include <gtest/gtest.h>

#include "fixtures/temp_dir.hpp"
#include "presence/base64url.hpp"
#include "presence/ed25519.hpp"
#include "presence/hex.hpp"
#include "presence/presence_samples.hpp"
#include "presence/signature.hpp"
#include "presence/tool_runner.hpp"

namespace zanur::presence {
namespace {

using test::array_from_hex;
using test::from_hex;

// RFC 8032 section 7.1, tests 1 to 3.
struct Rfc8032Vector {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};
const Rfc8032Vector rfc8032[] = {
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

TEST(Ed25519, Rfc8032Vectors) {
    for (const auto& v : rfc8032) {
        const auto seed = array_from_hex<32>(v.secret);
        const auto pk = array_from_hex<32>(v.public_key);
        const auto msg = from_hex(v.message);
        EXPECT_EQ(ed25519::public_key(seed), pk);
        EXPECT_EQ(ed25519::sign(seed, msg), (array_from_hex<64>(v.signature)));
        EXPECT_TRUE(ed25519::verify(pk, msg, array_from_hex<64>(v.signature)));
    }
}

TEST(Ed25519, RefusesNonCanonicalSAndKeysOffTheCurve) {
    const auto& v = rfc8032[1];
    const auto pk = array_from_hex<32>(v.public_key);
    const auto msg = from_hex(v.message);
    auto sig = array_from_hex<64>(v.signature);
    // S + L verifies under the group law but is not below the order, so it must be refused.
    const auto order = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        const unsigned sum = sig[32 + i] + order[i] + carry;
        sig[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_FALSE(ed25519::verify(pk, msg, sig));
    Bytes32 off_curve{};
    off_curve[0] = 2;  // y = 2 has no x on the curve
    EXPECT_FALSE(ed25519::verify(off_curve, msg, array_from_hex<64>(v.signature)));
}

const Bytes32 device_seed = array_from_hex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
const Bytes32 device_pk = array_from_hex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");

Message signed_sample(std::size_t kind) {
    Message m = samples::every_kind()[kind];
    if (auto* r = std::get_if<ConnectRequest>(&m)) r->from_pk = device_pk;
    EXPECT_TRUE(sign_message(m, device_seed).ok());
    return m;
}

ParsedMessage reparse(const std::string& text) {
    auto p = parse_message(text);
    EXPECT_TRUE(p.ok()) << text;
    return p.ok() ? std::move(*p) : ParsedMessage{};
}

bool verifies(const std::string& text) {
    auto p = parse_message(text);
    return p.ok() && verify_signature(*p, device_pk).ok();
}

TEST(PresenceSignature, SignedHelloVerifiesAndAnyChangeBreaksIt) {
    const Message hello = signed_sample(1);
    const std::string text = *to_canonical_json(hello);
    EXPECT_TRUE(verifies(text));
    EXPECT_NE(std::get<Hello>(hello).sig, Bytes64{});
    // Another key does not verify it.
    EXPECT_FALSE(verify_signature(reparse(text), array_from_hex<32>(rfc8032[0].public_key)).ok());
    // Changing any covered value, or adding a key, breaks the signature.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"ver", "\"0.0.1\""}, {"ts", "1700000006"}, {"v", "2"}, {"caps", "[\"quic\"]"}, {"extra", "\"x\""},
             {"id", "\"0123abcd-ef01-4a5b-8c9d-0123456789ac\""}, {"addrs", "[]"}}) {
        EXPECT_FALSE(verifies(samples::with_member(hello, key, value))) << key;
    }
    // Signing again over a message that already holds a signature gives the same one.
    Message again = hello;
    ASSERT_TRUE(sign_message(again, device_seed).ok());
    EXPECT_EQ(again, hello);
}

TEST(PresenceSignature, SrvOrderAndWhitespaceAreOutsideTheSignature) {
    const Message request = signed_sample(4);
    const std::string text = *to_canonical_json(request);
    EXPECT_TRUE(verifies(text));
    EXPECT_TRUE(verifies(samples::with_member(request, "srv", R"({"other":[1,2]})")));
    EXPECT_TRUE(verifies(samples::with_member(request, "srv", std::nullopt)));
    // The same members, reordered and spaced out.
    const auto parsed = reparse(text);
    std::string spaced = "{\n";
    for (auto it = parsed.raw.members().rbegin(); it != parsed.raw.members().rend(); ++it) {
        std::string value;
        ASSERT_TRUE(canonical_json::write(it->second, value).ok());
        spaced += "  \"" + it->first + "\" : " + value + (std::next(it) == parsed.raw.members().rend() ? "\n" : ",\n");
    }
    EXPECT_TRUE(verifies(spaced + "}")) << spaced;
    // Unknown keys are covered although the record ignores them.
    EXPECT_FALSE(verifies(samples::with_member(request, "x", "1")));
}

TEST(PresenceSignature, MalformedSignatureFieldsAreBadSignatures) {
    const Message hello = signed_sample(1);
    const std::string sig = base64url_encode(std::get<Hello>(hello).sig);
    ASSERT_EQ(sig.size(), 86u);
    std::string standard = sig;
    for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    const std::vector<std::optional<std::string>> bad = {
        std::nullopt, "12", "null", "\"" + sig + "==\"", "\"" + sig.substr(0, 85) + "\"", "\"" + sig + "A\"",
    };
    for (const auto& value : bad) {
        canonical_json::Object raw = reparse(*to_canonical_json(hello)).raw;
        raw.erase("sig");
        if (value) raw.set("sig", *canonical_json::parse(*value));
        const ParsedMessage parsed{hello, raw};
        auto r = verify_signature(parsed, device_pk);
        ASSERT_FALSE(r.ok()) << value.value_or("<absent>");
        EXPECT_EQ(r.error(), PresenceProtoError::BadSignature);
    }
    ASSERT_NE(standard, sig) << "the sample signature should use a URL-safe character";
    {
        canonical_json::Object raw = reparse(*to_canonical_json(hello)).raw;
        raw.set("sig", canonical_json::Value(standard));
        EXPECT_FALSE(verify_signature(ParsedMessage{hello, raw}, device_pk).ok());
    }
}

TEST(PresenceSignature, OnlyHelloAndConnectRequestAreSigned) {
    for (std::size_t kind = 0; kind < kind_names().size(); ++kind) {
        if (kind == 1 || kind == 4) continue;
        Message m = samples::every_kind()[kind];
        const Message before = m;
        auto r = sign_message(m, device_seed);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), PresenceProtoError::Unsupported);
        EXPECT_EQ(m, before);
    }
    Hello hello = std::get<Hello>(samples::every_kind()[1]);
    hello.ts = 9007199254740992ULL;
    Message m = hello;
    auto r = sign_message(m, device_seed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), PresenceProtoError::Malformed);
    EXPECT_EQ(m, Message(hello));
    EXPECT_FALSE(signature_text(canonical_json::Value(canonical_json::Array{})).ok());
}

TEST(PresenceSignature, TextMatchesAnIndependentBuilder) {
    const std::string text = *to_canonical_json(signed_sample(4));
    const auto ours = signature_text(canonical_json::Value(reparse(text).raw));
    ASSERT_TRUE(ours.ok());
    const auto python = test::run_tool(
        {"/usr/bin/python3", "-c",
         "import sys, json\n"
         "obj = json.loads(sys.stdin.buffer.read())\n"
         "obj.pop('sig', None); obj.pop('srv', None)\n"
         "body = json.dumps(obj, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode('utf-8')\n"
         "sys.stdout.buffer.write(b'zanur-presence-v1\\x00' + body)\n"},
        text);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(*ours, python.out);
    EXPECT_EQ(ours->substr(0, 18), std::string("zanur-presence-v1", 17) + '\0');
}

const std::string spki_prefix = test::as_string(from_hex("302a300506032b6570032100"));
const std::string pkcs8_prefix = test::as_string(from_hex("302e020100300506032b657004220420"));

std::string pem(const std::string& label, const std::string& der) {
    // Standard Base64 with padding, 64 characters a line, as PEM wants.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint8_t>(der[i]) << 16) |
                                (i + 1 < der.size() ? static_cast<std::uint8_t>(der[i + 1]) << 8 : 0) |
                                (i + 2 < der.size() ? static_cast<std::uint8_t>(der[i + 2]) : 0);
        b64 += alphabet[(n >> 18) & 63];
        b64 += alphabet[(n >> 12) & 63];
        b64 += i + 1 < der.size() ? alphabet[(n >> 6) & 63] : '=';
        b64 += i + 2 < der.size() ? alphabet[n & 63] : '=';
    }
    std::string out = "-----BEGIN " + label + "-----\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END " + label + "-----\n";
}

TEST(PresenceSignature, OpensslCommandLineAgrees) {
    test::TempDir dir;
    const std::string pub = dir.write("pub.pem", pem("PUBLIC KEY", spki_prefix + std::string(device_pk.begin(), device_pk.end())));
    const std::string key = dir.write("key.pem", pem("PRIVATE KEY", pkcs8_prefix + std::string(device_seed.begin(), device_seed.end())));

    // Our hello signature verifies with OpenSSL over our signature text.
    const Message hello = signed_sample(1);
    const std::string text = *signature_text(canonical_json::Value(to_json_object(hello)));
    const auto& sig = std::get<Hello>(hello).sig;
    const std::string msg_file = dir.write("msg", text);
    const std::string sig_file = dir.write("sig", std::string(sig.begin(), sig.end()));
    const auto ok = test::run_tool({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin",
                                    "-in", msg_file, "-sigfile", sig_file});
    EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
    const std::string tampered = dir.write("msg2", text + " ");
    const auto bad = test::run_tool({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin",
                                     "-in", tampered, "-sigfile", sig_file});
    EXPECT_NE(bad.exit_code, 0);

    // A connect_request signed by OpenSSL over our text verifies with our reader.
    ConnectRequest request = std::get<ConnectRequest>(samples::every_kind()[4]);
    request.from_pk = device_pk;
    const std::string req_text = *signature_text(canonical_json::Value(to_json_object(request)));
    const auto signed_by_openssl = test::run_tool(
        {"/usr/bin/openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", dir.write("req", req_text)});
    ASSERT_EQ(signed_by_openssl.exit_code, 0) << signed_by_openssl.err;
    ASSERT_EQ(signed_by_openssl.out.size(), 64u);
    std::copy(signed_by_openssl.out.begin(), signed_by_openssl.out.end(), request.sig.begin());
    auto parsed = reparse(*to_canonical_json(request));
    EXPECT_TRUE(verify_signature(parsed, device_pk).ok());
}

}  // namespace
}  // namespace zanur::presence
