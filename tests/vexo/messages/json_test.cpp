#include "vexo/messages/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages {
namespace {

using testing::bytes_of;
using testing::python_reread;

std::optional<std::string_view> parse_error(std::string_view text) {
    auto r = parse_json_object(bytes_of(text));
    if (r) return std::nullopt;
    EXPECT_EQ(r.error().kind, VexoErrorKind::Protocol);
    return r.error().text;
}

TEST(ParseJsonObject, RefusalsCarryTheirTextInOrder) {
    struct Case {
        std::string text;
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"{}", std::nullopt},
        {"{}\n", std::nullopt},
        {" \t\r\n{} \t\r\n", std::nullopt},
        {"", kInvalidJson},
        {"{} x", kInvalidJson},
        {"{}{}", kInvalidJson},
        {"{}\f", kInvalidJson},                      // form feed is no JSON white space
        {"\xEF\xBB\xBF{}", kInvalidJson},            // a byte-order mark is valid UTF-8 but no JSON
        {"{\"a\":1,}", kInvalidJson},
        {"{\"a\":NaN}", kInvalidJson},
        {"{\"a\":\"\\ud800\"}", kInvalidJson},       // lone surrogate escape
        {"[1]", kObjectExpected},
        {"\"x\"", kObjectExpected},
        {"null", kObjectExpected},
        {"{\"a\":\"\xFF\"}", kInvalidUtf8},
        {"\xC0\xAF{}", kInvalidUtf8},                // overlong encoding
        {"{\"a\":\"\xED\xA0\x80\"}", kInvalidUtf8},  // encoded surrogate
        {"[\xF4\x90\x80\x80]", kInvalidUtf8},        // above U+10FFFF, checked before JSON
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(ParseJsonObject, LaterDuplicateKeyWins) {
    auto r = parse_json_object(bytes_of(R"({"a":1,"b":true,"a":"two"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(as_string(member(*r, "a")), "two");
    EXPECT_EQ(r->size(), 2u);
}

TEST(ParseJsonObject, NestingIsBounded) {
    auto nested = [](std::size_t depth) {
        std::string s = "{\"a\":";
        for (std::size_t i = 1; i < depth; ++i) s += "[";
        for (std::size_t i = 1; i < depth; ++i) s += "]";
        return s + "}";
    };
    EXPECT_TRUE(parse_json_object(bytes_of(nested(json_max_depth))));
    EXPECT_EQ(parse_error(nested(json_max_depth + 1)), kInvalidJson);
    // Deep enough to overflow a recursive reader's stack.
    EXPECT_EQ(parse_error(nested(200'000)), kInvalidJson);
}

TEST(JsonNumbers, KeepTheirKind) {
    auto r = parse_json_object(bytes_of(
        R"({"u":18446744073709551615,"big":18446744073709551616,"i":-9223372036854775808,)"
        R"("f":1.0,"e":1e2,"n":-5,"z":-0})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(as_unsigned(member(*r, "u")), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(as_signed(member(*r, "u")), std::nullopt);
    EXPECT_EQ(as_unsigned(member(*r, "big")), std::nullopt);   // beyond 64 bits: a float
    EXPECT_TRUE(as_number(member(*r, "big")).has_value());
    EXPECT_EQ(as_signed(member(*r, "i")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(as_unsigned(member(*r, "f")), std::nullopt);     // fraction: not an integer
    EXPECT_EQ(as_unsigned(member(*r, "e")), std::nullopt);     // exponent: not an integer
    EXPECT_EQ(as_number(member(*r, "e")), 100.0);
    EXPECT_EQ(as_unsigned(member(*r, "n")), std::nullopt);
    EXPECT_EQ(as_signed(member(*r, "n")), -5);
    EXPECT_EQ(as_number(member(*r, "z")), 0.0);
}

TEST(Base64, DecodesBothAlphabetsAndRefusesBadPadding) {
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::string()},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"-_-_", "\xFB\xFF\xBF"},
        {"+_-/", "\xFB\xFF\xBF"},
        {"QUI", std::nullopt},        // not a multiple of four
        {"Q===", std::nullopt},       // three pads
        {"====", std::nullopt},
        {"QQ==QUJD", std::nullopt},   // padded group before another group
        {"Q=Q=", std::nullopt},       // pad before data
        {"QU!D", std::nullopt},
        {"QU D", std::nullopt},
        {"QR==", "A"},                // leftover low bits are not checked
    };
    for (const auto& c : cases) {
        auto got = base64_decode(c.text);
        if (!c.bytes) {
            EXPECT_FALSE(got.has_value()) << c.text;
        } else {
            ASSERT_TRUE(got.has_value()) << c.text;
            EXPECT_EQ(testing::text_of(*got), *c.bytes) << c.text;
        }
    }
}

TEST(Base64, EncodeMatchesRfcVectorsAndRoundTrips) {
    const std::pair<std::string_view, std::string_view> rfc4648[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, coded] : rfc4648) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), coded);
        EXPECT_EQ(base64_decode(coded), bytes_of(plain));
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(JsonWriter, OutputReadsBackInPythonUnchanged) {
    JsonWriter w;
    w.begin_object();
    w.key("s").string("quote\" back\\ nl\n tab\t cr\r bs\b ff\f ctl\x01\x1f del\x7f é 😀 /");
    w.key("u").u64(std::numeric_limits<std::uint64_t>::max());
    w.key("i").i64(std::numeric_limits<std::int64_t>::min());
    w.key("f").f64(1920.0);
    w.key("g").f64(0.1);
    w.key("h").f64(-2.5e-8);
    w.key("nan").f64(std::nan(""));
    w.key("inf").f64(std::numeric_limits<double>::infinity());
    w.key("a").begin_array().boolean(true).boolean(false).null().begin_object().end_object().end_array();
    w.key("e").begin_array().end_array();
    w.key("z").string("");
    w.end_object();
    auto out = std::move(w).finish();
    ASSERT_TRUE(out);
    const std::string text = testing::text_of(*out);
    EXPECT_EQ(python_reread(*out), text);
    EXPECT_NE(text.find(R"("f":1920.0,"g":0.1,"h":-2.5e-08,"nan":null,"inf":null)"), std::string::npos) << text;
}

TEST(JsonWriter, RefusesWhatWouldNotReadBack) {
    {
        JsonWriter w;
        w.begin_object().key("s").string("\xFF").end_object();
        EXPECT_EQ(std::move(w).finish().error(), VexoError::protocol(kNotSerialisable));
    }
    {
        JsonWriter w;
        w.begin_object().key("s");
        EXPECT_FALSE(std::move(w).finish());
    }
    {
        JsonWriter w;
        w.begin_array();
        EXPECT_FALSE(std::move(w).finish());
    }
    {
        JsonWriter w;
        w.begin_object().key("a").key("b").null().end_object();
        EXPECT_FALSE(std::move(w).finish());
    }
}

TEST(JsonWriter, ReceivedValueKeepsMemberOrder) {
    auto r = parse_json_object(bytes_of(R"({"z":1,"a":[1.5,-2,"x",{"k":null}],"m":{}})"));
    ASSERT_TRUE(r);
    JsonWriter w;
    w.value(boost::json::value(*r));
    auto out = std::move(w).finish();
    ASSERT_TRUE(out);
    EXPECT_EQ(testing::text_of(*out), R"({"z":1,"a":[1.5,-2,"x",{"k":null}],"m":{}})");
}

}  // namespace
}  // namespace zanur::vexo::messages
