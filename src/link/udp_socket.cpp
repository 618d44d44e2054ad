#include "link/udp_socket.hpp"

#include <boost/asio/error.hpp>

namespace zanur::link {

BatchSent QuicUdpSocket::try_send_batch(std::span<const OutgoingDatagram> datagrams) {
    BatchSent result;
    for (const OutgoingDatagram& d : datagrams) {
        result.error = try_send(d.to, d.bytes);
        if (result.error) break;
        ++result.sent;
    }
    return result;
}

Result<std::size_t, boost::system::error_code> QuicUdpSocket::try_receive_batch(std::span<ReceiveSlot> slots) {
    std::size_t filled = 0;
    for (ReceiveSlot& slot : slots) {
        auto d = try_receive(slot.buffer);
        if (!d) {
            if (filled > 0) break;  // the error shows again on the next call
            return err(d.error());
        }
        slot.datagram = *d;
        ++filled;
    }
    return filled;
}

}  // namespace zanur::link
