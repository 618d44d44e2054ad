// Editing a text input: caret moves, selections, deletion at the caret and typing over a
// selection, with characters outside ASCII counted as one each.
#include <gtest/gtest.h>

#include "app/ui/kit/pointer.hpp"
#include "app/ui/kit/text_edit.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui::kit;

TEST(TextEdit, KeysMoveSelectAndDeleteAtTheCaret) {
    struct Case {
        const char* name;
        const char* value;
        EditCursor before;
        EditKey key;
        bool extend;
        const char* after_value;
        EditCursor after;
    };
    // "né😀x": four characters, seven bytes before the last.
    const std::vector<Case> cases = {
        {"left from the end", "abc", {3, 3}, EditKey::Previous, false, "abc", {2, 2}},
        {"left at the start stays", "abc", {0, 0}, EditKey::Previous, false, "abc", {0, 0}},
        {"right at the end stays", "abc", {3, 3}, EditKey::Next, false, "abc", {3, 3}},
        {"home", "abc", {2, 2}, EditKey::Start, false, "abc", {0, 0}},
        {"end", "abc", {1, 1}, EditKey::End, false, "abc", {3, 3}},
        {"shift+home selects back to the start", "abc", {2, 2}, EditKey::Start, true, "abc", {0, 2}},
        {"shift+right grows the selection", "abc", {1, 0}, EditKey::Next, true, "abc", {2, 0}},
        {"left drops a selection at its start edge", "abcd", {3, 1}, EditKey::Previous, false, "abcd", {1, 1}},
        {"right drops a selection at its end edge", "abcd", {1, 3}, EditKey::Next, false, "abcd", {3, 3}},
        {"select all", "abc", {1, 1}, EditKey::SelectAll, false, "abc", {3, 0}},
        {"backspace in the middle", "abcd", {2, 2}, EditKey::DeleteBefore, false, "acd", {1, 1}},
        {"backspace at the start does nothing", "abcd", {0, 0}, EditKey::DeleteBefore, false, "abcd", {0, 0}},
        {"delete in the middle", "abcd", {1, 1}, EditKey::DeleteAfter, false, "acd", {1, 1}},
        {"delete at the end does nothing", "abcd", {4, 4}, EditKey::DeleteAfter, false, "abcd", {4, 4}},
        {"delete removes the selection", "abcdef", {4, 1}, EditKey::DeleteAfter, false, "aef", {1, 1}},
        {"backspace removes the selection", "abcdef", {1, 4}, EditKey::DeleteBefore, false, "aef", {1, 1}},
        {"one character each, whatever its bytes", "n\xc3\xa9\xf0\x9f\x98\x80x", {3, 3}, EditKey::DeleteBefore, false,
         "n\xc3\xa9x", {2, 2}},
        {"a caret beyond the value is kept inside it", "ab", {9, 9}, EditKey::DeleteBefore, false, "a", {1, 1}},
    };
    for (const Case& c : cases) {
        const Edited e = apply_key(c.value, c.before, c.key, c.extend);
        EXPECT_EQ(e.value, c.after_value) << c.name;
        EXPECT_EQ(e.cursor, c.after) << c.name;
    }
}

TEST(TextEdit, TypingGoesInAtTheCaretOrReplacesTheSelection) {
    Edited e = insert_text("helo", {3, 3}, "l");
    EXPECT_EQ(e.value, "hello");
    EXPECT_EQ(e.cursor, (EditCursor{4, 4}));
    e = insert_text("hello world", {6, 11}, "t\xc3\xa9");  // "té" over "world"
    EXPECT_EQ(e.value, "hello t\xc3\xa9");
    EXPECT_EQ(e.cursor, (EditCursor{8, 8}));
    e = insert_text("abc", {3, 0}, "x");
    EXPECT_EQ(e.value, "x");
}

// The window keeps the caret between key presses, and puts it back at the end when the value
// changed from elsewhere (a sent chat draft is emptied) or another input takes the keyboard.
TEST(TextEdit, ThePointerKeepsTheCaretOfItsOwnEdits) {
    Pointer pointer;
    EXPECT_EQ(pointer.edit_cursor("abc"), (EditCursor{3, 3}));
    pointer.edited(apply_key("abc", pointer.edit_cursor("abc"), EditKey::Start));
    EXPECT_EQ(pointer.edit_cursor("abc"), (EditCursor{0, 0}));
    EXPECT_EQ(pointer.edit_cursor(""), (EditCursor{0, 0}));
    EXPECT_EQ(pointer.edit_cursor("new text"), (EditCursor{8, 8}));
}

}  // namespace
}  // namespace zanur::test
