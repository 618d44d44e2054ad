// Cleaning of the display names that controllers send in their authentication messages.
#pragma once

#include <string>

#include "common/bytes.hpp"

namespace zanur::vexo::messages {

// Decodes UTF-8 (each invalid sequence becomes U+FFFD), removes the control characters
// below U+0020 and U+007F, and trims Unicode white space and U+FEFF at both ends.
// Never fails and sets no length limit: the messages limit the length themselves.
std::string clean_display_name(ByteView bytes);

}  // namespace zanur::vexo::messages
