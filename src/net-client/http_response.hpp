// The reading of an HTTP/1.1 answer held in memory: head, status, headers and the body framed
// by chunked coding, Content-Length or the end of the stream. Stateless: the whole buffer is
// read again at every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zanur::net_client {

struct HttpResponse {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::vector<std::uint8_t> body;
    bool operator==(const HttpResponse&) const = default;
};

// More bytes are needed.
struct Incomplete {
    bool operator==(const Incomplete&) const = default;
};

// Complete with the response, incomplete, or an error text.
using ParseOutcome = std::variant<HttpResponse, Incomplete, std::string>;
// Complete with the body, incomplete, or an error text.
using ChunkOutcome = std::variant<std::vector<std::uint8_t>, Incomplete, std::string>;

ParseOutcome parse_response(std::span<const std::uint8_t> buffer, bool end_of_stream);

ChunkOutcome decode_chunked(std::span<const std::uint8_t> bytes);

}  // namespace zanur::net_client
