#include "vexo/messages/participants.hpp"

#include <gtest/gtest.h>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages {
namespace {

using testing::bytes_of;
using testing::text_of;
namespace p = participants;

std::string peers_json(std::size_t n, std::string_view since = "1") {
    std::string s = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ",";
        s += R"({"id":"p)" + std::to_string(i) + R"(","name":"N","role":"viewer","since":)" + std::string(since) + "}";
    }
    return s + "]";
}

std::string roster(std::string_view controller, std::string peers) {
    return R"({"t":"roster","role":"viewer","controller":)" + std::string(controller) + R"(,"peers":)" + peers +
           R"(,"you":"me"})";
}

TEST(DecodeParticipants, EveryKind) {
    const std::pair<std::string, ParticipantsMessage> cases[] = {
        {roster("null", "[]"), p::Roster{ParticipantRole::Viewer, std::nullopt, {}, "me"}},
        {roster("\"c1\"", peers_json(1, "-7")),
         p::Roster{ParticipantRole::Viewer, "c1", {Peer{"p0", "N", ParticipantRole::Viewer, -7}}, "me"}},
        {R"({"t":"control_request","from":"a"})", p::ControlRequest{"a"}},
        {R"({"t":"input_suspended","on":true,"reason":"paused"})", p::InputSuspended{true, SuspendReason::Paused}},
        {R"({"t":"notice","k":"join_closed","id":"","name":""})", p::Notice{NoticeKind::JoinClosed, "", ""}},
        {R"({"t":"request_control","junk":1})", p::RequestControl{}},
        {R"({"t":"grant","to":"b"})", p::Grant{"b"}},
        {R"({"t":"deny","to":"b"})", p::Deny{"b"}},
        {R"({"t":"release"})", p::Release{}},
        {R"({"t":"kick","id":"z"})", p::Kick{"z"}},
        {R"({"t":"join_answer","answer":"control"})", p::JoinAnswer{JoinAnswerKind::Control}},
    };
    for (const auto& [json, want] : cases) {
        auto r = decode_participants(bytes_of(json));
        ASSERT_TRUE(r && r->has_value()) << json;
        EXPECT_EQ(**r, want) << json;
    }
    auto unknown = decode_participants(bytes_of(R"({"t":"hello"})"));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value());
    EXPECT_TRUE(decode_participants(bytes_of(roster("null", peers_json(16)))));
}

TEST(DecodeParticipants, Refusals) {
    const std::string cases[] = {
        "{}",
        R"({"t":36})",
        R"({"t":"roster","role":"viewer","peers":[],"you":"me"})",   // controller key required
        roster("\"\"", "[]"),
        roster("null", peers_json(17)),
        roster("null", "[1]"),
        roster("null", peers_json(1, "1.0")),
        roster("null", R"([{"id":"p","name":"n","role":"boss","since":1}])"),
        roster("null", "{}"),
        R"({"t":"roster","role":"viewer","controller":null,"peers":[]})",
        R"({"t":"grant","to":""})",
        R"({"t":"deny"})",
        R"({"t":"input_suspended","on":true,"reason":"remote"})",
        R"({"t":"notice","k":"joined","id":"x"})",
        "{\"t\":\"notice\",\"k\":\"joined\",\"id\":\"" + std::string(65, 'i') + "\",\"name\":\"\"}",
        "{\"t\":\"kick\",\"id\":\"" + std::string(65, 'i') + "\"}",
        R"({"t":"join_answer","answer":"maybe"})",
        "{\"t\":\"release\",\"pad\":\"" + std::string(16'400, 'x') + "\"}",
    };
    for (const auto& json : cases) {
        auto r = decode_participants(bytes_of(json));
        ASSERT_FALSE(r) << json.substr(0, 100);
        EXPECT_EQ(r.error(), VexoError::protocol("participants invalide")) << json.substr(0, 100);
    }
}

TEST(EncodeParticipants, MemberOrderAndReadBack) {
    const std::pair<ParticipantsMessage, std::string_view> cases[] = {
        {p::Roster{ParticipantRole::Controller, std::nullopt,
                   {Peer{"a", "Ana", ParticipantRole::Controller, 5}, Peer{"b", "Bo", ParticipantRole::Viewer, -1}},
                   "a"},
         R"({"t":"roster","you":"a","role":"controller","controller":null,"peers":[)"
         R"({"id":"a","name":"Ana","role":"controller","since":5},{"id":"b","name":"Bo","role":"viewer","since":-1}]})"},
        {p::Roster{ParticipantRole::Viewer, "a", {}, "b"},
         R"({"t":"roster","you":"b","role":"viewer","controller":"a","peers":[]})"},
        {p::ControlRequest{"x"}, R"({"t":"control_request","from":"x"})"},
        {p::InputSuspended{false, SuspendReason::Host}, R"({"t":"input_suspended","on":false,"reason":"host"})"},
        {p::Notice{NoticeKind::ControlDenied, "", "Zoé"}, R"({"t":"notice","k":"control_denied","id":"","name":"Zoé"})"},
        {p::RequestControl{}, R"({"t":"request_control"})"},
        {p::Grant{"g"}, R"({"t":"grant","to":"g"})"},
        {p::Deny{"d"}, R"({"t":"deny","to":"d"})"},
        {p::Release{}, R"({"t":"release"})"},
        {p::Kick{"k"}, R"({"t":"kick","id":"k"})"},
        {p::JoinAnswer{JoinAnswerKind::View}, R"({"t":"join_answer","answer":"view"})"},
    };
    for (const auto& [message, want] : cases) {
        auto r = encode_participants(message);
        ASSERT_TRUE(r) << want;
        EXPECT_EQ(text_of(*r), want);
        EXPECT_EQ(testing::python_reread(*r), std::string(want));
        auto back = decode_participants(*r);
        ASSERT_TRUE(back && back->has_value());
        EXPECT_EQ(**back, message);
    }
}

TEST(EncodeParticipants, Refusals) {
    p::Roster big{ParticipantRole::Viewer, std::nullopt, {}, "me"};
    big.peers.assign(17, Peer{"p", "n", ParticipantRole::Viewer, 0});
    EXPECT_FALSE(encode_participants(big));
    EXPECT_FALSE(encode_participants(p::Roster{ParticipantRole::Viewer, "", {}, "me"}));
    EXPECT_FALSE(encode_participants(p::Grant{""}));
    EXPECT_FALSE(encode_participants(p::Notice{NoticeKind::Left, std::string(65, 'i'), ""}));
    // Escapes push a roster of legal names past the payload limit.
    p::Roster escaped{ParticipantRole::Viewer, std::nullopt, {}, "me"};
    escaped.peers.assign(16, Peer{std::string(64, '\x01'), std::string(128, '\x01'), ParticipantRole::Viewer, 0});
    auto r = encode_participants(escaped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VexoError::protocol("participants invalide"));
}

}  // namespace
}  // namespace zanur::vexo::messages
