// One WebRTC attempt as a task: owns a UDP socket and the attempt's peer, answers the
// controller's offer, moves datagrams between the socket and the connection, writes what the
// session hands it on the two data channels, and reports what happens as events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "common/delivery_lane.hpp"
#include "common/mpsc.hpp"
#include "vexo-webrtc/host_send.hpp"
#include "vexo-webrtc/webrtc_peer.hpp"

namespace zanur::webrtc {

struct CommandRemoteCandidate { std::string text; };
struct CommandSmallMessage { Bytes data; };
using DriverCommand = std::variant<CommandRemoteCandidate, CommandSmallMessage>;

struct DriverConnected { Endpoint remote; };
struct DriverAnswer { std::string sdp; };
struct DriverRtMessage { Bytes data; };
struct DriverVideoMessage { Bytes data; };
struct DriverClosed { CloseReason reason; };
using DriverEvent = std::variant<DriverConnected, DriverAnswer, DriverRtMessage, DriverVideoMessage, DriverClosed>;

inline constexpr std::size_t video_buffer_limit = 262'144;

struct DriverOptions {
    IceTimings ice;
    std::chrono::milliseconds connect_wait{10'000};
    std::optional<DtlsCertificate> certificate;
};

// What the session keeps of one attempt. Dropping it ends the task without a further event.
// Video pieces travel on a delivery lane of their own beside the commands: the task takes them
// as the channel's send buffer has room, and the session reads what still waits.
class DriverHandle {
public:
    DriverHandle(mpsc<DriverCommand>::Sender commands, mpsc<DriverEvent>::Receiver events, LaneSender video,
                 std::shared_ptr<std::atomic<std::uint64_t>> buffered, std::shared_ptr<std::atomic<bool>> stop);
    ~DriverHandle();
    DriverHandle(DriverHandle&&) = default;

    mpsc<DriverEvent>::Receiver& events() { return events_; }
    // Video bytes not yet sent: waiting in the lane or in the channel's send buffer.
    std::uint64_t queued_bytes() const { return video_ ? video_->waiting() + buffered_->load() : buffered_->load(); }

    void add_remote_candidate(std::string text);
    void queue_small(Bytes message);
    void queue_pieces(std::vector<Bytes> pieces);

private:
    std::optional<mpsc<DriverCommand>::Sender> commands_;
    mpsc<DriverEvent>::Receiver events_;
    std::optional<LaneSender> video_;
    std::shared_ptr<std::atomic<std::uint64_t>> buffered_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

// Starts the attempt's task on `executor` and returns at once. local_addresses: the configured
// IPv4 addresses (empty: the primary one); observer: "host:port" of the observed-address service.
DriverHandle spawn_driver(const boost::asio::any_io_executor& executor,
                          std::vector<boost::asio::ip::address_v4> local_addresses,
                          std::optional<std::string> observer, std::string offer, DriverOptions options = {});

}  // namespace zanur::webrtc
