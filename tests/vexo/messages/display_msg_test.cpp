#include "vexo/messages/display_msg.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cmath>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages::display_msg {
namespace {

using testing::text_of;
namespace json = boost::json;

std::string checked(const Result<Bytes, VexoError>& r) {
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(testing::python_reread(*r), text_of(*r));
    return text_of(*r);
}

TEST(DisplayRequest, Decoding) {
    using display::Invalid;
    using display::Restore;
    using display::Set;
    struct Case {
        std::string_view json;
        std::size_t screens;
        DisplayRequest want;
    };
    const Case cases[] = {
        {R"("restore")", 1, Restore{}},
        {R"("Restore")", 1, Invalid{}},
        {R"(5)", 1, Invalid{}},
        {R"({"width":1920,"height":1080})", 1, Set{0, 1920, 1080, DisplayMatch::Nearest}},
        {R"({"width":1920,"height":1080})", 0, Set{0, 1920, 1080, DisplayMatch::Nearest}},
        {R"({"width":1920,"height":1080,"screen":1})", 1, Invalid{}},
        {R"({"width":1920,"height":1080,"screen":1})", 2, Set{1, 1920, 1080, DisplayMatch::Nearest}},
        {R"({"width":1920,"height":1080,"screen":15})", 20, Set{15, 1920, 1080, DisplayMatch::Nearest}},
        {R"({"width":1920,"height":1080,"screen":16})", 20, Invalid{}},
        {R"({"width":1920,"height":1080,"screen":null,"match":null})", 1, Set{0, 1920, 1080, DisplayMatch::Nearest}},
        {R"({"width":1920,"height":1080,"screen":-1})", 1, Invalid{}},
        {R"({"width":1920,"height":1080,"screen":"0"})", 1, Invalid{}},
        {R"({"width":64,"height":16384,"match":"fit"})", 1, Set{0, 64, 16384, DisplayMatch::Fit}},
        {R"({"width":63,"height":1080})", 1, Invalid{}},
        {R"({"width":16385,"height":1080})", 1, Invalid{}},
        {R"({"width":1920.5,"height":1080})", 1, Invalid{}},
        {R"({"width":1920})", 1, Invalid{}},
        {R"({"width":1920,"height":1080,"match":"best"})", 1, Invalid{}},
        {R"({"width":1920,"height":1080,"match":1})", 1, Invalid{}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_display_request(json::parse(c.json), c.screens), c.want) << c.json;
}

TEST(DisplayReply, Members) {
    DisplayResult done;
    done.ok = true;
    done.screen = 0;
    done.width = 1280;
    done.height = 720;
    EXPECT_EQ(checked(encode_display_reply(done)), R"({"display":{"ok":true,"screen":0,"width":1280,"height":720}})");
    DisplayResult restored;
    restored.ok = true;
    restored.restored = true;
    EXPECT_EQ(checked(encode_display_reply(restored)), R"({"display":{"ok":true,"restored":true}})");
    EXPECT_EQ(checked(encode_display_reply(display_error("busy"))), R"({"display":{"ok":false,"error":"busy"}})");
}

TEST(VdisplayRequest, Decoding) {
    using vdisplay::Add;
    using vdisplay::Invalid;
    using vdisplay::Remove;
    const std::pair<std::string_view, VdisplayRequest> cases[] = {
        {R"({"op":"add","width":4096,"height":2160})", Add{4096, 2160, 60, false}},
        {R"({"op":"add","width":480,"height":480,"refresh":24,"replace":true})", Add{480, 480, 24, true}},
        {R"({"op":"add","width":1920,"height":1080,"refresh":null,"replace":null})", Add{1920, 1080, 60, false}},
        {R"({"op":"add","width":4096,"height":2161})", Invalid{VdisplayOp::Add}},
        {R"({"op":"add","width":1920,"height":1080,"refresh":23})", Invalid{VdisplayOp::Add}},
        {R"({"op":"add","width":1920,"height":1080,"refresh":145})", Invalid{VdisplayOp::Add}},
        {R"({"op":"add","width":1920,"height":1080,"replace":"yes"})", Invalid{VdisplayOp::Add}},
        {R"({"op":"add","width":479,"height":1080})", Invalid{VdisplayOp::Add}},
        {R"({"op":"add","width":1920})", Invalid{VdisplayOp::Add}},
        {R"({"op":"remove"})", Remove{}},
        {R"({"op":"remove","id":null})", Remove{}},
        {R"({"op":"remove","id":4294967295})", Remove{4294967295u}},
        {R"({"op":"remove","id":0})", Invalid{VdisplayOp::Remove}},
        {R"({"op":"remove","id":"1"})", Invalid{VdisplayOp::Remove}},
        {R"({"op":"resize"})", Invalid{VdisplayOp::None}},
        {R"({"op":"ADD","width":1920,"height":1080})", Invalid{VdisplayOp::None}},
        {R"({"width":1920,"height":1080})", Invalid{VdisplayOp::None}},
        {R"("add")", Invalid{VdisplayOp::None}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decode_vdisplay(json::parse(text)), want) << text;
    EXPECT_TRUE(is_valid_vdisplay_mode(4096, 2160, 144));
    EXPECT_FALSE(is_valid_vdisplay_mode(4096, 2161, 60));
    EXPECT_FALSE(is_valid_vdisplay_mode(1920, 1080, 0));
}

TEST(VdisplayReply, Members) {
    EXPECT_EQ(checked(encode_vdisplay_reply(vdisplay_ok({}))), R"({"vdisplay":{"ok":true,"displays":[]}})");
    VdisplayResult added = vdisplay_ok({{3, 1920, 1080, 60, true, false}, {4, 800, 600, 75, false, true}});
    added.op = VdisplayOp::Add;
    added.id = 3;
    EXPECT_EQ(checked(encode_vdisplay_reply(added)),
              R"({"vdisplay":{"ok":true,"op":"add","id":3,"displays":[)"
              R"({"id":3,"width":1920,"height":1080,"refresh":60,"replace":true,"auto":false},)"
              R"({"id":4,"width":800,"height":600,"refresh":75,"replace":false,"auto":true}]}})");
    EXPECT_EQ(checked(encode_vdisplay_reply(vdisplay_result(VdisplayOp::Remove, "unknown", {}))),
              R"({"vdisplay":{"ok":false,"op":"remove","error":"unknown","displays":[]}})");
    EXPECT_EQ(checked(encode_vdisplay_reply(vdisplay_result(VdisplayOp::None, "invalid", {}))),
              R"({"vdisplay":{"ok":false,"error":"invalid","displays":[]}})");
}

TEST(PrivacyRequest, Decoding) {
    using privacy::Invalid;
    using privacy::Off;
    using privacy::On;
    const std::string units200 = std::string(198, 'a') + "😀";     // 198 + 2 units
    const std::string units201 = std::string(199, 'a') + "😀";
    const std::string spaced200 = " " + std::string(198, 'b') + " ";
    const std::pair<std::string, PrivacyRequest> cases[] = {
        {R"("off")", Off{}},
        {R"("OFF")", Invalid{}},
        {R"({"on":true})", On{std::nullopt, false}},
        {R"({"on":false})", Invalid{}},
        {R"({"on":1})", Invalid{}},
        {R"({"on":true,"blockInput":true,"message":"  Ne touchez à rien \n"})", On{"Ne touchez à rien", true}},
        {R"({"on":true,"blockInput":null,"message":null})", On{std::nullopt, false}},
        {R"({"on":true,"blockInput":"yes"})", Invalid{}},
        {R"({"on":true,"message":"   "})", On{std::nullopt, false}},
        {R"({"on":true,"message":"\u3000\u00a0"})", On{std::nullopt, false}},
        {R"({"on":true,"message":5})", Invalid{}},
        {"{\"on\":true,\"message\":\"" + units200 + "\"}", On{units200, false}},
        {"{\"on\":true,\"message\":\"" + units201 + "\"}", Invalid{}},
        {"{\"on\":true,\"message\":\"" + std::string(200, 'e') + "\"}", On{std::string(200, 'e'), false}},
        {"{\"on\":true,\"message\":\"" + spaced200 + "\"}", On{std::string(198, 'b'), false}},
        {"{\"on\":true,\"message\":\"" + std::string(100, 'x') + std::string(101, ' ') + "\"}", Invalid{}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(decode_privacy_request(json::parse(text)), want) << text;
}

TEST(PrivacyReply, BlockInputOnlyWhenOnAndBlocking) {
    PrivacyResult r;
    r.ok = true;
    r.on = true;
    EXPECT_EQ(checked(encode_privacy_reply(r)), R"({"privacy":{"ok":true,"on":true}})");
    r.block_input = true;
    r.reason = "local";
    EXPECT_EQ(checked(encode_privacy_reply(r)), R"({"privacy":{"ok":true,"on":true,"blockInput":true,"reason":"local"}})");
    r.on = false;
    EXPECT_EQ(checked(encode_privacy_reply(r)), R"({"privacy":{"ok":true,"on":false,"reason":"local"}})");
    EXPECT_EQ(checked(encode_privacy_reply(privacy_error("denied", true))),
              R"({"privacy":{"ok":false,"on":true,"error":"denied"}})");
}

TEST(Screens, FirstSixteenWithFloatsThatReadBack) {
    std::vector<ScreenEntry> screens;
    screens.push_back({0, 0, 1920, 1080, 1.25, 2400, 1350, true});
    screens.push_back({-1280.5, 0.1, 1280, 1024, NAN, 1280, 1024, false});
    EXPECT_EQ(checked(encode_screens(screens)),
              R"({"screens":[{"x":0.0,"y":0.0,"w":1920.0,"h":1080.0,"pw":2400,"ph":1350,"scale":1.25,"primary":true},)"
              R"({"x":-1280.5,"y":0.1,"w":1280.0,"h":1024.0,"pw":1280,"ph":1024,"scale":null,"primary":false}]})");
    screens.assign(20, ScreenEntry{});
    for (std::size_t i = 0; i < screens.size(); ++i) screens[i].pw = static_cast<std::uint32_t>(i + 1);
    const std::string t = checked(encode_screens(screens));
    EXPECT_NE(t.find("\"pw\":16,"), std::string::npos);
    EXPECT_EQ(t.find("\"pw\":17,"), std::string::npos);
    EXPECT_EQ(checked(encode_screens({})), R"({"screens":[]})");
}

}  // namespace
}  // namespace zanur::vexo::messages::display_msg
