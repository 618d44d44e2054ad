// Only web addresses reach the desktop's address handler, and nothing in them can be taken for
// more than one address.
#include <gtest/gtest.h>

#include "app/web_address.hpp"

namespace zanur::test {
namespace {

TEST(WebAddress, OnlyPlainHttpAndHttpsAddresses) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://zanur.example/", true},
        {"http://192.0.2.1:8080/update?v=2&x=%20", true},
        {"https://exemple.fr/mise-à-jour", true},
        {"https://a.example/$(touch${IFS}x);rm", true},  // no shell ever reads it
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://zanur.example/", false},
        {"https:/zanur.example/", false},
        {" https://zanur.example/", false},
        {"https://zanur.example/ --new-window", false},
        {"https://zanur.example/\t", false},
        {"https://zanur.example/\u00a0x", false},
        {"https://zanur.example/\"onload", false},
        {"https://zanur.example/'x", false},
        {"https://zanur.example/\nx", false},
        {"https://zanur.example/\x7f", false},
        {"https://zanur.example/\u0085", false},
        {"https://zanur.example/\xff", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::is_openable_web_address(c.url), c.opened) << c.url;
}

}  // namespace
}  // namespace zanur::test
