#include "ratectl/quality_mode.hpp"

#include <algorithm>
#include <array>

namespace zanur::ratectl {
namespace {

constexpr std::array<std::uint32_t, 9> kStandard = {8'000'000, 6'000'000, 4'000'000, 2'500'000, 1'800'000,
                                                    1'200'000, 800'000,   500'000,   300'000};
constexpr std::array<std::uint32_t, 10> kLan = {16'000'000, 8'000'000, 6'000'000, 4'000'000, 2'500'000,
                                                1'800'000,  1'200'000, 800'000,   500'000,   300'000};
constexpr std::array<std::uint32_t, 10> kQuic = {12'000'000, 8'000'000, 6'000'000, 4'000'000, 2'500'000,
                                                 1'800'000,  1'200'000, 800'000,   500'000,   300'000};

}  // namespace

LadderKind ladder_kind_for(bool relayed, bool lan, bool quic) {
    if (relayed) return LadderKind::Standard;
    if (lan) return LadderKind::Lan;
    if (quic) return LadderKind::QuicDirect;
    return LadderKind::Standard;
}

std::optional<LadderKind> ladder_kind_from_byte(std::uint8_t byte) {
    if (byte > 2) return std::nullopt;
    return static_cast<LadderKind>(byte);
}

std::span<const std::uint32_t> ladder_steps(LadderKind kind) {
    switch (kind) {
    case LadderKind::Lan: return kLan;
    case LadderKind::QuicDirect: return kQuic;
    case LadderKind::Standard: break;
    }
    return kStandard;
}

std::optional<std::uint32_t> mode_cap(QualityMode mode) {
    switch (mode) {
    case QualityMode::Speed: return 4'000'000;
    case QualityMode::Balanced: return 6'000'000;
    case QualityMode::DataSaver: return 1'200'000;
    default: return std::nullopt;
    }
}

std::uint32_t apply_mode_cap(std::uint32_t rate, QualityMode mode) {
    const auto cap = mode_cap(mode);
    return cap ? std::min(rate, *cap) : rate;
}

LadderRate ladder_bitrate(LadderKind kind, std::uint64_t step, QualityMode mode) {
    const auto steps = ladder_steps(kind);
    const std::uint64_t used = std::min<std::uint64_t>(step, steps.size() - 1);
    return {apply_mode_cap(steps[used], mode), used};
}

std::uint32_t default_ladder_bitrate(std::uint64_t step, QualityMode mode) {
    return ladder_bitrate(LadderKind::Standard, step, mode).bitrate;
}

}  // namespace zanur::ratectl
