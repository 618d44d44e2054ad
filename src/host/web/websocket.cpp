#include "host/web/websocket.hpp"

#include <algorithm>
#include <array>

#include <unistd.h>

#include <boost/asio/ip/address.hpp>
#include <openssl/sha.h>

#include "vexo/messages/json.hpp"

namespace zanur::host::web {

namespace {

constexpr std::string_view websocket_guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The host part of a Host header value (brackets kept off an IPv6 literal), lower-cased;
// none when the port part is not a number.
std::optional<std::string> host_of(std::string_view value) {
    std::string_view host = value;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty()) {
            if (port.front() != ':') return std::nullopt;
            port.remove_prefix(1);
        }
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    if (host.empty()) return std::nullopt;
    return ascii_lower(host);
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    (void)boost::asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

bool is_websocket_upgrade(const Request& request) {
    if (request.method != "GET") return false;
    bool upgrade_token = false;
    for (const auto& [n, v] : request.headers)
        if (n == "connection" && has_connection_token(v, "upgrade")) upgrade_token = true;
    if (!upgrade_token) return false;
    const auto upgrade = header_value(request, "upgrade");
    if (!upgrade || !equals_ignoring_case(*upgrade, "websocket")) return false;
    const auto version = header_value(request, "sec-websocket-version");
    if (!version || *version != "13") return false;
    return header_value(request, "sec-websocket-key").has_value();
}

std::optional<std::string> websocket_accept(std::string_view key) {
    const auto decoded = vexo::messages::base64_decode(key);
    if (!decoded || decoded->size() != 16) return std::nullopt;
    // Strict: the key must be its bytes' own text in one alphabet, standard or URL-safe (no
    // mixed alphabets, no stray bits in the last character).
    const std::string standard = vexo::messages::base64_encode(*decoded);
    std::string url_safe = standard;
    std::replace(url_safe.begin(), url_safe.end(), '+', '-');
    std::replace(url_safe.begin(), url_safe.end(), '/', '_');
    if (key != standard && key != url_safe) return std::nullopt;
    std::string input(key);
    input += websocket_guid;
    std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    return vexo::messages::base64_encode(digest);
}

std::vector<std::string> machine_names() {
    std::vector<std::string> names;
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0] != '\0') {
        std::string name = ascii_lower(buf);
        names.push_back(name);
        if (const auto dot = name.find('.'); dot != std::string::npos) names.push_back(name.substr(0, dot));
    }
    return names;
}

bool upgrade_origin_allowed(const Request& request, const std::vector<std::string>& machine_names) {
    const auto host_header = header_value(request, "host");
    if (!host_header) return false;
    const auto host = host_of(*host_header);
    if (!host) return false;
    bool known = *host == "localhost" || is_ip_literal(*host);
    for (const auto& name : machine_names) known = known || *host == name;
    if (!known) return false;
    const auto origin = header_value(request, "origin");
    if (!origin) return true;  // not a browser page: nothing to protect against
    return equals_ignoring_case(*origin, "http://" + std::string(*host_header));
}

bool has_close(const FeedResult& fed) {
    return std::ranges::any_of(fed.items, [](const FrameItem& i) { return std::holds_alternative<FrameClose>(i); });
}

FeedResult WebSocketFrameParser::feed(std::span<const std::uint8_t> bytes) {
    FeedResult out;
    std::size_t i = 0;
    while (i < bytes.size() && !closed_) {
        if (!in_payload_) {
            header_.push_back(bytes[i++]);
            std::string_view error;
            if (!header_complete(error)) {
                if (!error.empty()) {
                    out.protocol_error = true;
                    return out;
                }
                continue;
            }
        } else {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
            std::vector<std::uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                                            bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
            for (auto& b : chunk) {
                b ^= mask_[mask_pos_];
                mask_pos_ = (mask_pos_ + 1) % 4;
            }
            i += take;
            remaining_ -= take;
            if (opcode_ == op_continuation || opcode_ == op_binary) {
                if (!chunk.empty()) out.items.emplace_back(FrameData{std::move(chunk)});
            } else {
                control_.insert(control_.end(), chunk.begin(), chunk.end());
            }
        }
        if (in_payload_ && remaining_ == 0) {
            in_payload_ = false;
            if (opcode_ == op_close) {
                out.items.emplace_back(FrameClose{});
                closed_ = true;
            } else if (opcode_ == op_ping) {
                out.items.emplace_back(FramePing{std::move(control_)});
            }
            control_.clear();
        }
    }
    return out;
}

// Checks the header so far; true once it is complete (the frame's payload then begins).
bool WebSocketFrameParser::header_complete(std::string_view& error) {
    if (header_.size() < 2) return false;
    const std::uint8_t b0 = header_[0], b1 = header_[1];
    const std::uint8_t op = b0 & 0x0F;
    const std::uint8_t len7 = b1 & 0x7F;
    if ((b0 & 0x70) != 0) error = "reserved bits";
    else if (op != op_continuation && op != op_binary && op != op_close && op != op_ping && op != op_pong)
        error = "opcode";
    else if ((b1 & 0x80) == 0) error = "unmasked";
    else if (op >= op_close && ((b0 & 0x80) == 0 || len7 > 125)) error = "control frame";
    if (!error.empty()) return false;
    const std::size_t need = len7 < 126 ? 6 : len7 == 126 ? 8 : 14;
    if (header_.size() < need) return false;
    std::uint64_t length = len7;
    if (len7 == 126) length = (std::uint64_t{header_[2]} << 8) | header_[3];
    if (len7 == 127) {
        length = 0;
        for (int k = 2; k < 10; ++k) length = (length << 8) | header_[static_cast<std::size_t>(k)];
        if (length >= (std::uint64_t{1} << 31)) {
            error = "length";
            return false;
        }
    }
    for (int k = 0; k < 4; ++k) mask_[k] = header_[need - 4 + static_cast<std::size_t>(k)];
    opcode_ = op;
    remaining_ = length;
    mask_pos_ = 0;
    header_.clear();
    in_payload_ = true;
    return true;
}

std::vector<std::uint8_t> encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size() + 10);
    out.push_back(static_cast<std::uint8_t>(0x80 | opcode));
    const std::uint64_t n = payload.size();
    if (n <= 125) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 65536) {
        out.push_back(126);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace zanur::host::web
