// One HTTP/1.x request head as the local web server reads it: the parser of a complete header
// block, and the questions the server asks of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace zanur::host::web {

inline constexpr std::size_t max_headers = 64;
// The most a request line and its header block may take, their closing empty line included.
inline constexpr std::size_t max_head_bytes = 16'384;

struct Request {
    std::string method;
    std::string target;
    // In arrival order; names lower-cased, values as sent (malformed UTF-8 replaced by U+FFFD).
    std::vector<std::pair<std::string, std::string>> headers;
    bool http10 = false;
    // The body length the head announces; a head whose lengths are malformed or differ is refused.
    std::optional<std::uint64_t> content_length;
};

enum class ParseError { Malformed, TooManyHeaders };
std::string_view display_text(ParseError e);

// What the buffered bytes of a connection hold at their front: a whole request head of
// `length` bytes (its empty line included), not yet one, or more than a head may be. The limit
// holds however the bytes arrived: a head found whole in one read is measured as well.
struct HeadScan {
    enum class Kind { Complete, NeedMore, TooLarge } kind = Kind::NeedMore;
    std::size_t length = 0;  // with Complete
};
HeadScan scan_head(std::string_view buffered);

// Parses a request line and header block that ends with its empty line (CR LF CR LF).
Result<Request, ParseError> parse_request(std::string_view head);

// The path part of the target: an absolute-form target loses its scheme and authority, and
// the path ends before the first '?' or '#'.
std::string request_path(const Request& request);

// The first header of that (lower-case) name, trimmed of white space.
std::optional<std::string_view> header_value(const Request& request, std::string_view name);

// Whether a comma-separated header value holds the token (ASCII case ignored).
bool has_connection_token(std::string_view value, std::string_view token);

// Whether the connection may serve another request after this one's response.
bool keep_alive_allowed(const Request& request);

// The text with ASCII capitals made small.
std::string ascii_lower(std::string_view text);

// ASCII case-insensitive equality.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// The text without spaces and tabs at both ends.
std::string_view trim(std::string_view text);

}  // namespace zanur::host::web
