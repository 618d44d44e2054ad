#include "rendezvous/connect/tls_tunnel.hpp"

namespace zanur::rendezvous::connect {

TlsTunnelPtr make_tunnel(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls) {
    return TlsTunnelPtr(new TlsTunnel(std::move(socket), tls));
}

void TlsTunnelDeleter::operator()(TlsTunnel* tunnel) const { delete tunnel; }

}  // namespace zanur::rendezvous::connect
