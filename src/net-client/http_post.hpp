// The HTTP/1.1 POST of the service's JSON API: one request per connection, the connection closed
// after the answer, the whole answer read into memory (at most 64 KiB). Every failure is one
// French text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "net-client/http_response.hpp"
#include "net-client/tls_client.hpp"
#include "net-client/url.hpp"

namespace zanur::net_client {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpResult = Result<HttpResponse, std::string>;

// Most bytes one answer may take (head and body as received).
inline constexpr std::size_t max_answer_bytes = 65'536;

// The bytes of a POST request with a JSON body and the extra headers after "Connection: close".
std::string post_request_bytes(const ParsedUrl& url, std::string_view body, const HttpHeaders& extra);

// POSTs `body` to `url` ("https://" over `tls`, or "http://") within `limit`, which bounds the
// whole exchange; any status that parses is a success.
boost::asio::awaitable<HttpResult> http_post(const std::string& url, const std::string& body, const HttpHeaders& extra,
                                             const TlsConfig& tls, std::chrono::milliseconds limit);

}  // namespace zanur::net_client
