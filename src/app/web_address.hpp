// Which texts the program hands to the desktop's address handler: web addresses only, that the
// handler cannot take for anything else.
#pragma once

#include <string_view>

namespace zanur::app {

// An "http://" or "https://" address in valid UTF-8 without white space, quotes or control
// characters.
bool is_openable_web_address(std::string_view url);

}  // namespace zanur::app
