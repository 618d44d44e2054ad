#include "app/ui/kit/text_edit.hpp"

#include <algorithm>

#include "logic/unicode/unicode.hpp"

namespace zanur::ui::kit {

namespace {

Edited replace_range(const std::u32string& chars, std::size_t from, std::size_t to, std::u32string_view with) {
    std::u32string out = chars.substr(0, from);
    out += with;
    out += chars.substr(to);
    const std::size_t caret = from + with.size();
    return {unicode::encode(out), {caret, caret}};
}

}  // namespace

EditCursor cursor_at_end(std::string_view value) {
    const std::size_t n = unicode::decode_lossy(value).size();
    return {n, n};
}

EditCursor clamp(EditCursor cursor, std::string_view value) {
    const std::size_t n = unicode::decode_lossy(value).size();
    return {std::min(cursor.caret, n), std::min(cursor.anchor, n)};
}

Edited apply_key(std::string_view value, EditCursor cursor, EditKey key, bool extend) {
    const std::u32string chars = unicode::decode_lossy(value);
    const std::size_t n = chars.size();
    cursor = clamp(cursor, value);
    const std::size_t low = std::min(cursor.caret, cursor.anchor), high = std::max(cursor.caret, cursor.anchor);
    auto moved = [&](std::size_t to) -> Edited {
        return {std::string(value), {to, extend ? cursor.anchor : to}};
    };
    switch (key) {
        case EditKey::Previous:
            if (cursor.has_selection() && !extend) return moved(low);
            return moved(cursor.caret > 0 ? cursor.caret - 1 : 0);
        case EditKey::Next:
            if (cursor.has_selection() && !extend) return moved(high);
            return moved(std::min(cursor.caret + 1, n));
        case EditKey::Start: return moved(0);
        case EditKey::End: return moved(n);
        case EditKey::SelectAll: return {std::string(value), {n, 0}};
        case EditKey::DeleteBefore:
            if (cursor.has_selection()) return replace_range(chars, low, high, {});
            if (cursor.caret == 0) return {std::string(value), cursor};
            return replace_range(chars, cursor.caret - 1, cursor.caret, {});
        case EditKey::DeleteAfter:
            if (cursor.has_selection()) return replace_range(chars, low, high, {});
            if (cursor.caret >= n) return {std::string(value), cursor};
            return replace_range(chars, cursor.caret, cursor.caret + 1, {});
    }
    return {std::string(value), cursor};
}

Edited insert_text(std::string_view value, EditCursor cursor, std::string_view typed) {
    const std::u32string chars = unicode::decode_lossy(value);
    cursor = clamp(cursor, value);
    const std::size_t low = std::min(cursor.caret, cursor.anchor), high = std::max(cursor.caret, cursor.anchor);
    return replace_range(chars, low, high, unicode::decode_lossy(typed));
}

}  // namespace zanur::ui::kit
