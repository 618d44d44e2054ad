// The WebSocket bridge in front of the real engine: a client that opens "/vexo", sends the first
// byte of its hello and never completes the session handshake is ended by the engine's handshake
// limit, and the bridge then closes the WebSocket with status 1000, so that an unauthenticated
// bridge never keeps its place.
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>

#include "host/engine_fixture.hpp"
#include "host/web/web_server_support.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(BridgeToEngine, SilentWebSocketIsClosedAtTheHandshakeLimit) {
    Runtime rt;
    auto config = test::fast_config();
    config.handshake_timeout = 500ms;
    struct Host {
        host::engine::Started started;
        ~Host() { (void)host::engine::api::shutdown(std::move(started.handle), 3s); }
    } host{test::start_engine(rt, std::move(config), test::sim_platform())};
    const std::uint16_t port = *host.started.handle.direct_port;

    asio::io_context ctx;
    auto s = test::connect_to(ctx, port, 10s);
    const std::string upgrade =
        "GET /vexo HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: Upgrade\r\nupgrade: websocket\r\n"
        "sec-websocket-version: 13\r\nsec-websocket-key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    asio::write(s, asio::buffer(upgrade));
    const std::uint8_t first_byte[] = {0x82, 0x81, 1, 2, 3, 4, 0x00 ^ 1};  // the engine takes it now
    asio::write(s, asio::buffer(first_byte));
    const std::string got = test::read_until_closed(s);
    ASSERT_TRUE(got.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n\x88\x02\x03\xE8")) << got;
}

}  // namespace
}  // namespace zanur
