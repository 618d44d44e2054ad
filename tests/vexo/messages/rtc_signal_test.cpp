#include "vexo/messages/rtc_signal.hpp"

#include <gtest/gtest.h>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages::rtc_signal {
namespace {

using testing::bytes_of;
using testing::text_of;

TEST(RtcDecode, EveryKind) {
    const std::string sdp8192(8192, 's');
    const std::pair<std::string, RtcSignal> cases[] = {
        {R"({"t":"done","id":1})", Done{1}},
        {R"({"t":"use","id":2147483647})", Use{2147483647}},
        {R"({"t":"offer","id":3,"sdp":"v=0"})", Offer{3, "v=0"}},
        {"{\"t\":\"answer\",\"id\":3,\"sdp\":\"" + sdp8192 + "\"}", Answer{3, sdp8192}},
        {R"({"t":"cand","id":3,"c":"candidate:1 1 udp 1 1.2.3.4 5 typ host","mid":""})",
         Cand{3, "candidate:1 1 udp 1 1.2.3.4 5 typ host", ""}},
        {R"({"t":"fail","id":3,"why":"ice"})", Fail{3, RtcReason::Ice}},
        {R"({"t":"close","id":3,"why":"bye"})", Close{3, RtcReason::Protocol}},
    };
    for (const auto& [json, want] : cases) {
        auto r = decode(bytes_of(json));
        ASSERT_TRUE(r && r->has_value()) << json.substr(0, 60);
        EXPECT_EQ(**r, want);
    }
    for (std::string_view unknown : {R"({"t":"hello","id":3})", R"({"t":"OFFER","id":3})", R"({"t":"hello"})"}) {
        auto r = decode(bytes_of(unknown));
        ASSERT_TRUE(r) << unknown;
        EXPECT_FALSE(r->has_value()) << unknown;
    }
}

TEST(RtcDecode, Refusals) {
    const std::string cases[] = {
        R"({"t":"done","id":0})",
        R"({"t":"done","id":2147483648})",
        R"({"t":"done","id":1.0})",
        R"({"t":"done"})",
        R"({"t":5,"id":3})",
        R"({"id":3})",
        R"({"t":"close","id":3})",
        R"({"t":"fail","id":3,"why":2})",
        R"({"t":"offer","id":3,"sdp":""})",
        "{\"t\":\"offer\",\"id\":3,\"sdp\":\"" + std::string(8193, 's') + "\"}",
        R"({"t":"cand","id":3,"c":"x"})",
        "{\"t\":\"cand\",\"id\":3,\"c\":\"x\",\"mid\":\"" + std::string(17, 'm') + "\"}",
        "{\"t\":\"cand\",\"id\":3,\"c\":\"" + std::string(513, 'c') + "\",\"mid\":\"0\"}",
        "{\"t\":\"done\",\"id\":1,\"p\":\"" + std::string(16'400, ' ') + "\"}",
    };
    for (const auto& json : cases) {
        auto r = decode(bytes_of(json));
        ASSERT_FALSE(r) << json.substr(0, 60);
        EXPECT_EQ(r.error(), VexoError::protocol("webrtc invalide")) << json.substr(0, 60);
    }
    EXPECT_EQ(decode(bytes_of("[]")).error(), VexoError::protocol("corps JSON attendu"));
}

TEST(RtcEncode, MemberOrderAndLimits) {
    const std::pair<RtcSignal, std::string_view> cases[] = {
        {Fail{4, RtcReason::Sdp}, R"({"t":"fail","id":4,"why":"sdp"})"},
        {Close{4, RtcReason::User}, R"({"t":"close","id":4,"why":"user"})"},
        {Answer{9, "v=0\r\no=- 1"}, R"({"t":"answer","id":9,"sdp":"v=0\r\no=- 1"})"},
        {Cand{9, "candidate:x", "0"}, R"({"t":"cand","id":9,"c":"candidate:x","mid":"0"})"},
        {Done{1}, R"({"t":"done","id":1})"},
        {Use{2}, R"({"t":"use","id":2})"},
    };
    for (const auto& [sig, want] : cases) {
        auto r = encode(sig);
        ASSERT_TRUE(r) << want;
        EXPECT_EQ(text_of(*r), want);
        EXPECT_EQ(testing::python_reread(*r), std::string(want));
        EXPECT_EQ(decode(*r)->value(), sig);
    }
    const RtcSignal bad[] = {Done{0}, Use{2147483648u}, Offer{1, ""}, Offer{1, std::string(8193, 's')},
                             Cand{1, "", ""}, Cand{1, "c", std::string(17, 'm')}};
    for (const auto& s : bad) EXPECT_EQ(encode(s).error(), VexoError::protocol("webrtc invalide"));
    // An SDP within its limit whose escapes push the message past 16384 bytes.
    EXPECT_EQ(encode(Offer{1, std::string(8192, '\x01')}).error(), VexoError::protocol("webrtc invalide"));
}

}  // namespace
}  // namespace zanur::vexo::messages::rtc_signal
