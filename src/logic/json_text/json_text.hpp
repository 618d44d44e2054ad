// Our own JSON text writer for files whose bytes are fixed (settings, audit lines).
#pragma once

#include <string>
#include <string_view>

namespace zanur::json_text {

// Appends `text` as a JSON string: quotation mark and backslash escaped with a backslash,
// U+0008/9/A/C/D as \b \t \n \f \r, every other character below U+0020 as \u00xx (lowercase
// hex), everything else (solidus and U+007F included) as its UTF-8 bytes. Malformed UTF-8 is
// written as U+FFFD so that the output always reads back as JSON.
void append_string(std::string& out, std::string_view text);

std::string quoted(std::string_view text);

}  // namespace zanur::json_text
