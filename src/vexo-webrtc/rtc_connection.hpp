// The WebRTC connection object for one answered offer: ICE (controlled), DTLS and the SCTP
// association of the data channels, stacked and fed with datagrams and timeouts. It produces
// datagrams to send, the instant it next wants a timeout, and events; it never touches a socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "vexo-webrtc/crypto_provider.hpp"
#include "vexo-webrtc/ice_agent.hpp"
#include "vexo-webrtc/sdp.hpp"

namespace zanur::webrtc {

class DtlsTransport;
class SctpAssociation;

using Instant = std::chrono::steady_clock::time_point;

enum class StackError { Ice, Dtls, Other };

struct LocalCandidate {
    Endpoint address;                // host: the local address; server-reflexive: the public one
    std::optional<Endpoint> base;    // set for a server-reflexive candidate
};

struct StackIceConnected {};
struct StackEstablished {};
struct StackChannelOpen { std::uint16_t id; };
struct StackChannelData { std::uint16_t id; Bytes data; };
struct StackChannelClosed { std::uint16_t id; };
using StackEvent = std::variant<StackIceConnected, StackEstablished, StackChannelOpen, StackChannelData,
                                StackChannelClosed>;
struct StackTransmit { Datagram datagram; };
struct StackTimeout { Instant at; };
using StackOutput = std::variant<StackTransmit, StackTimeout, StackEvent, StackError>;

struct ChannelConfig {
    std::string label;
    std::uint16_t id;
    bool ordered;
    std::optional<std::uint16_t> max_retransmissions;
};

class RtcConnection {
public:
    struct Options {
        IceTimings ice;
        // How long the attempt may take to open both channels.
        std::chrono::milliseconds connect_wait{10'000};
        // Present only for tests that need a certificate of their own.
        std::optional<DtlsCertificate> certificate;
    };
    // Reads and accepts the offer; an error text when it cannot be answered.
    static Result<std::unique_ptr<RtcConnection>, std::string> accept_offer(std::string_view offer_text, Instant now,
                                                                            Options options);
    ~RtcConnection();

    // Candidates of ours go into the answer; those given after answer() are not announced.
    bool add_local_candidate(const LocalCandidate& candidate);
    std::string answer();
    void add_remote_candidate(const sdp::Candidate& candidate, Instant now);
    void create_channel(const ChannelConfig& config);

    // Whether this datagram belongs to this connection (STUN for our credentials, or DTLS from
    // an address our checks know).
    bool accepts(const Endpoint& source, std::span<const std::uint8_t> bytes) const;
    Result<void, StackError> handle_datagram(Instant now, const Endpoint& source, const Endpoint& destination,
                                             std::span<const std::uint8_t> bytes);
    Result<void, StackError> handle_timeout(Instant now);
    std::optional<StackOutput> poll_output();

    bool channel_open(std::uint16_t id) const;
    // false when the channel is not open or SCTP has no room now.
    Result<bool, StackError> write(std::uint16_t id, std::span<const std::uint8_t> data);
    std::size_t buffered_amount(std::uint16_t id) const;
    void disconnect();

    const std::string& fingerprint() const { return fingerprint_; }

private:
    RtcConnection() = default;
    void pump(Instant now);
    Result<void, StackError> check_errors();
    std::optional<Endpoint> dtls_destination() const;

    sdp::Offer offer_;
    DtlsCertificate certificate_;
    std::string fingerprint_;
    IceCredentials local_credentials_;
    std::vector<LocalCandidate> local_candidates_;
    std::vector<Endpoint> local_bases_;
    IceTimings ice_timings_;
    std::unique_ptr<IceAgent> ice_;
    std::unique_ptr<DtlsTransport> dtls_;
    std::unique_ptr<SctpAssociation> sctp_;
    std::vector<ChannelConfig> channels_;
    std::vector<std::uint16_t> open_channels_;
    std::deque<StackOutput> outputs_;
    std::vector<Endpoint> known_remotes_;
    std::optional<Endpoint> last_dtls_source_;
    std::optional<Endpoint> last_dtls_destination_;
    Instant next_sctp_tick_{};
    Instant last_now_{};
    bool ice_connected_ = false;
    bool established_ = false;
    bool sctp_down_ = false;
    bool disconnected_ = false;
    bool error_reported_ = false;
    std::uint64_t tie_breaker_ = 0;
};

}  // namespace zanur::webrtc
