// Response heads of the local web server: the status line, the fixed security headers, the
// content security policy (with an optional style nonce) and the caller's headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanur::host::web {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string_view reason_phrase(int status);

std::string response_head(int status, const std::optional<std::string>& style_nonce, const Headers& headers);

// An error response, head and body: the body is the code and a line feed, and the connection
// is announced closed.
std::string error_response(int status, const Headers& extra = {});

}  // namespace zanur::host::web
