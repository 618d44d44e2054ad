#include "platform/clipboard/clipboard.hpp"

#include "common/text.hpp"
#include "platform/input/injector.hpp"

#include <algorithm>

namespace zanur::clipboard {

namespace {


}  // namespace

bool open_with_retries(const std::function<bool()>& try_open,
                       const std::function<void(std::chrono::milliseconds)>& wait) {
    for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
        if (try_open()) return true;
        wait(OPEN_RETRY_WAIT);
    }
    return false;
}

std::string text_from_utf16_block(std::span<const char16_t> units) {
    const auto end = std::find(units.begin(), units.end(), u'\0');
    return text::utf16_to_utf8(std::u16string_view(units.data(), static_cast<std::size_t>(end - units.begin())));
}

std::u16string utf16_block(std::string_view utf8) {
    std::u16string units = input::utf8_to_utf16(utf8);
    units.push_back(u'\0');
    return units;
}

std::string text_from_utf8_bytes(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    // Round trip through UTF-16: malformed bytes become U+FFFD on the way.
    const std::u16string units = input::utf8_to_utf16(bytes);
    return text_from_utf16_block(units);
}

}  // namespace zanur::clipboard
