#include "vexo/messages/chat.hpp"

#include <gtest/gtest.h>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages {
namespace {

using testing::bytes_of;
using testing::text_of;

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string msg_json(std::string_view extra) {
    return std::string(R"({"t":"msg","id":"m1","text":"bonjour","at":5)") + std::string(extra) + "}";
}

TEST(DecodeChat, MessageFieldsAndLenientOptionals) {
    auto r = decode_chat(bytes_of(msg_json(R"(,"from":"tech","name":"Ana")")));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(**r, ChatMessage(ChatMsg{"m1", "bonjour", 5, "tech", "Ana"}));

    const std::string long_from = repeat("f", 65), long_name = repeat("n", 129);
    r = decode_chat(bytes_of(msg_json(",\"from\":\"" + long_from + "\",\"name\":\"" + long_name + "\"")));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(std::get<ChatMsg>(**r).from, std::nullopt);
    EXPECT_EQ(std::get<ChatMsg>(**r).name, std::nullopt);

    r = decode_chat(bytes_of(msg_json(R"(,"from":"","name":"")")));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(std::get<ChatMsg>(**r).from, std::nullopt);
    EXPECT_EQ(std::get<ChatMsg>(**r).name, "");

    // The text is kept as received, untrimmed.
    r = decode_chat(bytes_of(R"({"t":"msg","id":"x","text":"  hi \n","at":-5})"));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ(std::get<ChatMsg>(**r).text, "  hi \n");
    EXPECT_EQ(std::get<ChatMsg>(**r).at, -5);
}

TEST(DecodeChat, OtherKinds) {
    const std::pair<std::string_view, ChatMessage> cases[] = {
        {R"({"t":"read","id":"a"})", ChatRead{"a"}},
        {R"({"t":"ack","id":"b"})", ChatAck{"b"}},
        {R"({"t":"typing","on":false})", ChatTyping{false}},
    };
    for (const auto& [json, want] : cases) {
        auto r = decode_chat(bytes_of(json));
        ASSERT_TRUE(r && r->has_value()) << json;
        EXPECT_EQ(**r, want);
    }
    auto unknown = decode_chat(bytes_of(R"({"t":"wave"})"));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->has_value());
}

TEST(DecodeChat, Refusals) {
    const std::string blank = "\" \\ufeff \\u3000\"";
    const std::string cases[] = {
        "{}",
        R"({"t":7})",
        R"({"t":"typing","on":1})",
        R"({"t":"read","id":""})",
        "{\"t\":\"ack\",\"id\":\"" + repeat("i", 65) + "\"}",
        R"({"t":"msg","id":"m","at":1})",
        R"({"t":"msg","id":"m","text":"x","at":1.5})",
        R"({"t":"msg","id":"m","text":"x","at":9223372036854775808})",
        R"({"t":"msg","id":"m","text":"x"})",
        "{\"t\":\"msg\",\"id\":\"m\",\"at\":1,\"text\":" + blank + "}",
        "{\"t\":\"msg\",\"id\":\"m\",\"at\":1,\"text\":\"" + repeat("é", 4097) + "\"}",
        "{\"t\":\"msg\",\"id\":\"m\",\"at\":1,\"text\":\"a\",\"pad\":\"" + repeat("x", 16'384) + "\"}",
    };
    for (const auto& json : cases) {
        auto r = decode_chat(bytes_of(json));
        ASSERT_FALSE(r) << json.substr(0, 80);
        EXPECT_EQ(r.error(), VexoError::protocol("chat invalide")) << json.substr(0, 80);
    }
    EXPECT_EQ(decode_chat(bytes_of("[]")).error(), VexoError::protocol(kObjectExpected));
}

TEST(ChatText, CountsCharactersNotBytes) {
    EXPECT_TRUE(is_valid_text(repeat("é", 4096)));    // 8192 bytes
    EXPECT_FALSE(is_valid_text(repeat("é", 4097)));
    EXPECT_FALSE(is_valid_text(" \t\xEF\xBB\xBF\xE2\x80\xA8"));
    EXPECT_FALSE(is_valid_text(""));
    EXPECT_TRUE(is_valid_text("\xE2\x80\x8B"));   // zero-width space is not White_Space
    EXPECT_EQ(limit_text_4096(std::nullopt), std::nullopt);
    EXPECT_EQ(limit_text_4096(" a "), " a ");
}

TEST(EncodeChat, WritesMembersInOrderAndReadsBack) {
    const std::pair<ChatMessage, std::string_view> cases[] = {
        {ChatMsg{"m1", "salut \"toi\"\n", -3, std::nullopt, std::nullopt},
         R"({"t":"msg","id":"m1","text":"salut \"toi\"\n","at":-3})"},
        {ChatMsg{"m1", "x", 9, "tech", ""}, R"({"t":"msg","id":"m1","text":"x","at":9,"from":"tech","name":""})"},
        {ChatRead{"r"}, R"({"t":"read","id":"r"})"},
        {ChatAck{"a"}, R"({"t":"ack","id":"a"})"},
        {ChatTyping{true}, R"({"t":"typing","on":true})"},
    };
    for (const auto& [message, want] : cases) {
        auto r = encode_chat(message);
        ASSERT_TRUE(r) << want;
        EXPECT_EQ(text_of(*r), want);
        EXPECT_EQ(testing::python_reread(*r), std::string(want));
        // And our own decoder gets the same message back.
        auto back = decode_chat(*r);
        ASSERT_TRUE(back && back->has_value());
        EXPECT_EQ(**back, message);
    }
}

TEST(EncodeChat, RefusesBadFieldsAndOversizedJson) {
    EXPECT_FALSE(encode_chat(ChatRead{""}));
    EXPECT_FALSE(encode_chat(ChatMsg{"m", "   ", 0, std::nullopt, std::nullopt}));
    EXPECT_FALSE(encode_chat(ChatMsg{"m", "x", 0, "", std::nullopt}));
    EXPECT_FALSE(encode_chat(ChatMsg{"m", "x", 0, std::nullopt, repeat("n", 129)}));
    // 4096 four-byte characters pass the text check but not the payload size.
    auto r = encode_chat(ChatMsg{"m", repeat("😀", 4096), 0, std::nullopt, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), VexoError::protocol("chat invalide"));
    // Escapes can make a short text too long: 4000 control characters become 24000 bytes.
    EXPECT_FALSE(encode_chat(ChatMsg{"m", "a" + std::string(4000, '\x01'), 0, std::nullopt, std::nullopt}));
}

TEST(Clipboard, SizeLimitAndReplacement) {
    EXPECT_TRUE(decode_clipboard(Bytes(clipboard_max_bytes, 'a')));
    EXPECT_EQ(decode_clipboard(Bytes(clipboard_max_bytes + 1, 'a')).error(),
              VexoError::protocol("presse-papiers trop grand"));
    const std::pair<std::string, std::string> cases[] = {
        {"\xFF\x41", "\uFFFD" "A"},
        {"caf\xC3\xA9", "café"},
        {"\xE2\x82", "\uFFFD"},                      // truncated sequence: one replacement
        {"\xE2\x82\x41", "\uFFFD" "A"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // surrogate: each byte replaced
        {"\xF0\x9F\x98\x80!", "😀!"},
        {"\xC0\x80", "\uFFFD\uFFFD"},
        {"", ""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(*decode_clipboard(bytes_of(in)), want);
}

TEST(RatingTicket, LengthAndEncoding) {
    EXPECT_EQ(*decode_rating_ticket(Bytes(2048, 'k')), std::string(2048, 'k'));
    const Bytes bad[] = {Bytes{}, Bytes(2049, 'k'), Bytes{'a', 0xFF}};
    for (const auto& b : bad)
        EXPECT_EQ(decode_rating_ticket(b).error(), VexoError::protocol("ticket d'évaluation invalide"));
}

TEST(PowerNotice, OneMemberKind) {
    const std::pair<PowerKind, std::string_view> cases[] = {
        {PowerKind::Restart, R"({"kind":"restart"})"}, {PowerKind::Shutdown, R"({"kind":"shutdown"})"},
        {PowerKind::Off, R"({"kind":"off"})"},         {PowerKind::Sleep, R"({"kind":"sleep"})"},
        {PowerKind::Logoff, R"({"kind":"logoff"})"},   {PowerKind::Cancel, R"({"kind":"cancel"})"},
    };
    for (auto [kind, want] : cases) EXPECT_EQ(text_of(encode_power_kind(kind)), want);
}

}  // namespace
}  // namespace zanur::vexo::messages
