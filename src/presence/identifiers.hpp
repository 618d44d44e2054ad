// The two device names of the presence protocol: the device id (lower-case UUID text) and the
// short id (nine digits, also the form of a temporary session code).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zanur::presence {

// An owned copy of `text` when it is 36 bytes with "-" at 8, 13, 18 and 23 and "0"-"9" or
// "a"-"f" everywhere else; nothing otherwise.
std::optional<std::string> parse_device_id(std::string_view text);

// An owned copy of `text` when it is exactly nine ASCII digits; nothing otherwise.
std::optional<std::string> parse_short_id(std::string_view text);

}  // namespace zanur::presence
