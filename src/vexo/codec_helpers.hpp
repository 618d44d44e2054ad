// Small helpers the session's image, video and message code shares with the codecs: image
// setting overrides, size limits, piece plans for outgoing payloads and ladder loads.
#pragma once

#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace zanur::vexo {

namespace image_settings {

struct ImageSettings {
    std::uint8_t allow_16bit = 0;
    std::uint8_t jpeg_quality = 0;
    friend bool operator==(const ImageSettings&, const ImageSettings&) = default;
};

// A present override turns the 16-bit mode on when true and caps the quality; absent changes nothing.
ImageSettings merge_override(std::uint8_t allow_16bit, std::uint8_t jpeg_quality, std::optional<bool> override_16bit,
                             std::uint8_t quality_cap);

// (a, b) limited component-wise to `limit` when there is one.
std::pair<std::uint32_t, std::uint32_t> clamp_size(std::uint32_t a, std::uint32_t b,
                                                   std::optional<std::pair<std::uint32_t, std::uint32_t>> limit);

}  // namespace image_settings

namespace files {

// Cuts a payload into pieces of `piece` bytes (the last one shorter), handed out in order.
struct ChunkPlan {
    std::span<const std::uint8_t> bytes;
    std::uint64_t piece = 1;
    std::uint64_t position = 0;

    std::uint64_t count() const { return (bytes.size() + piece - 1) / piece; }
    bool done() const { return position >= bytes.size(); }
    // The next piece, empty once every byte has been handed out.
    std::span<const std::uint8_t> next() {
        if (done()) return {};
        const std::uint64_t n = std::min<std::uint64_t>(piece, bytes.size() - position);
        auto out = bytes.subspan(position, n);
        position += n;
        return out;
    }
};

// A piece size of 0 is taken as 1.
ChunkPlan chunk_plan(std::span<const std::uint8_t> bytes, std::uint64_t piece);

}  // namespace files

namespace rate_governor {

// For each (a, b): b × min(a, cap)², in double precision.
std::vector<double> rung_loads(std::span<const std::pair<std::uint32_t, std::uint32_t>> rungs, std::uint32_t cap);

}  // namespace rate_governor
}  // namespace zanur::vexo
