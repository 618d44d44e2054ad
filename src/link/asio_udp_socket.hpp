// A QuicUdpSocket over a plain UDP socket bound to an address: made as an Asio socket, then
// held as a bare descriptor that only the endpoint's thread waits on. Its batches take one
// system call for many datagrams (sendmmsg, recvmmsg). Where the kernel offers segmentation
// offload, a run of equal datagrams to one address leaves as one buffer that the kernel cuts
// (UDP_SEGMENT), and datagrams of one sender may arrive joined (UDP_GRO, see
// ReceivedDatagram::segment); without it every datagram goes and comes on its own.
#pragma once

#include <atomic>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>

#include "link/udp_socket.hpp"

namespace zanur::link {

class AsioUdpSocket final : public QuicUdpSocket {
public:
    // Binds a new socket to `address`; the error text says why not (for example an address in use).
    // With `offload` false the socket never uses segmentation offload, as on a kernel without it.
    static Result<std::shared_ptr<AsioUdpSocket>, std::string> bind(const boost::asio::any_io_executor& executor,
                                                                    const UdpEndpoint& address, bool offload = true);
    // Takes the socket's descriptor out of its io_context: only the endpoint's thread waits on it.
    explicit AsioUdpSocket(boost::asio::ip::udp::socket socket, bool offload = true);
    ~AsioUdpSocket() override;

    std::string debug_text() const override;
    boost::system::error_code try_send(const UdpEndpoint& to, std::span<const std::uint8_t> bytes) override;
    Result<ReceivedDatagram, boost::system::error_code> try_receive(std::span<std::uint8_t> buffer) override;
    int native_handle() override;
    BatchSent try_send_batch(std::span<const OutgoingDatagram> datagrams) override;
    Result<std::size_t, boost::system::error_code> try_receive_batch(std::span<ReceiveSlot> slots) override;
    Result<UdpEndpoint, boost::system::error_code> local_address() const override;
    void close() override;

    // True while sends use segmentation offload.
    bool sends_segments() const { return send_offload_; }

private:
    BatchSent send_one_by_one(std::span<const OutgoingDatagram> datagrams);
    BatchSent send_segmented(std::span<const OutgoingDatagram> datagrams);

    std::atomic<int> fd_{-1};
    bool send_offload_ = false;
    bool receive_offload_ = false;
};

}  // namespace zanur::link
