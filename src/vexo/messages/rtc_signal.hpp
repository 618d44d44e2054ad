// WebRTC signalling messages (code 34, both ways): offer, answer, candidates and the
// messages that settle or end one negotiation attempt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::messages::rtc_signal {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t max_id = 2'147'483'647;
inline constexpr std::size_t max_sdp = 8192;
inline constexpr std::size_t max_candidate = 512;
inline constexpr std::size_t max_mid = 16;
inline constexpr std::size_t max_message = 16'384;

enum class RtcReason : std::uint8_t {
    Unsupported = 0, Busy = 1, Sdp = 2, Ice = 3, Dtls = 4, Timeout = 5, Lost = 6, Protocol = 7, User = 8,
};
// An unknown reason reads as Protocol.
RtcReason parse_reason(std::string_view text);
std::string_view reason_text(RtcReason reason);

struct Offer { std::uint32_t id; std::string sdp; friend bool operator==(const Offer&, const Offer&) = default; };
struct Answer { std::uint32_t id; std::string sdp; friend bool operator==(const Answer&, const Answer&) = default; };
struct Cand {
    std::uint32_t id;
    std::string candidate;   // member "c"
    std::string mid;
    friend bool operator==(const Cand&, const Cand&) = default;
};
struct Done { std::uint32_t id; friend bool operator==(const Done&, const Done&) = default; };
struct Use { std::uint32_t id; friend bool operator==(const Use&, const Use&) = default; };
struct Fail { std::uint32_t id; RtcReason reason; friend bool operator==(const Fail&, const Fail&) = default; };
struct Close { std::uint32_t id; RtcReason reason; friend bool operator==(const Close&, const Close&) = default; };

using RtcSignal = std::variant<Offer, Answer, Cand, Done, Use, Fail, Close>;

// A signal; nothing (and no error) when "t" names no kind we know.
Result<std::optional<RtcSignal>, VexoError> decode(std::span<const std::uint8_t> body);
Result<Bytes, VexoError> encode(const RtcSignal& signal);

}  // namespace zanur::vexo::messages::rtc_signal
