#include "host/web/http_request.hpp"

#include <charconv>

#include "host/files/path_checks.hpp"

namespace zanur::host::web {

namespace {

bool is_tchar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (!is_tchar(static_cast<unsigned char>(c))) return false;
    return true;
}

// Visible ASCII and obs-text: what a request target may hold.
bool is_target(std::string_view s) {
    if (s.empty()) return false;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Field values: visible characters, space, tab and obs-text; no other control character.
bool is_field_value(std::string_view s) {
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool parse_request_line(std::string_view line, Request& r) {
    const auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    const auto method = line.substr(0, sp1);
    const auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto version = line.substr(sp2 + 1);
    if (!is_token(method) || !is_target(target)) return false;
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') return false;
    r.method = std::string(method);
    r.target = std::string(target);
    r.http10 = version[7] == '0';
    return true;
}

// One length of a Content-Length value: decimal digits only, no sign, within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// The one body length that every Content-Length field of the head announces. Repeated fields
// and comma-separated lists may repeat the same length; any other repeat would let a body be
// read as the next request, so it is refused, as is a length that is not plain digits.
bool read_content_length(Request& r) {
    for (const auto& [name, value] : r.headers) {
        if (name != "content-length") continue;
        std::string_view rest = value;
        for (;;) {
            const auto comma = rest.find(',');
            const auto length = parse_length(trim(rest.substr(0, comma)));
            if (!length || (r.content_length && *r.content_length != *length)) return false;
            r.content_length = length;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return true;
}

}  // namespace

std::string_view display_text(ParseError e) {
    switch (e) {
        case ParseError::Malformed: return "requête mal formée";
        case ParseError::TooManyHeaders: return "trop d'en-têtes";
    }
    return "requête mal formée";
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

HeadScan scan_head(std::string_view buffered) {
    // Only the first max_head_bytes can hold a head: pipelined bytes after it are not searched.
    const auto window = buffered.substr(0, max_head_bytes);
    if (const auto end = window.find("\r\n\r\n"); end != std::string_view::npos)
        return {HeadScan::Kind::Complete, end + 4};
    if (buffered.size() > max_head_bytes) return {HeadScan::Kind::TooLarge, 0};
    return {HeadScan::Kind::NeedMore, 0};
}

Result<Request, ParseError> parse_request(std::string_view head) {
    Request r;
    std::size_t pos = 0;
    auto next_line = [&](std::string_view& line) {
        const auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) return false;
        line = head.substr(pos, end - pos);
        pos = end + 2;
        return true;
    };
    std::string_view line;
    if (!next_line(line) || !parse_request_line(line, r)) return err(ParseError::Malformed);
    for (;;) {
        if (!next_line(line)) return err(ParseError::Malformed);
        if (line.empty()) break;
        // A bare LF inside the block, or a folded line, is not a header field.
        if (line.find('\n') != std::string_view::npos || line.front() == ' ' || line.front() == '\t')
            return err(ParseError::Malformed);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return err(ParseError::Malformed);
        const auto value = trim(line.substr(colon + 1));
        if (!is_field_value(value)) return err(ParseError::Malformed);
        if (r.headers.size() == max_headers) return err(ParseError::TooManyHeaders);
        r.headers.emplace_back(ascii_lower(line.substr(0, colon)), files::to_text(value));
    }
    if (pos != head.size()) return err(ParseError::Malformed);
    if (!read_content_length(r)) return err(ParseError::Malformed);
    return r;
}

std::string request_path(const Request& request) {
    std::string_view t = request.target;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (t.substr(0, scheme.size()) == scheme) {
            const auto rest = t.substr(scheme.size());
            const auto slash = rest.find('/');
            t = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
            break;
        }
    }
    const auto cut = t.find_first_of("?#");
    return std::string(t.substr(0, cut));
}

std::optional<std::string_view> header_value(const Request& request, std::string_view name) {
    for (const auto& [n, v] : request.headers)
        if (n == name) return trim(v);
    return std::nullopt;
}

bool has_connection_token(std::string_view value, std::string_view token) {
    for (;;) {
        const auto comma = value.find(',');
        if (equals_ignoring_case(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        value.remove_prefix(comma + 1);
    }
}

bool keep_alive_allowed(const Request& request) {
    for (const auto& [n, v] : request.headers)
        if (n == "connection" && has_connection_token(v, "close")) return false;
    if (request.http10) return false;
    if (header_value(request, "transfer-encoding")) return false;
    // The server reads no bodies: after one, the next request could not be found.
    return request.content_length.value_or(0) == 0;
}

}  // namespace zanur::host::web
