// The WebSocket endpoint's upgrade checks and frames, against RFC 6455's own examples and
// frames built here from the wire layout.
#include <gtest/gtest.h>

#include "host/web/websocket.hpp"

namespace zanur::host::web {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A masked client frame.
Bytes client_frame(std::uint8_t first, const Bytes& payload, std::array<std::uint8_t, 4> mask = {1, 2, 3, 4}) {
    Bytes f{first};
    const auto n = payload.size();
    if (n <= 125) f.push_back(static_cast<std::uint8_t>(0x80 | n));
    else if (n < 65536) {
        f.push_back(0x80 | 126);
        f.push_back(static_cast<std::uint8_t>(n >> 8));
        f.push_back(static_cast<std::uint8_t>(n));
    } else {
        f.push_back(0x80 | 127);
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(n) >> s));
    }
    f.insert(f.end(), mask.begin(), mask.end());
    for (std::size_t i = 0; i < n; ++i) f.push_back(payload[i] ^ mask[i % 4]);
    return f;
}

Bytes data_of(const FeedResult& r) {
    Bytes out;
    for (const auto& item : r.items)
        if (auto* d = std::get_if<FrameData>(&item)) out.insert(out.end(), d->bytes.begin(), d->bytes.end());
    return out;
}

TEST(WebSocketAccept, RfcSampleAndBadKeys) {
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_TRUE(websocket_accept("_-_-_-_-_-_-_-_-_-_-_w=="));       // the URL-safe alphabet
    EXPECT_FALSE(websocket_accept("dGhlIHNhbXBsZSBub25jZQ"));          // padding missing
    EXPECT_FALSE(websocket_accept("dGhlIHNhbXBsZSBub25jZSExMjM0"));    // 20 bytes
    EXPECT_FALSE(websocket_accept("dGhlIHNhbXBsZSBub25jZR=="));        // not canonical
    EXPECT_FALSE(websocket_accept("+/+/+/+/+/+/+/+/+/+/-_=="));        // mixed alphabets
}

Request upgrade(const std::string& extra, const std::string& method = "GET") {
    auto r = parse_request(method + " /vexo HTTP/1.1\r\nhost: 127.0.0.1:21118\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n" + extra + "\r\n");
    EXPECT_TRUE(r);
    return std::move(r).value();
}

TEST(WebSocketUpgrade, Checks) {
    const std::string ok = "connection: keep-alive, Upgrade\r\nupgrade: WebSocket\r\nsec-websocket-version: 13\r\n";
    EXPECT_TRUE(is_websocket_upgrade(upgrade(ok)));
    EXPECT_FALSE(is_websocket_upgrade(upgrade(ok, "POST")));
    EXPECT_FALSE(is_websocket_upgrade(upgrade("connection: keep-alive\r\nupgrade: websocket\r\nsec-websocket-version: 13\r\n")));
    EXPECT_FALSE(is_websocket_upgrade(upgrade("connection: upgrade\r\nupgrade: websocket\r\nsec-websocket-version: 8\r\n")));
    EXPECT_FALSE(is_websocket_upgrade(upgrade("connection: upgrade\r\nupgrade: h2c\r\nsec-websocket-version: 13\r\n")));
}

TEST(WebSocketUpgrade, OnlyThisMachinesOwnPagesMayOpenTheEndpoint) {
    const std::vector<std::string> names{"helpdesk-pc"};
    auto with = [](const std::string& host, const std::string& origin) {
        std::string head = "GET /vexo HTTP/1.1\r\n";
        if (!host.empty()) head += "host: " + host + "\r\n";
        if (!origin.empty()) head += "origin: " + origin + "\r\n";
        return std::move(parse_request(head + "\r\n")).value();
    };
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"127.0.0.1:21118", "", true},
        {"127.0.0.1:21118", "http://127.0.0.1:21118", true},
        {"192.168.1.20:21118", "http://192.168.1.20:21118", true},
        {"[::1]:21118", "http://[::1]:21118", true},
        {"localhost:21118", "http://LOCALHOST:21118", true},
        {"HelpDesk-PC:21118", "http://helpdesk-pc:21118", true},
        {"127.0.0.1:21118", "http://evil.example", false},
        {"127.0.0.1:21118", "http://127.0.0.1:8080", false},
        {"127.0.0.1:21118", "https://127.0.0.1:21118", false},
        {"127.0.0.1:21118", "null", false},
        {"evil.example:21118", "http://evil.example:21118", false},  // a rebound name
        {"evil.example", "", false},
        {"", "", false},
        {"127.0.0.1:x", "", false},
    };
    for (const auto& [host, origin, allowed] : cases)
        EXPECT_EQ(upgrade_origin_allowed(with(host, origin), names), allowed) << host << " " << origin;
}

TEST(WebSocketFrames, MaskedDataSplitAnywhereAndAcrossContinuationsIsOneStream) {
    Bytes payload(300);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Bytes wire = client_frame(0x02, Bytes(payload.begin(), payload.begin() + 100));           // not final
    const auto cont = client_frame(0x80, Bytes(payload.begin() + 100, payload.end()), {9, 8, 7, 6});
    wire.insert(wire.end(), cont.begin(), cont.end());
    for (std::size_t step : {1u, 3u, 7u, 1000u}) {
        WebSocketFrameParser p;
        Bytes got;
        for (std::size_t at = 0; at < wire.size(); at += step) {
            auto r = p.feed(std::span(wire).subspan(at, std::min(step, wire.size() - at)));
            ASSERT_FALSE(r.protocol_error);
            auto d = data_of(r);
            got.insert(got.end(), d.begin(), d.end());
        }
        EXPECT_EQ(got, payload) << step;
    }
}

TEST(WebSocketFrames, ControlFrames) {
    WebSocketFrameParser p;
    Bytes ping(125, 0xAB);
    auto wire = client_frame(0x89, ping);
    const auto pong = client_frame(0x8A, {1, 2});
    const auto close = client_frame(0x88, {0x03, 0xE8});
    wire.insert(wire.end(), pong.begin(), pong.end());
    wire.insert(wire.end(), close.begin(), close.end());
    const auto after = client_frame(0x82, {5});
    wire.insert(wire.end(), after.begin(), after.end());
    auto r = p.feed(wire);
    EXPECT_FALSE(r.protocol_error);
    ASSERT_EQ(r.items.size(), 2u);  // the pong is dropped, nothing after the close is read
    ASSERT_TRUE(std::holds_alternative<FramePing>(r.items[0]));
    EXPECT_EQ(std::get<FramePing>(r.items[0]).payload, ping);
    EXPECT_TRUE(std::holds_alternative<FrameClose>(r.items[1]));
}

TEST(WebSocketFrames, ProtocolErrors) {
    Bytes huge{0x82, 0x80 | 127, 0, 0, 0, 0, 0x80, 0, 0, 0, 1, 2, 3, 4};  // 2^31
    Bytes almost{0x82, 0x80 | 127, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    const Bytes cases[] = {
        client_frame(0x81, {'h', 'i'}),           // text
        client_frame(0x83, {1}),                  // unknown opcode
        client_frame(0xC2, {1}),                  // reserved bit
        {0x82, 0x01, 0x41},                       // unmasked
        client_frame(0x09, {1}),                  // fragmented ping
        client_frame(0x89, Bytes(126, 1)),        // ping over 125 bytes
        huge,
    };
    for (const auto& c : cases) {
        WebSocketFrameParser p;
        EXPECT_TRUE(p.feed(c).protocol_error) << int(c[0]);
    }
    WebSocketFrameParser p;
    EXPECT_FALSE(p.feed(almost).protocol_error);
}

TEST(WebSocketFrames, ServerFrameLengths) {
    EXPECT_EQ(encode_frame(op_close, {}), (Bytes{0x88, 0x00}));
    const std::pair<std::size_t, Bytes> cases[] = {
        {125, {0x82, 125}},
        {126, {0x82, 126, 0x00, 126}},
        {65535, {0x82, 126, 0xFF, 0xFF}},
        {65536, {0x82, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const auto& [n, head] : cases) {
        const auto f = encode_frame(op_binary, Bytes(n, 7));
        EXPECT_EQ(Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(head.size())), head) << n;
        EXPECT_EQ(f.size(), head.size() + n);
    }
}

}  // namespace
}  // namespace zanur::host::web
