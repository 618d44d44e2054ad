// The part of SDP a data-channel-only answerer needs: reading the controller's offer (ICE
// credentials, DTLS fingerprint and role, the application section, candidates) and writing our
// answer with all our candidates in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace zanur::webrtc::sdp {

// One media section of the offer, kept so that the answer can mirror it.
struct MediaSection {
    std::string kind;      // "application", "audio", ...
    std::string protocol;  // "UDP/DTLS/SCTP", ...
    std::string format;    // first format token ("webrtc-datachannel")
    std::string mid;
};

struct Offer {
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint_algorithm;  // lower case, e.g. "sha-256"
    std::vector<std::uint8_t> fingerprint;
    std::string setup;  // "actpass", "active" or "passive"
    std::vector<MediaSection> sections;
    std::optional<std::size_t> application;  // index of the data-channel section
    std::uint16_t sctp_port = 5000;
    std::uint32_t max_message_size = 65536;
    std::vector<std::string> candidates;  // "candidate:..." lines in the order given
};

// Reads an offer; nothing when the text is no usable offer (no v= line, no ICE credentials or
// fingerprint for its data-channel section, a malformed fingerprint).
std::optional<Offer> parse_offer(std::string_view text);

// A remote candidate from its "candidate:..." text (an "a=" prefix already removed).
struct Candidate {
    std::string foundation;
    std::uint32_t component = 1;
    std::uint32_t priority = 0;
    boost::asio::ip::udp::endpoint address;
    std::string type;  // host, srflx, prflx, relay
};
// Only UDP candidates with a literal IP address are usable here; anything else gives nothing.
std::optional<Candidate> parse_candidate(std::string_view text);

struct LocalCandidateLine {
    std::string type;  // "host" or "srflx"
    boost::asio::ip::udp::endpoint address;
    std::optional<boost::asio::ip::udp::endpoint> base;  // for srflx
    std::uint32_t priority;
    std::string foundation;
};
std::string candidate_line(const LocalCandidateLine& c);  // without "a="

struct AnswerParams {
    std::string ice_ufrag;
    std::string ice_pwd;
    std::string fingerprint;  // "sha-256" value: upper-case hex pairs with colons
    std::string setup;        // "active" or "passive"
    std::uint16_t sctp_port = 5000;
    std::uint32_t max_message_size = 262144;
    std::vector<LocalCandidateLine> candidates;
    std::uint64_t session_id = 1;
};
// The answer: the data-channel section accepted with our credentials and candidates, every
// other section refused (port 0).
std::string write_answer(const Offer& offer, const AnswerParams& params);

}  // namespace zanur::webrtc::sdp
