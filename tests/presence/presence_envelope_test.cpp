#include <gtest/gtest.h>

#include "presence/canonical_json.hpp"
#include "presence/codec.hpp"
#include "presence/presence_samples.hpp"

namespace zanur::presence {
namespace {

using canonical_json::Object;
using canonical_json::Value;
using samples::with_member;
using namespace samples::kinds;

Message sample(std::size_t kind) { return samples::every_kind().at(kind); }

std::string text_of(const Message& m) {
    auto t = to_canonical_json(m);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : std::string();
}

std::optional<PresenceProtoError> error_of(std::string_view text) {
    auto r = parse_message(text);
    if (r.ok()) return std::nullopt;
    return r.error();
}

TEST(PresenceEnvelope, EveryKindRoundTrips) {
    const auto all = samples::every_kind();
    ASSERT_EQ(all.size(), kind_names().size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const Message& m : {all[i], samples::bare(i)}) {
            SCOPED_TRACE(kind_names()[i]);
            ASSERT_EQ(m.index(), i);
            const std::string text = text_of(m);
            auto parsed = parse_message(text);
            ASSERT_TRUE(parsed.ok()) << text;
            EXPECT_EQ(parsed->message, m) << text;
            EXPECT_EQ(*parsed->raw.find("t")->as_string(), kind_names()[i]);
            // Reading and writing again gives the same bytes.
            EXPECT_EQ(text_of(parsed->message), text);
            EXPECT_EQ(text.find(' '), std::string::npos);
            EXPECT_EQ(text.find("null"), std::string::npos) << "no field is ever written as null";
        }
    }
}

TEST(PresenceEnvelope, FixedTexts) {
    EXPECT_EQ(text_of(Pong{.v = 1, .seq = 7}), R"({"seq":7,"t":"pong","v":1})");
    EXPECT_EQ(text_of(Ping{.v = 1, .seq = 1, .ts = 5}), R"({"seq":1,"t":"ping","ts":5,"v":1})");
    EXPECT_EQ(text_of(TempCodeRevoke{}), R"({"t":"temp_code_revoke","v":1})");
    EXPECT_EQ(text_of(TempCodeRequest{}), R"({"t":"temp_code_request","v":1})");
    EXPECT_EQ(text_of(TempCodeRequest{.v = 1, .keep = true}), R"({"keep":true,"t":"temp_code_request","v":1})");
    EXPECT_EQ(text_of(Bye{}), R"({"reason":"normal","t":"bye","v":1})");
    EXPECT_EQ(text_of(RelayAllocate{.v = 1, .session_id = {}, .region = {}, .avoid = {}}),
              R"({"session_id":"AAAAAAAAAAAAAAAAAAAAAA","t":"relay_allocate","v":1})");
    EXPECT_EQ(text_of(AcceptPath{.v = 1,
                                 .req_id = {},
                                 .session_id = samples::filled<16>(0xfb),
                                 .addrs = {samples::addr("::ffff:10.1.2.3", 5000, AddrKind::Srflx)},
                                 .ts = 12}),
              R"({"addrs":[{"ip":"::ffff:10.1.2.3","kind":"srflx","port":5000}],"req_id":"AAAAAAAAAAA",)"
              R"("session_id":"-wIJEBceJSwzOkFIT1ZdZA","t":"accept_path","ts":12,"v":1})");
    Hello hello = std::get<Hello>(sample(kHello));
    hello.caps.clear();
    hello.addrs.clear();
    const std::string text = text_of(hello);
    EXPECT_NE(text.find(R"("addrs":[],"caps":[])"), std::string::npos) << text;
    ConnectRequest request = std::get<ConnectRequest>(samples::bare(kConnectRequest));
    request.host_bind = 0;
    EXPECT_NE(text_of(request).find(R"("host_bind":0)"), std::string::npos);
    EXPECT_EQ(text_of(request).find("resume"), std::string::npos);
}

TEST(PresenceEnvelope, EncodingRefusesIntegersWithoutCanonicalForm) {
    Ping ping{.v = 1, .seq = 9007199254740991ULL, .ts = 1};
    auto ok = to_canonical_json(ping);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(std::get<Ping>(parse_message(*ok)->message).seq, 9007199254740991ULL);
    ping.seq = 9007199254740992ULL;
    auto r = to_canonical_json(ping);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), PresenceProtoError::Malformed);
    EXPECT_EQ(proto_error_text(r.error()), "malformed");
    EXPECT_EQ(proto_error_text(PresenceProtoError::Unsupported), "unsupported");
    EXPECT_EQ(proto_error_text(PresenceProtoError::BadSignature), "bad signature");
}

TEST(PresenceEnvelope, SizeBoundComesFirst) {
    const std::string base = R"({"seq":1,"t":"pong","v":1,"x":"")";
    const std::string exact = base.substr(0, base.size() - 1) + std::string(16384 - base.size() - 1, 'a') + "\"}";
    ASSERT_EQ(exact.size(), 16384u);
    EXPECT_TRUE(parse_message(exact).ok());
    const std::string over = base.substr(0, base.size() - 1) + std::string(16384 - base.size(), 'a') + "\"}";
    ASSERT_EQ(over.size(), 16385u);
    EXPECT_EQ(error_of(over), PresenceProtoError::Malformed);
}

TEST(PresenceEnvelope, KindAndShape) {
    const std::pair<std::string, std::optional<PresenceProtoError>> cases[] = {
        {R"({"t":"hello_there","v":1})", PresenceProtoError::Unsupported},
        {R"({"t":"Hello","v":1})", PresenceProtoError::Unsupported},
        {R"({"t":"","v":1})", PresenceProtoError::Unsupported},
        {R"({"t":5,"v":1})", PresenceProtoError::Malformed},
        {R"({"t":null,"v":1})", PresenceProtoError::Malformed},
        {R"({"v":1})", PresenceProtoError::Malformed},
        {R"(["hello"])", PresenceProtoError::Malformed},
        {R"("pong")", PresenceProtoError::Malformed},
        {R"({"t":"pong","v":1,"seq":1)", PresenceProtoError::Malformed},
        // The whole text is held to the strict rules, keys that no record knows included.
        {R"({"t":"pong","v":1,"seq":1,"extra":1.5})", PresenceProtoError::Malformed},
        {R"({"t":"pong","v":1,"seq":1,"x":{"a":1,"a":1}})", PresenceProtoError::Malformed},
        {R"({"t":"pong","v":1,"seq":1,"t":"pong"})", PresenceProtoError::Malformed},
        {R"({"t":"nope","v":1.5})", PresenceProtoError::Malformed},  // the parse runs before the kind
        {R"({"t":"pong","v":1,"seq":1,"x":[[[[[[[[1]]]]]]]]})", PresenceProtoError::Malformed},
        {R"({"seq":1,"t":"pong","v":1,"extra":"x"})", std::nullopt},
        {R"({"seq":1,"t":"pong","v":1,"ts":"not a number"})", std::nullopt},
        {R"( {"ts":5, "v":1 ,"t":"ping","seq":2} )", std::nullopt},
        {R"({"t":"pong","seq":1})", PresenceProtoError::Malformed},
        {R"({"t":"pong","seq":1,"v":256})", PresenceProtoError::Malformed},
        {R"({"t":"pong","seq":1,"v":-1})", PresenceProtoError::Malformed},
        {R"({"t":"pong","seq":1,"v":"1"})", PresenceProtoError::Malformed},
        {R"({"t":"pong","seq":1,"v":null})", PresenceProtoError::Malformed},
        {R"({"t":"pong","seq":1,"v":2})", std::nullopt},
        {R"({"t":"pong","seq":1,"v":0})", std::nullopt},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(error_of(text), error) << text;

    auto parsed = parse_message(R"({"seq":1,"t":"pong","v":1,"extra":"x","ts":3})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(*parsed->raw.find("extra"), Value("x"));
    EXPECT_EQ(*parsed->raw.find("ts"), Value(3));
    EXPECT_EQ(parsed->message, Message(Pong{.v = 1, .seq = 1}));
    // Member order in the text plays no part.
    EXPECT_EQ(parse_message(R"({"ts":5,"v":1,"t":"ping","seq":2})")->message,
              parse_message(R"({"seq":2,"t":"ping","ts":5,"v":1})")->message);
}

}  // namespace
}  // namespace zanur::presence
