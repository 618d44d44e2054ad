// Clipboard: the desktop's clipboard as Unicode text for the session's clipboard exchange, with
// the hint that the program which placed the text marked it as sensitive (password managers),
// so that policy can refuse to send it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zanur::clipboard {

struct ClipboardText {
    std::string text;  // UTF-8
    bool sensitive = false;
    friend bool operator==(const ClipboardText&, const ClipboardText&) = default;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The text on the clipboard; none when there is no text or the clipboard cannot be read.
    virtual std::optional<ClipboardText> get_text() = 0;
    // Whether the text was placed on the clipboard.
    virtual bool set_text(std::string_view text) = 0;
};

// The format a password manager adds beside its text to keep clipboard monitors away.
inline constexpr std::string_view SENSITIVE_FORMAT = "ExcludeClipboardContentFromMonitorProcessing";

// The same hint under the name X11 password managers offer it as a selection target.
inline constexpr std::string_view SENSITIVE_TARGET_X11 = "x-kde-passwordManagerHint";

// The clipboard is shared with every other program, which may hold it open for a moment:
// opening is tried this often, with this wait after each failure.
inline constexpr int OPEN_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds OPEN_RETRY_WAIT{10};

bool open_with_retries(const std::function<bool()>& try_open,
                       const std::function<void(std::chrono::milliseconds)>& wait);

// The text of a UTF-16 clipboard block: its units up to the first zero unit (all of them when
// there is none), every unpaired surrogate replaced by U+FFFD.
std::string text_from_utf16_block(std::span<const char16_t> units);

// The block that holds a text: its UTF-16 units followed by one zero unit.
std::u16string utf16_block(std::string_view utf8);

// The text of UTF-8 clipboard bytes: up to the first zero byte, malformed sequences replaced
// by U+FFFD.
std::string text_from_utf8_bytes(std::string_view bytes);

}  // namespace zanur::clipboard
