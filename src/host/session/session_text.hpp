// Texts of a peer session: the cleaning of a controller's name, the comparison of name lists
// and the QUIC close suffix of log lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanur::host::session {

// Control characters (U+0000-U+001F, U+007F-U+009F) removed, at most 64 characters kept,
// then white space trimmed at both ends. Malformed UTF-8 becomes U+FFFD.
std::string clean_name(std::string_view name);

// " : QUIC " and the close reason when the session's QUIC connection has one, else empty.
std::string quic_suffix(const std::optional<std::string>& quic_close_reason);

// True when the first `count` texts of both lists are equal byte for byte.
bool names_equal(const std::vector<std::string>& a, const std::vector<std::string>& b, std::size_t count);

}  // namespace zanur::host::session
