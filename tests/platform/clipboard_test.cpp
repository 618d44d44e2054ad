// Clipboard text rules and the simulated system clipboard, call by call.
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/sim/desktop.hpp"

#include <gtest/gtest.h>

namespace zanur::clipboard {
namespace {

TEST(ClipboardText, Utf16BlocksToText) {
    struct Case {
        std::u16string units;
        std::string text;
    };
    const Case cases[] = {
        {u"", ""},
        {std::u16string(u"ab\0cd", 5), "ab"},            // stops at the first zero unit
        {u"ab", "ab"},                                   // no terminator: every unit
        {u"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},             // a surrogate pair
        {std::u16string{0xD83D}, "\xEF\xBF\xBD"},        // lone high surrogate at the end
        {std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"}, // high surrogate before a letter
        {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // reversed pair
        {std::u16string{0xD83D, 0}, "\xEF\xBF\xBD"},     // high surrogate before the terminator
    };
    for (const Case& c : cases) EXPECT_EQ(text_from_utf16_block(c.units), c.text);
}

TEST(ClipboardText, TextToBlockAndUtf8Bytes) {
    EXPECT_EQ(utf16_block(""), std::u16string(1, u'\0')) << "an empty text is one zero unit";
    EXPECT_EQ(utf16_block("\xC3\xA9\xF0\x9F\x98\x80"), std::u16string(u"\u00e9\U0001F600\0", 4));
    EXPECT_EQ(text_from_utf8_bytes(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(text_from_utf8_bytes("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(text_from_utf8_bytes("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "an encoded surrogate";
    EXPECT_EQ(text_from_utf8_bytes("caf\xC3\xA9"), "caf\xC3\xA9");
}

class SimClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<sim::SimDesktop>();
        clip = sim::open_sim_backend(desktop)->new_clipboard();
        ASSERT_TRUE(clip);
    }
    template <class F>
    auto with(F f) {
        std::lock_guard g(desktop->lock);
        return f(desktop->local.clipboard);
    }
    std::shared_ptr<sim::SimDesktop> desktop;
    std::unique_ptr<Clipboard> clip;
};

TEST_F(SimClipboardTest, NothingWithoutText) {
    EXPECT_EQ(clip->get_text(), std::nullopt);
    with([](sim::SimClipboard& c) { c.image = true; return 0; });
    EXPECT_EQ(clip->get_text(), std::nullopt) << "a picture alone is not text";
    EXPECT_EQ(with([](sim::SimClipboard& c) { return c.opens - c.closes; }), 0u);
}

TEST_F(SimClipboardTest, SensitiveHint) {
    with([](sim::SimClipboard& c) {
        c.unicode = u"s3cret";
        c.registered.insert(std::string(SENSITIVE_FORMAT));
        return 0;
    });
    EXPECT_EQ(clip->get_text(), (ClipboardText{"s3cret", true}));
    with([](sim::SimClipboard& c) { c.register_fails = true; return 0; });
    EXPECT_EQ(clip->get_text(), (ClipboardText{"s3cret", false})) << "no format, no hint";
    with([](sim::SimClipboard& c) { c.register_fails = false; c.registered.clear(); return 0; });
    EXPECT_EQ(clip->get_text(), (ClipboardText{"s3cret", false}));
}

TEST_F(SimClipboardTest, BlocksWithAndWithoutTerminator) {
    with([](sim::SimClipboard& c) { c.unicode = std::u16string(u"hi\0junk", 7); return 0; });
    EXPECT_EQ(clip->get_text()->text, "hi");
    with([](sim::SimClipboard& c) { c.unicode = u"whole"; return 0; });
    EXPECT_EQ(clip->get_text()->text, "whole");
    with([](sim::SimClipboard& c) { c.lock_fails = true; return 0; });
    EXPECT_EQ(clip->get_text(), std::nullopt);
}

TEST_F(SimClipboardTest, SetPlacesATerminatedBlockAndReplacesEverything) {
    with([](sim::SimClipboard& c) {
        c.image = true;
        c.registered.insert(std::string(SENSITIVE_FORMAT));
        return 0;
    });
    ASSERT_TRUE(clip->set_text("\xC3\xA9t\xC3\xA9"));
    EXPECT_EQ(with([](sim::SimClipboard& c) { return *c.unicode; }), std::u16string(u"\u00e9t\u00e9\0", 4));
    EXPECT_EQ(clip->get_text(), (ClipboardText{"\xC3\xA9t\xC3\xA9", false}));
    ASSERT_TRUE(clip->set_text(""));
    EXPECT_EQ(with([](sim::SimClipboard& c) { return *c.unicode; }), std::u16string(1, u'\0'));
    EXPECT_EQ(clip->get_text(), (ClipboardText{"", false}));
}

TEST_F(SimClipboardTest, SetFailuresCloseTheClipboard) {
    for (int step = 0; step < 3; ++step) {
        with([&](sim::SimClipboard& c) {
            c.empty_fails = step == 0;
            c.alloc_fails = step == 1;
            c.set_data_fails = step == 2;
            return 0;
        });
        EXPECT_FALSE(clip->set_text("x")) << step;
        EXPECT_FALSE(with([](sim::SimClipboard& c) { return c.open; })) << step;
    }
    EXPECT_EQ(with([](sim::SimClipboard& c) { return c.calls.back(); }), "CloseClipboard");
}

TEST_F(SimClipboardTest, HeldByAnotherProgram) {
    // Four failed opens and the fifth works.
    with([](sim::SimClipboard& c) { c.unicode = u"ok"; c.held_by_other = 4; return 0; });
    EXPECT_EQ(clip->get_text()->text, "ok");

    // Held for longer: five attempts, each followed by a 10 ms wait, then give up.
    with([](sim::SimClipboard& c) { c.held_forever = true; c.calls.clear(); return 0; });
    EXPECT_EQ(clip->get_text(), std::nullopt);
    EXPECT_FALSE(clip->set_text("lost"));
    const std::vector<std::string> attempts = {"OpenClipboard", "Sleep(10)", "OpenClipboard", "Sleep(10)",
                                               "OpenClipboard", "Sleep(10)", "OpenClipboard", "Sleep(10)",
                                               "OpenClipboard", "Sleep(10)"};
    std::vector<std::string> both = attempts;
    both.insert(both.end(), attempts.begin(), attempts.end());
    EXPECT_EQ(with([](sim::SimClipboard& c) { return c.calls; }), both);
    EXPECT_EQ(with([](sim::SimClipboard& c) { return *c.unicode; }), u"ok") << "nothing was changed";
}

}  // namespace
}  // namespace zanur::clipboard
