// The local web server over loopback against real clients: curl for HTTP (headers, the
// traversal table, methods, header limits, keep-alive), python3-websockets for the "/vexo"
// bridge to the engine's inbox, and headless Chromium loading the page and opening the
// WebSocket under the content security policy.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fixtures/child_process.hpp"
#include "host/engine_fixture.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace fs = std::filesystem;

// 127.0.0.`n`: a peer of its own for the listener.
asio::ip::address_v4 peer(int n) { return asio::ip::address_v4(0x7F000000u + static_cast<std::uint32_t>(n)); }

struct WebE2e : ::testing::Test {
    test::TempFolder folder{"web-e2e"};
    std::unique_ptr<test::WebServer> server;

    void SetUp() override {
        test::fill_web_root(folder);
        server = std::make_unique<test::WebServer>(folder / "root");
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(server->port()) + path; }

    std::string curl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"/usr/bin/curl", "-s", "--max-time", "10"});
        return xtest::run_program(std::move(args), 20s);
    }
    std::string status_of(const std::string& path) const {
        return curl({"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", url(path)});
    }
    // Every connection has given its place back.
    bool no_slot_held() const {
        return test::eventually([&] { return server->slots_held() == 0; }, 10s);
    }
};

TEST_F(WebE2e, TraversalTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "200"},
        {"/flutter_bootstrap.js", "200"},
        {"/docs/", "200"},
        {"/app/settings", "200"},
        {"/index.html?x=1", "200"},
        {"/missing.js", "404"},
        {"/a/../index.html", "404"},
        {"/../outside.txt", "404"},
        {"/%2e%2e/outside.txt", "404"},
        {"/docs%2Findex.html", "404"},
        {"/docs%5Cindex.html", "404"},
        {"/%zz", "404"},
        {"/index.html%", "404"},
        {"/.hidden", "404"},
        {"/link.txt", "404"},
    };
    for (const auto& [path, code] : cases) EXPECT_EQ(status_of(path), code) << path;
    EXPECT_TRUE(no_slot_held());
}

TEST_F(WebE2e, PageCarriesTheNonceOfItsPolicyAndTheFixedHeaders) {
    const auto out = curl({"-i", url("/")});
    EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("style-src 'self' 'nonce-([A-Za-z0-9+/]{22}==)'; img-src")));
    EXPECT_NE(out.find("<script nonce=\"" + m[1].str() + "\" src=\"flutter_bootstrap.js\" defer>"), std::string::npos);
    for (const char* h : {"x-content-type-options: nosniff\r\n", "x-frame-options: DENY\r\n",
                          "referrer-policy: no-referrer\r\n", "cross-origin-opener-policy: same-origin\r\n",
                          "cross-origin-resource-policy: same-origin\r\n", "content-type: text/html; charset=utf-8\r\n",
                          "cache-control: no-cache\r\n"})
        EXPECT_NE(out.find(h), std::string::npos) << h;
    // Each page gets a nonce of its own.
    EXPECT_NE(curl({url("/")}), curl({url("/")}));

    const auto head = curl({"-I", url("/big.bin")});
    EXPECT_NE(head.find("content-length: 100000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_EQ(curl({url("/big.bin")}), std::string(100'000, 'b'));
}

TEST_F(WebE2e, ErrorsAndMethods) {
    const auto post = curl({"-i", "-X", "POST", "-d", "x=1", url("/")});
    EXPECT_TRUE(post.starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << post;
    EXPECT_NE(post.find("connection: close\r\nallow: GET, HEAD\r\n\r\n405\n"), std::string::npos) << post;

    const auto missing = curl({"-i", url("/missing.js")});
    EXPECT_NE(missing.find("content-length: 4\r\nconnection: close\r\n\r\n404\n"), std::string::npos) << missing;

    // A block that ends within the read that passes 16 KiB is still read; one that goes on is not.
    const auto oversized = curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "x-big: " + std::string(40'000, 'a'), url("/")});
    EXPECT_EQ(oversized, "431");
    // A long request line that arrives whole in one read is measured as well.
    asio::io_context ctx;
    auto s = test::connect_to(ctx, server->port());
    asio::write(s, asio::buffer("GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nhost: x\r\n\r\n"));
    const std::string long_line = test::read_until_closed(s);
    EXPECT_TRUE(long_line.starts_with("HTTP/1.1 431 ")) << long_line.substr(0, 200);

    std::vector<std::string> many{"-o", "/dev/null", "-w", "%{http_code}"};
    for (int i = 0; i < 65; ++i) {
        many.push_back("-H");
        many.push_back("x-h" + std::to_string(i) + ": v");
    }
    many.push_back(url("/"));
    EXPECT_EQ(curl(many), "400");
    // An absolute-form target serves the same file.
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", "--request-target",
                    "http://somewhere.example/flutter_bootstrap.js?q=1", url("/")}),
              "200");
    EXPECT_TRUE(no_slot_held());
}

TEST_F(WebE2e, KeepAliveServesSeveralRequestsOnOneConnection) {
    // curl reuses the connection for the second address only when the first was kept open.
    const auto out = curl({"-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects};", url("/style.css"),
                           url("/flutter_bootstrap.js")});
    EXPECT_EQ(out, "1;0;");
    const auto closed = curl({"-o", "/dev/null", "-o", "/dev/null", "-w", "%{num_connects};", "-H", "Connection: close",
                              url("/style.css"), url("/flutter_bootstrap.js")});
    EXPECT_EQ(closed, "1;1;");
}

TEST_F(WebE2e, PipelinedRequestsAreAnsweredInOrder) {
    asio::io_context ctx;
    auto s = test::connect_to(ctx, server->port());
    const std::string two = "GET /style.css HTTP/1.1\r\nhost: x\r\n\r\nGET /missing.js HTTP/1.1\r\nhost: x\r\n\r\n";
    asio::write(s, asio::buffer(two));
    const std::string got = test::read_until_closed(s);
    const auto first = got.find("HTTP/1.1 200 OK");
    const auto second = got.find("HTTP/1.1 404 Not Found");
    EXPECT_EQ(first, 0u);
    EXPECT_NE(second, std::string::npos);
    EXPECT_NE(got.find("body { color: #123456; }"), std::string::npos);
}

// A body the server would not read must never be answered as a request of its own: lengths
// that differ or are not plain digits get 400 and the connection closes.
TEST_F(WebE2e, ABodyBehindConflictingLengthsIsNeverAnsweredAsARequest) {
    const std::string hidden = "GET /missing.js HTTP/1.1\r\nhost: x\r\n\r\n";
    const std::string length = std::to_string(hidden.size());
    const std::string cases[] = {
        "content-length: 0\r\ncontent-length: " + length + "\r\n",
        "content-length: " + length + "\r\ncontent-length: 0\r\n",
        "content-length: 0, " + length + "\r\n",
        "content-length: +0\r\n",
    };
    for (const auto& fields : cases) {
        asio::io_context ctx;
        auto s = test::connect_to(ctx, server->port());
        asio::write(s, asio::buffer("GET /style.css HTTP/1.1\r\nhost: x\r\n" + fields + "\r\n" + hidden));
        const std::string got = test::read_until_closed(s);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << fields << got;
        EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << fields << got;  // one answer only
    }
    EXPECT_TRUE(no_slot_held());
}

TEST_F(WebE2e, WebSocketBridgeWithPython) {
    const auto out = xtest::run_program(
        {test::system_python, test::peers_dir() + "/websocket_client.py", std::to_string(server->port())}, 60s);
    for (const char* name : {"echo", "big_write", "text_closes", "ping_pong", "client_closes", "host_closes",
                             "foreign_origin_refused"})
        EXPECT_NE(out.find(std::string("ok ") + name + "\n"), std::string::npos) << name << "\n" << out;
    // The four sessions that sent data reached the engine (the text frame broke the protocol
    // first, the ping sent none, the foreign page never opened); every one that the client ended
    // was read to its end there.
    EXPECT_TRUE(test::eventually([&] { return server->engine_connections.load() == 4; }));
    EXPECT_TRUE(test::eventually([&] { return server->engine_saw_end.load() >= 3; }));
    EXPECT_TRUE(no_slot_held());
}

TEST_F(WebE2e, UpgradeWithItsFirstFrameInOneSegment) {
    asio::io_context ctx;
    auto s = test::connect_to(ctx, server->port());
    std::string bytes =
        "GET /vexo HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
        "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const std::uint8_t frame[] = {0x82, 0x83, 1, 2, 3, 4, 'a' ^ 1, 'b' ^ 2, 'c' ^ 3};
    bytes.append(reinterpret_cast<const char*>(frame), sizeof frame);
    asio::write(s, asio::buffer(bytes));
    std::string got;
    std::array<char, 4096> buf{};
    while (got.find("abc") == std::string::npos) {
        const auto n = ::recv(s.native_handle(), buf.data(), buf.size(), 0);  // bounded by the socket's limit
        if (n <= 0) break;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << got;
    EXPECT_NE(got.find("sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\ncontent-length: 0\r\n\r\n\x82\x03" "abc"),
              std::string::npos);
}

// The browser is watched in real time until the page's echo has come: a virtual-time dump of
// the page runs ahead of a WebSocket's answer and reads the page too early on a busy machine.
TEST_F(WebE2e, ChromiumLoadsThePageAndOpensTheWebSocketWithinThePolicy) {
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    const auto out = xtest::run_program(
        {test::system_python, test::peers_dir() + "/chromium_page_state.py", url("/"), "--timeout", "60"}, 90s);
    EXPECT_TRUE(out.starts_with("state echo-ok\n")) << out;
    EXPECT_EQ(out.find("Content Security Policy"), std::string::npos) << out;
    EXPECT_EQ(out.find("Refused to"), std::string::npos) << out;
    EXPECT_GE(server->engine_connections.load(), 1);
}

}  // namespace
}  // namespace zanur

namespace zanur {
namespace {

struct WebLimitsE2e : ::testing::Test {
    test::TempFolder folder{"web-limits"};
    std::unique_ptr<test::WebServer> server;
    void SetUp() override {
        test::fill_web_root(folder);
        host::web::Limits limits;
        limits.header_timeout = 300ms;
        limits.write_timeout = 300ms;
        limits.first_bytes_timeout = 300ms;
        server = std::make_unique<test::WebServer>(folder / "root", limits);
    }
};

// "/vexo" from 127.0.0.`n`, past its upgrade.
asio::ip::tcp::socket upgraded(asio::io_context& ctx, int n, std::uint16_t port) {
    std::string answer;
    auto s = test::websocket_from(ctx, peer(n), port, &answer);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 ")) << answer;
    return s;
}

// Sends three bytes in a masked binary frame and reads them back from the echoing engine.
bool echoed(asio::ip::tcp::socket& s, const std::string& three) {
    const std::uint8_t frame[] = {0x82, 0x83, 1, 2, 3, 4, std::uint8_t(three[0] ^ 1), std::uint8_t(three[1] ^ 2),
                                  std::uint8_t(three[2] ^ 3)};
    asio::write(s, asio::buffer(frame));
    std::string got;
    std::array<char, 4096> buf{};
    while (got.find("\x82\x03" + three) == std::string::npos) {
        const auto n = ::recv(s.native_handle(), buf.data(), buf.size(), 0);
        if (n <= 0) return false;
        got.append(buf.data(), static_cast<std::size_t>(n));
    }
    return true;
}

// Once its first bytes have come, an upgraded connection is its session's: no web newcomer takes
// its place, however long its grace has passed (here no engine takes the session, which would give
// the place back). Until then it is a silent web connection, whose place a newcomer takes once its
// grace is over.
TEST_F(WebE2e, AnUpgradedConnectionKeepsItsPlaceOnceItsSessionHasItsFirstBytes) {
    asio::io_context ctx;
    auto bridge = upgraded(ctx, 2, server->port());
    ASSERT_TRUE(echoed(bridge, "abc"));
    auto silent = upgraded(ctx, 3, server->port());
    std::this_thread::sleep_for(host::net::AdmissionSettings{}.web.grace + 100ms);

    // Every other place taken by requests that never end, each from an address of its own.
    const auto places = static_cast<int>(host::net::AdmissionSettings{}.web.places);
    std::vector<asio::ip::tcp::socket> held;
    const std::string partial = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < places - 2; ++i) {
        held.push_back(test::connect_from(ctx, peer(10 + i), server->port()));
        asio::write(held.back(), asio::buffer(partial));
    }
    auto web_places = [&] { return host::net::places_held(*server->status.web->places, host::net::AdmissionTable::Web); };
    ASSERT_TRUE(test::eventually([&] { return web_places() == static_cast<std::uint64_t>(places); }));
    // A newcomer takes the place of the upgraded connection that never sent a byte, the only one
    // past its grace that has proven nothing.
    auto newcomer = test::connect_from(ctx, peer(10 + places), server->port());
    asio::write(newcomer, asio::buffer(partial));
    EXPECT_TRUE(test::sees_close(silent));
    // The next finds no place it may take: the others are within their grace, and the bridge's is
    // its session's.
    auto next = test::connect_from(ctx, peer(11 + places), server->port());
    asio::write(next, asio::buffer(partial));
    EXPECT_TRUE(test::sees_close(next));
    EXPECT_TRUE(echoed(bridge, "def")) << "the bridge was closed";
}

TEST_F(WebE2e, OneAddressHoldsAtMostItsShareOfThePlaces) {
    asio::io_context ctx;
    std::vector<asio::ip::tcp::socket> held;
    const std::string partial = "GET / HTTP/1.1\r\n";
    const auto share = static_cast<int>(host::net::AdmissionSettings{}.web.per_source);
    const auto web_places = [&] { return host::net::places_held(*server->status.web->places, host::net::AdmissionTable::Web); };
    // One after the other, each past its first byte and in the web server's places before the
    // next comes, so that the first is the oldest there too (the waits for a first byte run side
    // by side, and on a busy machine may end in any order).
    for (int i = 0; i < share; ++i) {
        held.push_back(test::connect_from(ctx, peer(2), server->port()));
        asio::write(held.back(), asio::buffer(partial));
        ASSERT_TRUE(test::eventually([&] { return web_places() == static_cast<std::uint64_t>(i + 1); })) << i;
    }
    // A newcomer from the same address takes the place of that address's oldest connection:
    // an address that keeps reconnecting only ever displaces itself.
    auto extra = test::connect_from(ctx, peer(2), server->port());
    asio::write(extra, asio::buffer(partial));
    EXPECT_TRUE(test::sees_close(held.front()));
    EXPECT_TRUE(test::eventually([&] { return web_places() == static_cast<std::uint64_t>(share); }));
    // Another address is served meanwhile.
    auto other = test::connect_from(ctx, peer(3), server->port());
    asio::write(other, asio::buffer(std::string("GET /style.css HTTP/1.1\r\nhost: x\r\nconnection: close\r\n\r\n")));
    const std::string got = test::read_until_closed(other);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
}

TEST_F(WebLimitsE2e, TricklingHeadersLoseTheConnectionAtTheBlocksDeadline) {
    asio::io_context ctx;
    auto s = test::connect_to(ctx, server->port());
    const std::string request = "GET / HTTP/1.1\r\nhost: 127.0.0.1\r\nx-slow: aaaaaaaaaaaaaaaa\r\n\r\n";
    bool closed = false;
    for (char c : request) {
        boost::system::error_code ec;
        asio::write(s, asio::buffer(&c, 1), ec);
        if (ec) {
            closed = true;
            break;
        }
        std::this_thread::sleep_for(50ms);  // each byte well within any per-read limit
    }
    // The whole block took about 3 s: far past the 300 ms for the block.
    EXPECT_TRUE(closed || test::sees_close(s));
    EXPECT_TRUE(test::eventually([&] { return server->slots_held() == 0; }));
}

TEST(WebIdleE2e, AnIdleKeptConnectionEndsLongBeforeTheHeaderLimit) {
    test::TempFolder folder{"web-idle"};
    test::fill_web_root(folder);
    host::web::Limits limits;
    limits.keep_alive_idle = 300ms;  // the header limit stays 15 s
    test::WebServer server(folder / "root", limits);
    asio::io_context ctx;
    auto s = test::connect_to(ctx, server.port(), 10s);
    const auto start = std::chrono::steady_clock::now();
    asio::write(s, asio::buffer(std::string("GET /style.css HTTP/1.1\r\nhost: x\r\n\r\n")));
    const std::string got = test::read_until_closed(s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK")) << got;
    // Kept after its response, closed once idle: well before the 10 s read limit, let alone 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 9s);
    EXPECT_TRUE(test::eventually([&] { return server.slots_held() == 0; }));
}

// Silent since its upgrade, a WebSocket never reaches the engine: at the limit of its first bytes
// the bridge closes it as the engine closes a session (status 1000), and its address pays.
TEST_F(WebLimitsE2e, AWebSocketSilentSinceItsUpgradeIsClosedAtItsFirstBytesLimit) {
    asio::io_context ctx;
    auto s = upgraded(ctx, 2, server->port());
    EXPECT_TRUE(test::read_until_closed(s).ends_with("\x88\x02\x03\xE8"));
    EXPECT_EQ(server->engine_connections.load(), 0);
    EXPECT_TRUE(test::eventually([&] { return server->slots_held() == 0; }));
    const auto standing = host::net::standing_of(*server->status.web->places, peer(2).to_string(),
                                                 host::net::AdmissionClock::now());
    EXPECT_EQ(standing.failures, 1);
}

TEST_F(WebLimitsE2e, AClientThatStopsReadingGivesItsPlaceBack) {
    asio::io_context ctx;
    auto s = test::connect_to(ctx, server->port());
    std::string many;
    for (int i = 0; i < 200; ++i) many += "GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n";
    asio::write(s, asio::buffer(many));
    ASSERT_TRUE(test::eventually([&] { return server->slots_held() == 1; }));
    // Twenty megabytes wait for a reader that never comes: the write limit frees the place.
    EXPECT_TRUE(test::eventually([&] { return server->slots_held() == 0; }, 20s));
}

}  // namespace
}  // namespace zanur
