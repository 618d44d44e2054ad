#include "logic/unicode/unicode.hpp"

#include <gtest/gtest.h>

namespace zanur::unicode {
namespace {

struct CaseCase {
    std::u32string text;
    std::u32string lower;
    std::u32string upper;
};

// ASCII texts take the short path, any other character the full mappings; both must agree with
// Unicode's (root locale) full case mapping, including mappings that change a text's length.
TEST(UnicodeCase, MapsAsciiAndFullUnicodeCase) {
    const CaseCase cases[] = {
        {U"", U"", U""},
        {U"Passw0rd-Z@[`{", U"passw0rd-z@[`{", U"PASSW0RD-Z@[`{"},
        {U"con.TXT", U"con.txt", U"CON.TXT"},
        {U"Straße", U"straße", U"STRASSE"},
        {U"ÀÉÎ õü", U"àéî õü", U"ÀÉÎ ÕÜ"},
        {U"İstanbul", U"i\u0307stanbul", U"İSTANBUL"},
        {U"ΣΑΣ", U"σας", U"ΣΑΣ"},
        {U"\U0001D400a", U"\U0001D400a", U"\U0001D400A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.text), c.lower) << encode(c.text);
        EXPECT_EQ(to_upper(c.text), c.upper) << encode(c.text);
    }
}

}  // namespace
}  // namespace zanur::unicode
