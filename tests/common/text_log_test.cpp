#include "common/log.hpp"
#include "common/result.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zanur {
namespace {

TEST(TrimWhitespaceAndBom, TrimsUnicodeSpaceAndByteOrderMarks) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\r\n\v\f abc \t", "abc"},
        {"\xEF\xBB\xBF" "abc", "abc"},                                   // BOM
        {"\xC2\xA0\xE3\x80\x80" "a b" "\xE2\x80\xAF\xC2\x85", "a b"},  // NBSP, ideographic, NNBSP, NEL
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},                     // zero-width space is not White_Space
        {"\xE2\x80\xA8\xE2\x80\xA9", ""},                             // line/paragraph separators only
        {" \xC3\xA9 ", "\xC3\xA9"},
        {"\xFF ", "\xFF"},                                            // malformed byte stays
        {" \xE2\x80", "\xE2\x80"},                                    // truncated sequence stays
    };
    for (const auto& c : cases) EXPECT_EQ(text::trim_whitespace_and_bom(c.in), c.out) << c.in;
}

TEST(TrimWhitespace, KeepsTheByteOrderMark) {
    EXPECT_EQ(text::trim_whitespace("\xEF\xBB\xBF"), "\xEF\xBB\xBF");
    EXPECT_EQ(text::trim_whitespace("\xE3\x80\x80 a\xEF\xBB\xBF\xC2\xA0"), "a\xEF\xBB\xBF");
    EXPECT_EQ(text::trim_whitespace(" \t\n"), "");
}

TEST(FirstScalars, CutsOnScalarBoundaries) {
    EXPECT_EQ(text::first_scalars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(text::first_scalars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
    EXPECT_EQ(text::first_scalars("\xFF\xFEz", 2), "\xFF\xFE");  // a malformed byte counts as one
    EXPECT_EQ(text::first_scalars("abc", 10), "abc");
    EXPECT_EQ(text::first_scalars("abc", 0), "");
}

TEST(CountScalars, CountsCodePointsNotBytes) {
    EXPECT_EQ(text::count_scalars("h\xC3\xA9llo"), 5u);
    EXPECT_EQ(text::count_scalars("\xF0\x9F\x98\x80"), 1u);
    EXPECT_EQ(text::count_scalars("\xFF\xFE"), 2u);
}

TEST(AppendUtf8, EncodesEachLengthAtItsBoundaries) {
    struct Case {
        char32_t cp;
        const char* bytes;
    };
    const Case cases[] = {{0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
                          {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x10000, "\xF0\x90\x80\x80"},
                          {0x10FFFF, "\xF4\x8F\xBF\xBF"}};
    for (const auto& c : cases) {
        std::string out = "x";
        text::append_utf8(out, c.cp);
        EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    }
}

TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesLoneOnes) {
    EXPECT_EQ(text::utf16_to_utf8(u"a\u00e9\u20ac"), "a\xC3\xA9\xE2\x82\xAC");
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(text::utf16_to_utf8(pair), "\xF0\x9F\x98\x80");
    const char16_t lone[] = {0xD83D, u'x', 0xDE00, 0};
    EXPECT_EQ(text::utf16_to_utf8(lone), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    const char16_t high_at_end[] = {u'y', 0xD83D, 0};
    EXPECT_EQ(text::utf16_to_utf8(high_at_end), "y\xEF\xBF\xBD");
}

TEST(AppendJsonString, EscapesLikeCompactJson) {
    std::string out;
    text::append_json_string(out, std::string_view("a\"b\\c\b\f\n\r\t\x01\x1f\x7f\xC3\xA9/", 16));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9/\"");
    std::vector<std::uint8_t> bytes;
    text::append_json_string(bytes, std::string_view("\0x", 2));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\"\\u0000x\"");
}

TEST(HostLogLine, HasTheFixedShape) {
    EXPECT_EQ(log::format_line(9, 5, 3, 42, "abc"), "09:05:03.042 VEXO hôte : abc\n");
}

// In English the label's colon follows it directly, as English writes it.
TEST(HostLogLine, TheColonFollowsTheLanguage) {
    log::set_language(log::Language::English);
    const std::string english = log::format_labelled_line(9, 5, 3, 42, "VEXO host", "abc");
    log::set_language(log::Language::French);
    EXPECT_EQ(english, "09:05:03.042 VEXO host: abc\n");
}

enum class SampleError { Broken };
std::string_view display_text(SampleError) { return "cassé"; }

TEST(ResultType, HoldsValueOrError) {
    Result<int, SampleError> good = 3;
    Result<int, SampleError> bad = err(SampleError::Broken);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(error_text(bad), "cassé");
    EXPECT_EQ(bad.value_or(7), 7);
    Result<void, SampleError> done;
    EXPECT_TRUE(done.ok());
    // A result whose value and error share a type stays unambiguous.
    Result<int, int> e = err(5);
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.error(), 5);
}

}  // namespace
}  // namespace zanur
