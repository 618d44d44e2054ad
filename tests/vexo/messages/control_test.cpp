#include "vexo/messages/control.hpp"

#include <gtest/gtest.h>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages {
namespace {

using testing::bytes_of;
using testing::text_of;

ControlMessage decode(std::string_view text) {
    auto r = decode_control(bytes_of(text));
    EXPECT_TRUE(r) << text;
    return r ? std::move(*r) : ControlMessage{};
}

TEST(DecodeControl, EmptyObjectHasEveryDefault) {
    const ControlMessage m = decode("{}");
    EXPECT_FALSE(m.cursor || m.quality || m.frames || m.lighten || m.display || m.exec || m.audio || m.mic ||
                 m.record || m.privacy || m.vdisplay || m.text_focus);
    EXPECT_TRUE(m.codecs.empty());
    EXPECT_EQ(m.quic, QuicBindState::Absent);
    EXPECT_FALSE(m.overlay || m.live_tiles || m.keyframe || m.timing || m.link_report || m.sas);
}

TEST(DecodeControl, FrontErrorsComeFromTheJsonLayer) {
    EXPECT_EQ(decode_control(bytes_of("[]")).error(), VexoError::protocol(kObjectExpected));
    EXPECT_EQ(decode_control(bytes_of("{} 1")).error(), VexoError::protocol(kInvalidJson));
    EXPECT_EQ(decode_control(bytes_of("{\"a\":\"\xC3\"}")).error(), VexoError::protocol(kInvalidUtf8));
}

TEST(DecodeControl, CursorAndQualityAcceptOnlyExactValues) {
    struct Case {
        std::string_view json;
        std::optional<CursorMode> cursor;
    };
    for (const auto& c : std::initializer_list<Case>{{R"({"cursor":true})", CursorMode::Plain},
                                                     {R"({"cursor":"z"})", CursorMode::Compressed},
                                                     {R"({"cursor":false})", std::nullopt},
                                                     {R"({"cursor":"Z"})", std::nullopt},
                                                     {R"({"cursor":"zz"})", std::nullopt},
                                                     {R"({"cursor":1})", std::nullopt}})
        EXPECT_EQ(decode(c.json).cursor, c.cursor) << c.json;


    const std::pair<std::string_view, std::optional<QualityMode>> qualities[] = {
        {"auto", QualityMode::Auto},       {"speed", QualityMode::Speed},    {"balanced", QualityMode::Balanced},
        {"quality", QualityMode::Quality}, {"dataSaver", QualityMode::DataSaver}, {"custom", QualityMode::Custom},
        {"Auto", std::nullopt},            {"datasaver", std::nullopt},      {"", std::nullopt}};
    for (auto [word, mode] : qualities)
        EXPECT_EQ(decode("{\"quality\":\"" + std::string(word) + "\"}").quality, mode) << word;
    EXPECT_EQ(decode(R"({"quality":3})").quality, std::nullopt);
}

TEST(DecodeControl, FlagsNeedTheLiteralTrue) {
    const ControlMessage m = decode(
        R"({"overlay":1,"liveTiles":"true","keyframe":true,"timing":true,"linkReport":null,"sas":true,)"
        R"("audio":false,"mic":0,"textFocus":true,"frames":"video","record":"stop"})");
    EXPECT_FALSE(m.overlay);
    EXPECT_FALSE(m.live_tiles);
    EXPECT_TRUE(m.keyframe);
    EXPECT_TRUE(m.timing);
    EXPECT_FALSE(m.link_report);
    EXPECT_TRUE(m.sas);
    EXPECT_EQ(m.audio, false);
    EXPECT_EQ(m.mic, std::nullopt);
    EXPECT_EQ(m.text_focus, true);
    EXPECT_EQ(m.frames, "video");
    EXPECT_EQ(m.record, RecordAction::Stop);
    EXPECT_EQ(decode(R"({"record":"Stop"})").record, std::nullopt);
}

TEST(DecodeControl, CodecListKeepsStringsInOrder) {
    EXPECT_EQ(decode(R"({"codecs":["h264-420",5,null,"vp9-444"]})").codecs,
              (std::vector<std::string>{"h264-420", "vp9-444"}));
    EXPECT_TRUE(decode(R"({"codecs":"h264-420"})").codecs.empty());
}

TEST(DecodeControl, LightenRules) {
    using L = std::optional<LightenRequest>;
    const std::pair<std::string_view, L> cases[] = {
        {R"({"lighten":{}})", LightenRequest{}},
        {R"({"lighten":{"wallpaper":null,"grayText":true}})", LightenRequest{false, false, true}},
        {R"({"lighten":{"wallpaper":true,"animations":true,"grayText":false}})", LightenRequest{true, true, false}},
        {R"({"lighten":{"wallpaper":1}})", std::nullopt},
        {R"({"lighten":{"grayText":true,"animations":"yes"}})", std::nullopt},
        {R"({"lighten":true})", std::nullopt},
    };
    for (const auto& [json, want] : cases) EXPECT_EQ(decode(json).lighten, want) << json;
}

TEST(DecodeControl, QuicBindingHasThreeStates) {
    struct Case {
        std::string_view json;
        QuicBindState state;
        Bytes bind;
    };
    const Case cases[] = {
        {R"({})", QuicBindState::Absent, {}},
        {R"({"quic":null})", QuicBindState::PresentWithoutBinding, {}},
        {R"({"quic":7})", QuicBindState::PresentWithoutBinding, {}},
        {R"({"quic":{}})", QuicBindState::PresentWithoutBinding, {}},
        {R"({"quic":{"bind":"!!!!"}})", QuicBindState::PresentWithoutBinding, {}},
        {R"({"quic":{"bind":5}})", QuicBindState::PresentWithoutBinding, {}},
        {R"({"quic":{"bind":""}})", QuicBindState::PresentWithBinding, {}},
        {R"({"quic":{"bind":"AQID"}})", QuicBindState::PresentWithBinding, {1, 2, 3}},
        {R"({"quic":{"bind":"-_8="}})", QuicBindState::PresentWithBinding, {0xFB, 0xFF}},
    };
    for (const auto& c : cases) {
        const ControlMessage m = decode(c.json);
        EXPECT_EQ(m.quic, c.state) << c.json;
        EXPECT_EQ(m.quic_bind, c.bind) << c.json;
    }
}

TEST(DecodeControl, RawMembersAreHandedOverUnparsed) {
    const ControlMessage m = decode(
        R"({"display":{"width":1920,"height":1080},"exec":{"info":true},"privacy":"off","vdisplay":[1,2]})");
    ASSERT_TRUE(m.display && m.exec && m.privacy && m.vdisplay);
    EXPECT_EQ(m.display->at("width").as_int64(), 1920);
    EXPECT_TRUE(m.exec->at("info").as_bool());
    EXPECT_EQ(m.privacy->as_string(), "off");
    EXPECT_EQ(m.vdisplay->as_array().size(), 2u);
    EXPECT_TRUE(decode(R"({"display":null})").display->is_null());   // present, even as null
}

std::string encode_text(const Result<Bytes, VexoError>& r) {
    EXPECT_TRUE(r);
    if (!r) return {};
    // Every host message must read back unchanged in an independent reader.
    EXPECT_EQ(testing::python_reread(*r), text_of(*r));
    return text_of(*r);
}

TEST(SessionInfo, MinimalDescriptionHasFiveMembers) {
    SessionDescription d;
    d.encoder = "tiles";
    d.screens = 1;
    EXPECT_EQ(encode_text(encode_session_info(d)),
              R"({"encoder":"tiles","codec":"RGBA","proto":2,"caps":[],"screens":1})");
}

TEST(SessionInfo, FullDescriptionInOrder) {
    SessionDescription d;
    d.encoder = "h264";
    d.caps = {"files", "cursor", "chat"};
    d.screens = 2;
    d.lighten = {true, false, true};
    d.video = {"h264-420", "hevc-444"};
    d.hostname = "poste \"Ana\"";
    d.os = "windows";
    d.app_name = "zanur-support";
    d.app_version = "1.4.0+b_7";
    d.resume_id = "000123456";
    d.resume_window_s = 120;
    EXPECT_EQ(encode_text(encode_session_info(d)),
              R"({"encoder":"h264","codec":"RGBA","proto":2,"caps":["files","cursor","chat"],"screens":2,)"
              R"("lighten":["wallpaper","grayText"],"video":["h264-420","hevc-444"],"hostname":"poste \"Ana\"",)"
              R"("os":"windows","app":{"name":"zanur-support","version":"1.4.0+b_7"},)"
              R"("resume":{"id":"000123456","window_s":120}})");
}

TEST(SessionInfo, BadAppOrResumeIsLeftOut) {
    struct Case {
        std::optional<std::string> name;
        std::string version;
        std::optional<std::string> resume;
        bool app;
        bool has_resume;
    };
    const Case cases[] = {
        {"app", std::string(32, '9'), "123456789", true, true},
        {"app", std::string(33, '9'), "12345678", false, false},
        {"my app", "1.0", "12345678a", false, false},
        {"app", "", "1234567890", false, false},
        {std::nullopt, "1.0", std::nullopt, false, false},
        {"app", "1.0/2", "999999999", false, true},
    };
    for (const auto& c : cases) {
        SessionDescription d;
        d.encoder = "x";
        d.app_name = c.name;
        d.app_version = c.version;
        d.resume_id = c.resume;
        const std::string t = encode_text(encode_session_info(d));
        EXPECT_EQ(t.find("\"app\"") != std::string::npos, c.app) << t;
        EXPECT_EQ(t.find("\"resume\"") != std::string::npos, c.has_resume) << t;
    }
}

TEST(SessionInfo, TextThatIsNotUtf8IsNotSent) {
    SessionDescription d;
    d.encoder = "x";
    d.hostname = "\xFF";
    EXPECT_EQ(encode_session_info(d).error(), VexoError::protocol(kNotSerialisable));
}

TEST(HostControl, ShortMessages) {
    LinkReport r{3, 30, 1920, 4000, std::nullopt, 12, true, std::nullopt, std::nullopt};
    EXPECT_EQ(encode_text(encode_link_report(r)),
              R"({"link":{"level":3,"fps":30,"width":1920,"target":4000,"queue":12,"congested":true}})");
    r.delivered = 3500;
    r.jpeg = 80;
    r.cap = 6000;
    EXPECT_EQ(encode_text(encode_link_report(r)),
              R"({"link":{"level":3,"fps":30,"width":1920,"target":4000,"delivered":3500,"queue":12,)"
              R"("congested":true,"jpeg":80,"cap":6000}})");
    EXPECT_EQ(encode_text(encode_record_state(RecordAction::Deny)), R"({"record":"deny"})");
    EXPECT_EQ(encode_text(encode_special_result(SpecialKey::RestartSafeMode, false)),
              R"({"special":{"key":"restartSafeMode","ok":false}})");
    EXPECT_EQ(encode_text(encode_quic_bind(std::nullopt)), R"({"quic":{"bind":null}})");
    const Bytes bind(32, 0xFF);
    EXPECT_EQ(encode_text(encode_quic_bind(std::span<const std::uint8_t>(bind))),
              R"({"quic":{"bind":"//////////////////////////////////////////8="}})");
    EXPECT_EQ(encode_text(encode_text_field(true)), R"({"textField":true})");
}

}  // namespace
}  // namespace zanur::vexo::messages
