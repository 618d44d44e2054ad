#include "vexo/messages/file_paths.hpp"

#include <array>
#include <optional>

#include "common/text.hpp"

namespace zanur::vexo::messages::files {

namespace {

constexpr std::string_view kNotAbsolute = "chemin non absolu";
constexpr std::string_view kTooLong = "chemin trop long";
constexpr std::string_view kTooDeep = "chemin trop profond";
constexpr std::string_view kForbiddenSegment = "segment interdit";
constexpr std::string_view kForbiddenChar = "caractère interdit";
constexpr std::string_view kAmbiguous = "nom ambigu";
constexpr std::string_view kReserved = "nom réservé";
constexpr std::string_view kReservedPrefix = "préfixe réservé";
constexpr std::string_view kSegmentTooLong = "segment trop long";

// Decodes the UTF-8 text into scalar values; nothing when it is malformed.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const std::size_t len = text::decode_utf8_at(s, i, c);
        if (len == 0) return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

bool is_forbidden(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
        case 0x2028: case 0x2029:
        // Invisible format characters that can disguise a name.
        case 0x00AD: case 0x061C: case 0x06DD: case 0x070F: case 0x0890: case 0x0891: case 0x08E2:
        case 0x180E: case 0x200B: case 0x200E: case 0x200F: case 0xFEFF: case 0x110BD: case 0x110CD:
        case 0xE0001:
            return true;
        default: break;
    }
    struct Range { char32_t lo, hi; };
    static constexpr Range ranges[] = {
        {0x0600, 0x0605},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F}, {0xFFF9, 0xFFFB},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0020, 0xE007F},
    };
    for (const Range& r : ranges)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

bool is_space_separator(char32_t c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// What follows a device stem makes the name reserved when it is nothing, only spaces, or
// spaces followed by a dot and anything: the system ignores all of these.
bool device_tail(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ') ++i;
    return i == rest.size() || rest[i] == '.';
}

bool is_device_name(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) c = ascii_lower(c);
    const std::string_view l = lower;
    static constexpr std::array<std::string_view, 6> plain = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (std::string_view stem : plain)
        if (l.starts_with(stem) && device_tail(l.substr(stem.size()))) return true;
    for (std::string_view stem : {std::string_view("com"), std::string_view("lpt")}) {
        if (!l.starts_with(stem)) continue;
        std::string_view rest = l.substr(3);
        std::size_t digit = 0;
        if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') digit = 1;
        // Superscript one, two and three (U+00B9, U+00B2, U+00B3) count as digits here.
        else if (rest.size() >= 2 && rest[0] == '\xC2' && (rest[1] == '\xB9' || rest[1] == '\xB2' || rest[1] == '\xB3'))
            digit = 2;
        if (digit > 0 && device_tail(rest.substr(digit))) return true;
    }
    return false;
}

}  // namespace

bool is_upload_temp_name(std::string_view name) {
    // Full Unicode lower-casing maps only A-Z, U+0130 and U+212A onto ASCII letters, and
    // neither "i" nor "k" is in the prefix: an ASCII-only comparison is exact here.
    if (name.size() < UPLOAD_TEMP_PREFIX.size()) return false;
    for (std::size_t i = 0; i < UPLOAD_TEMP_PREFIX.size(); ++i)
        if (ascii_lower(name[i]) != UPLOAD_TEMP_PREFIX[i]) return false;
    return true;
}

Result<void, VexoError> check_segment(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return err(VexoError::invalid_path(kForbiddenSegment));
    // A name that is not UTF-8 cannot be compared with any rule: refuse it as a whole.
    const auto chars = decode_utf8(name);
    if (!chars) return err(VexoError::invalid_path(kForbiddenChar));
    for (char32_t c : *chars)
        if (is_forbidden(c)) return err(VexoError::invalid_path(kForbiddenChar));
    if (is_space_separator(chars->front()) || is_space_separator(chars->back()) || chars->back() == U'.')
        return err(VexoError::invalid_path(kAmbiguous));
    if (is_device_name(name)) return err(VexoError::invalid_path(kReserved));
    if (is_upload_temp_name(name)) return err(VexoError::invalid_path(kReservedPrefix));
    if (name.size() > max_segment_bytes) return err(VexoError::invalid_path(kSegmentTooLong));
    return {};
}

bool is_valid_segment(std::string_view name) { return check_segment(name).ok(); }

Result<std::vector<std::string_view>, VexoError> check_path(std::string_view path, bool drives_allowed) {
    if (path.empty() || path.front() != '/') return err(VexoError::invalid_path(kNotAbsolute));
    if (path.size() > max_path_bytes) return err(VexoError::invalid_path(kTooLong));
    std::vector<std::string_view> pieces;
    if (path == "/") return pieces;
    std::string_view rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        pieces.push_back(rest.substr(0, slash));
        if (pieces.size() > max_path_segments) return err(VexoError::invalid_path(kTooDeep));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view p = pieces[i];
        const bool drive = i == 0 && drives_allowed && p.size() == 2 && p[1] == ':' &&
                           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
        if (drive) continue;
        if (auto r = check_segment(p); !r) return err(r.error());
    }
    return pieces;
}

}  // namespace zanur::vexo::messages::files
