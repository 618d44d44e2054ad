// The session texts: name cleaning and name list comparison.
#include <gtest/gtest.h>

#include "host/session/session_text.hpp"

namespace zanur::host::session {
namespace {

TEST(CleanName, ControlsLimitAndTrim) {
    struct Case {
        std::string in, out;
    };
    const std::string hundred(100, 'a');
    const Case cases[] = {
        {hundred, std::string(64, 'a')},
        {"  Tech  ", "Tech"},
        {"\x01\x02\x1f\x7f", ""},
        {"Te\x07" "ch\xc2\x85", "Tech"},                      // U+0085 is a control
        {"\xe2\x80\x83" "Ana\xc2\xa0", "Ana"},                     // em space and no-break space
        {std::string(10, ' ') + std::string(60, 'b'), std::string(54, 'b')},  // spaces count towards 64
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},             // characters, not bytes
        {"a\xffz", "a\xef\xbf\xbdz"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
    EXPECT_EQ(clean_name(std::string(70, 'x') + "\xc3\xa9").size(), 64u);
}

TEST(NamesEqual, ComparesThePrefix) {
    EXPECT_TRUE(names_equal({"a", "b"}, {"a", "c"}, 1));
    EXPECT_FALSE(names_equal({"a", "b"}, {"a", "c"}, 2));
    EXPECT_FALSE(names_equal({"a"}, {"a"}, 2));
}

}  // namespace
}  // namespace zanur::host::session
