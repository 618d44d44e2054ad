#include "vexo/messages/input.hpp"

#include <gtest/gtest.h>

#include "vexo/messages/json_check_support.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::vexo::messages {
namespace {

using testing::bytes_of;

std::string input_error(std::string_view json) {
    auto r = decode_input(bytes_of(json));
    if (r) return "ok";
    return std::string(r.error().text);
}

TEST(DecodeInput, ValidMessagesOfEachType) {
    struct Case {
        std::string_view json;
        InputEvent event;
    };
    const Case cases[] = {
        {R"({"t":"ptr","k":"move","x":0.25,"y":1,"b":0})", PointerInput{PointerAction::Move, 0, 0, 0.25, 1.0}},
        {R"({"t":"ptr","k":"down","x":0,"y":0.5,"b":7,"s":15})", PointerInput{PointerAction::Down, 7, 15, 0.0, 0.5}},
        {R"({"t":"ptr","k":"up","x":-0.0,"y":1.0,"b":2,"s":3})", PointerInput{PointerAction::Up, 2, 3, 0.0, 1.0}},
        {R"({"t":"scroll","dx":100000,"dy":-100000.0})", ScrollInput{100000.0, -100000.0}},
        {R"({"t":"scroll","dx":0,"dy":-2.5})", ScrollInput{0.0, -2.5}},
        {R"({"t":"key","id":1099511627775,"down":true})", KeyInput{true, 1099511627775ULL}},
        {R"({"t":"key","id":0,"down":false})", KeyInput{false, 0}},
        {R"({"t":"special","k":"ctrlAltDel"})", SpecialInput{SpecialKey::CtrlAltDel}},
        {R"({"t":"special","k":"restartSafeMode"})", SpecialInput{SpecialKey::RestartSafeMode}},
    };
    for (const auto& c : cases) {
        auto r = decode_input(bytes_of(c.json));
        ASSERT_TRUE(r) << c.json << ": " << r.error().text;
        EXPECT_EQ(*r, c.event) << c.json;
    }
}

TEST(DecodeInput, RefusalsCarryTheirText) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "type d'entrée inconnu"},
        {R"({"t":"Special","k":"ctrlAltDel"})", "type d'entrée inconnu"},
        {R"({"t":5})", "type d'entrée inconnu"},
        {R"({"t":"special","k":"sleep"})", "touche spéciale inconnue"},
        {R"({"t":"special"})", "touche spéciale inconnue"},
        {R"({"t":"scroll","dx":100000.5,"dy":0})", "défilement invalide"},
        {R"({"t":"scroll","dx":1})", "défilement invalide"},
        {R"({"t":"scroll","dx":"1","dy":1})", "défilement invalide"},
        {R"({"t":"scroll","dx":1e400,"dy":1})", "défilement invalide"},   // read as infinity
        {R"({"t":"key","id":1099511627776,"down":true})", "touche invalide"},
        {R"({"t":"key","id":-1,"down":true})", "touche invalide"},
        {R"({"t":"key","id":65.0,"down":true})", "touche invalide"},
        {R"({"t":"key","id":65,"down":1})", "touche invalide"},
        {R"({"t":"ptr","k":"move","x":0.5,"y":0.5})", "pointeur invalide"},           // button required
        {R"({"t":"ptr","k":"move","x":0.5,"y":0.5,"b":8})", "pointeur invalide"},
        {R"({"t":"ptr","k":"move","x":0.5,"y":0.5,"b":0,"s":16})", "pointeur invalide"},
        {R"({"t":"ptr","k":"move","x":0.5,"y":0.5,"b":0,"s":0.0})", "pointeur invalide"},
        {R"({"t":"ptr","k":"move","x":0.5,"y":0.5,"b":0,"s":null})", "pointeur invalide"},
        {R"({"t":"ptr","k":"move","x":1.0000001,"y":0.5,"b":0})", "pointeur invalide"},
        {R"({"t":"ptr","k":"move","x":-0.0001,"y":0.5,"b":0})", "pointeur invalide"},
        {R"({"t":"ptr","k":"drag","x":0.5,"y":0.5,"b":0})", "pointeur invalide"},
        {R"([1])", "corps JSON attendu"},
    };
    for (auto [json, text] : cases) EXPECT_EQ(input_error(json), text) << json;
}

TEST(DecodeOverlay, ValidMessages) {
    struct Case {
        std::uint8_t code;
        std::string_view json;
        InputEvent event;
    };
    const Case cases[] = {
        {21, R"({"on":true,"s":2,"x":0.1,"y":0.9})", RemotePointer{2, true, 0.1, 0.9}},
        {21, R"({"on":false,"s":0})", RemotePointer{0, false, 0.0, 0.0}},
        {21, R"({"on":false,"s":0,"x":"ignored"})", RemotePointer{0, false, 0.0, 0.0}},
        {22, R"({"op":"add","s":1,"k":"circle","p":[0,0.5,1,0.25]})", DrawShape{1, DrawTool::Circle, 0, 0.5, 1, 0.25}},
        {22, R"({"op":"clear","s":99,"extra":[1]})", DrawClear{}},
        {23, R"({"block":true,"black":false})", LocalBlock{true, false}},
    };
    for (const auto& c : cases) {
        auto r = decode_overlay_input(c.code, bytes_of(c.json));
        ASSERT_TRUE(r) << c.json;
        EXPECT_EQ(*r, c.event) << c.json;
    }
}

TEST(DecodeOverlay, UnusableMessagesGiveNothing) {
    const std::pair<std::uint8_t, std::string> cases[] = {
        {21, R"({"on":true,"s":0})"},
        {21, R"({"on":1,"s":0})"},
        {21, R"({"on":false})"},
        {22, R"({"op":"add","s":0,"k":"arrow","p":[0,0,1,1,1]})"},
        {22, R"({"op":"add","s":0,"k":"line","p":[0,0,1,1]})"},
        {22, R"({"op":"add","s":0,"k":"arrow","p":[0,0,1,2]})"},
        {22, R"({"op":"add","k":"arrow","p":[0,0,1,1]})"},
        {22, R"({"op":"erase"})"},
        {23, R"({"block":true})"},
        {20, R"({"block":true,"black":true})"},
        {24, R"({"block":true,"black":true})"},
        {23, "{\"block\":true,\"black\":true}\xFF"},
    };
    for (const auto& [code, json] : cases) EXPECT_FALSE(decode_overlay_input(code, bytes_of(json))) << json;
}

TEST(DecodeOverlay, PayloadOver256BytesIsDropped) {
    std::string json = R"({"block":true,"black":true})";
    const std::string padded = json.substr(0, json.size() - 1) + std::string(256 - json.size(), ' ') + "}";
    ASSERT_EQ(padded.size(), 256u);
    EXPECT_TRUE(decode_overlay_input(code_byte(MessageCode::LocalInputBlock), bytes_of(padded)));
    EXPECT_FALSE(decode_overlay_input(code_byte(MessageCode::LocalInputBlock), bytes_of(padded + " ")));
}

}  // namespace
}  // namespace zanur::vexo::messages
