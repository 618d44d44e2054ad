// The rendezvous service's own small HTTP/1.1 client: one JSON POST per connection, the
// connection closed after the answer, the whole answer read into memory (at most 64 KiB).
// Every failure is one French text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "rendezvous/api_client.hpp"
#include "rendezvous/http_response.hpp"
#include "rendezvous/http_url.hpp"

namespace zanur::rendezvous {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using HttpResult = Result<HttpResponse, std::string>;

// Most bytes one answer may take (head and body as received).
inline constexpr std::size_t max_answer_bytes = 65'536;

// The bytes of a POST request with a JSON body and the extra headers after "Connection: close".
std::string post_request_bytes(const ParsedUrl& url, std::string_view body, const HttpHeaders& extra);

// POSTs `body` to `url` within the client's time limit; any status that parses is a success.
boost::asio::awaitable<HttpResult> http_post(const ApiClient& client, const std::string& url,
                                             const std::string& body, const HttpHeaders& extra);

// One exchange without a time limit of its own.
boost::asio::awaitable<HttpResult> send_request(const std::string& host, std::uint16_t port, bool use_tls,
                                                const std::string& request, const TlsConfig& tls);

}  // namespace zanur::rendezvous
