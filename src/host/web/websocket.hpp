// The WebSocket endpoint's pure parts: the upgrade checks, the accept value, the reader of
// client frames and the writer of server frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/web/http_request.hpp"

namespace zanur::host::web {

inline constexpr std::uint8_t op_continuation = 0;
inline constexpr std::uint8_t op_binary = 2;
inline constexpr std::uint8_t op_close = 8;
inline constexpr std::uint8_t op_ping = 9;
inline constexpr std::uint8_t op_pong = 10;

bool is_websocket_upgrade(const Request& request);

// Base64 of SHA-1(key + the RFC 6455 GUID); none unless the key decodes to 16 bytes.
std::optional<std::string> websocket_accept(std::string_view key);

// Whether a page may open the session endpoint: the Host header names this machine (an IP
// literal, "localhost" or the machine's own name), and the Origin, when sent, is that same
// host's plain HTTP origin. Any other page a browser shows must not reach the engine.
bool upgrade_origin_allowed(const Request& request, const std::vector<std::string>& machine_names);

// The names the machine answers to, lower-cased: its host name and that name's first label.
std::vector<std::string> machine_names();

struct FrameData {
    std::vector<std::uint8_t> bytes;
};
struct FramePing {
    std::vector<std::uint8_t> payload;
};
struct FrameClose {};
using FrameItem = std::variant<FrameData, FramePing, FrameClose>;

struct FeedResult {
    std::vector<FrameItem> items;
    bool protocol_error = false;
};

// Whether the frames fed brought the client's Close.
bool has_close(const FeedResult& fed);

// Reads masked client frames as they arrive, in pieces of any size. Data frames of every
// kind form one byte stream; text frames and malformed frames are protocol errors.
class WebSocketFrameParser {
public:
    FeedResult feed(std::span<const std::uint8_t> bytes);

private:
    bool header_complete(std::string_view& error);

    std::vector<std::uint8_t> header_;
    bool in_payload_ = false;
    std::uint8_t opcode_ = 0;
    std::uint64_t remaining_ = 0;
    std::uint8_t mask_[4]{};
    std::size_t mask_pos_ = 0;
    std::vector<std::uint8_t> control_;
    bool closed_ = false;
};

// One unmasked final frame.
std::vector<std::uint8_t> encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload);

}  // namespace zanur::host::web
