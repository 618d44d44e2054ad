// The HTTPS GET of downloads: one request per connection on the calling thread (it runs its own
// I/O loop, so the calling thread blocks on it), with a limit per stage, the head read before
// the body, and the body read in pieces. Statuses of 400 and above are errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "net-client/tls_client.hpp"

namespace zanur::net_client {

struct GetLimits {
    std::chrono::milliseconds resolve{15'000};
    std::chrono::milliseconds connect{15'000};  // TCP connection and TLS handshake
    std::chrono::milliseconds send{30'000};
    std::chrono::milliseconds head{30'000};
    std::chrono::milliseconds read{30'000};  // each read of the body
    // Over the whole exchange, body included; none: no overall limit.
    std::optional<std::chrono::milliseconds> total;
};

struct GetError {
    std::string text;
    std::optional<std::uint16_t> status;  // when the server answered 400 or above
};

struct ResponseHead {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    // The first header of that name (lower case), or none.
    std::optional<std::string> header(std::string_view name) const;
};

class HttpGet {
public:
    // Every request names itself with `user_agent`.
    HttpGet(TlsConfig tls, GetLimits limits, std::string user_agent);
    ~HttpGet();
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // Connects, sends the GET (User-Agent, Host, Connection: close and `extra`) and reads the
    // head. Only "https://" addresses.
    Result<ResponseHead, GetError> open(const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& extra);

    // Reads the next piece of the body into `into`: the byte count, 0 at the end of the body,
    // or the error text.
    Result<std::size_t, std::string> read_some(std::span<std::uint8_t> into);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The error text of a GetError (the status form when it has one).
std::string get_error_text(const GetError& e);

}  // namespace zanur::net_client
