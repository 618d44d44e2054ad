// What every sanitised file name must satisfy, checked by the fuzz target and by a seeded
// random sweep in the unit tests. Returns an empty text when the result is sound.
#pragma once

#include <string>
#include <string_view>

#include "common/text.hpp"
#include "logic/device_policy/device_policy.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::testing {

inline std::string check_sanitized_name(const device_policy::IncomingFilePolicy& policy, std::string_view input) {
    const auto result = device_policy::sanitize_file_name(policy, input);
    const std::u32string chars = unicode::decode_lossy(result.name);
    if (unicode::encode(chars) != result.name) return "result is not valid UTF-8";
    for (char32_t c : chars) {
        if (c == U'<' || c == U'>' || c == U':' || c == U'"' || c == U'|' || c == U'?' || c == U'*')
            return "forbidden character in the result";
        if (c == U'/' || c == U'\\') return "separator in the result";
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 ||
            (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
            c == 0xFEFF)
            return "removed character in the result";
    }
    if (result.name.empty()) return "empty result";
    if (result.rejected) return {};  // a rejected name is never used; "fichier" stands in
    if (device_policy::is_reserved_name(result.name)) return "reserved device name: " + result.name;
    if (chars.size() > policy.max_name_length) return "longer than the limit";
    if (chars.back() == U'.' || chars.back() == U' ') return "trailing full stop or space";
    if (chars.front() == U' ') return "leading space";
    if (result.name == "." || result.name == "..") return "dot name";
    return {};
}

}  // namespace zanur::testing
