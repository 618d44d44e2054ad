// The text form of a 32-byte controller key: URL-safe Base64 without padding (43 characters),
// as the resumable-sessions list shows it and the forget command takes it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::host::core {

using Key32 = std::array<std::uint8_t, 32>;

std::string key_text_form(const Key32& key);

// The key of a text form: trailing "=" are ignored; anything else that is not the URL-safe
// alphabet, or a text that does not decode to exactly 32 bytes, gives none.
std::optional<Key32> decode_id32(std::string_view text);

}  // namespace zanur::host::core
