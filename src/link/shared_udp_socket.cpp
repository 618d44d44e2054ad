#include "link/shared_udp_socket.hpp"


namespace zanur::link {

namespace asio = boost::asio;

SharedUdpSocket::SharedUdpSocket(std::shared_ptr<asio::ip::udp::socket> socket) : socket_(std::move(socket)) {
    boost::system::error_code ec;
    socket_->non_blocking(true, ec);
}

int SharedUdpSocket::native_handle() { return socket_->native_handle(); }

Result<UdpEndpoint, boost::system::error_code> SharedUdpSocket::local_address() const {
    boost::system::error_code ec;
    auto ep = socket_->local_endpoint(ec);
    if (ec) return err(ec);
    return ep;
}

void SharedUdpSocket::close() {
    boost::system::error_code ec;
    socket_->close(ec);
}

std::string SharedUdpSocket::local_text() const {
    const auto local = local_address();
    if (!local) return "None";
    return local->address().to_string() + ":" + std::to_string(local->port());
}

}  // namespace zanur::link
