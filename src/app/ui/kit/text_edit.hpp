// Editing a single-line text input: where the caret stands, what is selected, and what a key or
// typed text does to the value. Positions count characters (Unicode scalar values) from the
// start of the value, in reading order; the window turns the keyboard into these edits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zanur::ui::kit {

// The caret and the other end of the selection; nothing is selected when they are equal.
struct EditCursor {
    std::size_t caret = 0;
    std::size_t anchor = 0;
    bool operator==(const EditCursor&) const = default;
    bool has_selection() const { return caret != anchor; }
};

enum class EditKey { Previous, Next, Start, End, DeleteBefore, DeleteAfter, SelectAll };

struct Edited {
    std::string value;
    EditCursor cursor;
};

// A cursor at the end of `value`: where a newly focused input starts.
EditCursor cursor_at_end(std::string_view value);
// The cursor kept within `value` (after the value changed under it).
EditCursor clamp(EditCursor cursor, std::string_view value);

// One key. Moving keys with `extend` grow the selection, without it they drop it (a move with a
// selection and no `extend` lands at the selection's edge in that direction).
Edited apply_key(std::string_view value, EditCursor cursor, EditKey key, bool extend = false);
// Typed text replaces the selection, or goes in at the caret.
Edited insert_text(std::string_view value, EditCursor cursor, std::string_view typed);

}  // namespace zanur::ui::kit
