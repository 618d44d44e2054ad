// One attempt's WebRTC connection as the driver sees it: built from the controller's offer with
// our candidates, it answers, opens the two negotiated channels, and turns everything the
// connection produces into two queues (datagrams to send, peer events). It also decides when
// the attempt has failed and why.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexo-webrtc/rtc_connection.hpp"

namespace zanur::webrtc {

// Reasons an attempt ends with, shared with the signalling's "fail" message.
enum class CloseReason : std::uint8_t {
    Unsupported = 0, Busy = 1, Sdp = 2, Ice = 3, Dtls = 4, Timeout = 5, Lost = 6, Protocol = 7, User = 8,
};

inline constexpr std::uint16_t rt_channel_id = 0;
inline constexpr std::uint16_t video_channel_id = 1;
inline constexpr std::size_t max_remote_candidates = 32;

struct PeerConnected { Endpoint remote; };
struct PeerRtData { Bytes data; };
struct PeerVideoData { Bytes data; };
struct PeerClosed { CloseReason reason; };
using PeerEvent = std::variant<PeerConnected, PeerRtData, PeerVideoData, PeerClosed>;

enum class PeerChannel { Rt, Video };

class WebRtcPeer {
public:
    struct Built;
    // The peer and the answer text, or nothing when the offer cannot be answered.
    static std::optional<Built> build_rtc(std::string_view offer, const std::vector<LocalCandidate>& candidates,
                                          Instant now, RtcConnection::Options options = {});

    bool handle_datagram(Instant now, const Endpoint& source, const Endpoint& destination,
                         std::span<const std::uint8_t> bytes);
    void handle_timeout(Instant now);
    bool add_remote_candidate(std::string_view text);
    bool write(PeerChannel channel, std::span<const std::uint8_t> bytes);
    void close_silently();
    std::optional<Datagram> pop_transmit();
    std::optional<PeerEvent> pop_event();

    bool connected() const { return connected_; }
    bool closed() const { return closed_; }
    Instant next_timeout() const { return next_timeout_; }
    std::size_t video_buffered_amount() const;

private:
    WebRtcPeer() = default;
    void poll();
    void close(CloseReason reason);
    void on_error(StackError e);

    std::unique_ptr<RtcConnection> stack_;
    std::optional<std::uint16_t> rt_id_;
    std::optional<std::uint16_t> video_id_;
    std::deque<Datagram> transmit_;
    std::deque<PeerEvent> events_;
    Instant connect_deadline_{};
    Instant next_timeout_{};
    Instant now_{};
    std::optional<Endpoint> remote_;
    std::size_t remote_candidates_ = 0;
    bool rt_open_ = false;
    bool video_open_ = false;
    bool connected_ = false;
    bool ice_connected_ = false;
    bool established_ = false;
    bool closed_ = false;
};

struct WebRtcPeer::Built {
    std::unique_ptr<WebRtcPeer> peer;
    std::string answer;
};

}  // namespace zanur::webrtc
