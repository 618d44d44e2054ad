// The part every QuicUdpSocket over a shared Asio UDP socket has in common: the descriptor, the
// local address and closing. The punched and relayed sockets add their own sends and receives.
#pragma once

#include <memory>

#include <boost/asio/ip/udp.hpp>

#include "link/udp_socket.hpp"

namespace zanur::link {

class SharedUdpSocket : public QuicUdpSocket {
public:
    // Makes the socket non-blocking: sends and receives are attempts.
    explicit SharedUdpSocket(std::shared_ptr<boost::asio::ip::udp::socket> socket);

    int native_handle() override;
    Result<UdpEndpoint, boost::system::error_code> local_address() const override;
    void close() override;

protected:
    // "ip:port", or "None" when the local address cannot be read.
    std::string local_text() const;
    boost::asio::ip::udp::socket& socket() const { return *socket_; }

private:
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
};

}  // namespace zanur::link
