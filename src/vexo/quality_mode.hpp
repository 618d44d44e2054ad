// Quality modes chosen by the controller and the bitrate ladders of each connection kind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zanur::governor {

// The controller's trade of picture quality against bandwidth; one byte.
enum class QualityMode : std::uint8_t {
    Auto = 0,
    Speed = 1,
    Balanced = 2,
    Quality = 3,
    DataSaver = 4,
    Custom = 5,
    Absent = 255,
};

// The kind of path a connection takes; selects its bitrate ladder and rung tables.
enum class LadderKind : std::uint8_t {
    Standard = 0,  // relayed connections and direct TCP
    Lan = 1,       // local network, not relayed
    QuicDirect = 2,
};

// The mode named by a wire word, matched exactly; Absent for any other word.
QualityMode parse_quality_mode(std::string_view word);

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

}  // namespace zanur::governor
