// The relay's TLS tunnel as the session's carrier: what it tells of its controller's end.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>

#include "app/tls_tunnel_transport.hpp"
#include "fixtures/eventually.hpp"
#include "rendezvous/connect/tls_tunnel.hpp"

namespace zanur::app {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

// A controller that leaves through the relay ends the TCP connection under the tunnel, whatever
// records it sent before: the tunnel says its peer left, as a direct TCP connection does, so that
// the look before a session starts and the waiting line's watch see a relayed controller go.
TEST(TlsTunnelTransport, TheRelaysEndOfTheConnectionIsThePeerLeaving) {
    asio::io_context ctx;
    tcp::acceptor acceptor(ctx, {asio::ip::address_v4::loopback(), 0});
    tcp::socket relay(ctx);
    relay.connect(acceptor.local_endpoint());
    asio::ssl::context tls(asio::ssl::context::tls_client);
    auto transport = make_tls_tunnel_transport(rendezvous::connect::make_tunnel(acceptor.accept(), tls));
    asio::write(relay, asio::buffer(std::string("a record's bytes")));
    EXPECT_FALSE(transport->peer_left()) << "bytes alone are no end";
    EXPECT_GE(transport->hangup_handle(), 0) << "watched in the readiness set like a TCP connection";
    relay.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(test::eventually([&] { return transport->peer_left(); }, 5s));
}

}  // namespace
}  // namespace zanur::app
