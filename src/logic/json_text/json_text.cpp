#include "logic/json_text/json_text.hpp"
#include "common/text.hpp"

#include "logic/unicode/unicode.hpp"

namespace zanur::json_text {

void append_string(std::string& out, std::string_view raw) {
    text::append_json_string(out, unicode::valid_utf8(raw));
}

std::string quoted(std::string_view text) {
    std::string out;
    append_string(out, text);
    return out;
}

}  // namespace zanur::json_text
