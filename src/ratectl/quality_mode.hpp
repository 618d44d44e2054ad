// The bitrate ladders of each connection kind and the caps of the quality modes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "vexo/messages/quality_mode.hpp"

namespace zanur::ratectl {

using vexo::messages::QualityMode;


// The kind of path a connection takes; selects its bitrate ladder and rung tables.
enum class LadderKind : std::uint8_t {
    Standard = 0,  // relayed connections and direct TCP
    Lan = 1,       // local network, not relayed
    QuicDirect = 2,
};

// Relayed wins over LAN, LAN over QUIC; anything else is standard.
LadderKind ladder_kind_for(bool relayed, bool lan, bool quic);

// Accepts only the three known kind bytes.
std::optional<LadderKind> ladder_kind_from_byte(std::uint8_t byte);

// The ladder's steps in bit/s, highest first.
std::span<const std::uint32_t> ladder_steps(LadderKind kind);

// The mode's bitrate limit, when it has one.
std::optional<std::uint32_t> mode_cap(QualityMode mode);

// The rate limited by the mode's cap.
std::uint32_t apply_mode_cap(std::uint32_t rate, QualityMode mode);

struct LadderRate {
    std::uint32_t bitrate;
    std::uint64_t step;  // the step actually used after clamping
};

// The ladder's rate at `step` (clamped to the last step), capped by the mode.
LadderRate ladder_bitrate(LadderKind kind, std::uint64_t step, QualityMode mode);

// The standard ladder at `step` (clamped), capped by the mode.
std::uint32_t default_ladder_bitrate(std::uint64_t step, QualityMode mode);

}  // namespace zanur::ratectl
