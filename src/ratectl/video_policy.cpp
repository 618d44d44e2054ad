#include "ratectl/video_policy.hpp"

#include <algorithm>

#include "common/saturating.hpp"
#include "ratectl/float_round.hpp"
#include "codec/tile_grid.hpp"

namespace zanur::ratectl {
namespace {

constexpr std::int64_t kSettle = 250'000;     // a tile unchanged this long is settled
constexpr std::int64_t kPassSpacing = 200'000;
constexpr std::int64_t kMinBitrate = 1'500'000;
constexpr std::string_view kRefreshCodec = "h264-420";

bool bit(const TileBitmap& b, std::uint64_t i) { return (b[i / 8] >> (i % 8)) & 1; }
void set_bit(TileBitmap& b, std::uint64_t i) { b[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8)); }
void clear_bit(TileBitmap& b, std::uint64_t i) { b[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8))); }

std::uint64_t tile_count(const DisplayTileState& s) { return codec::TileGrid::of(s.width, s.height).count(); }

}  // namespace

void VideoPolicy::note_changes(std::uint8_t display, std::uint32_t width, std::uint32_t height, std::int64_t now,
                               std::span<const std::uint8_t> changed, bool full_refresh) {
    auto it = displays_.find(display);
    if (it != displays_.end() && it->second.width == width && it->second.height == height && !full_refresh) {
        if (std::all_of(changed.begin(), changed.end(), [](std::uint8_t b) { return b == 0; })) return;
        auto& s = it->second;
        bool hit_pass = false;
        const std::size_t n = std::min(s.valid.size(), changed.size());
        for (std::size_t b = 0; b < n; ++b) {
            const std::uint8_t m = s.valid[b] & changed[b];
            if (m == 0) continue;
            s.stale[b] |= m;
            s.refreshed[b] &= static_cast<std::uint8_t>(~m);
            if (s.in_pass[b] & m) hit_pass = true;
            for (unsigned k = 0; k < 8; ++k)
                if ((m >> k) & 1) s.changed_at[b * 8 + k] = now;
        }
        if (hit_pass) {
            // Batches of this pass still queued would paint outdated pixels: retire the pass.
            std::fill(s.in_pass.begin(), s.in_pass.end(), 0);
            s.next_check.reset();
            s.pass_token = ++epoch_;
        }
        return;
    }

    ++epoch_;
    const auto grid = codec::TileGrid::of(width, height);
    DisplayTileState s;
    s.valid.assign(grid.bitmap_bytes(), 0);
    for (std::uint64_t i = 0; i < grid.count(); ++i) set_bit(s.valid, i);
    s.refreshed.assign(s.valid.size(), 0);
    s.stale = s.valid;
    s.in_pass.assign(s.valid.size(), 0);
    s.changed_at.assign(s.valid.size() * 8, now);
    s.pass_token = epoch_;
    s.layout_token = epoch_;
    s.width = width;
    s.height = height;
    displays_[display] = std::move(s);
}

std::optional<std::int64_t> VideoPolicy::next_check(std::uint8_t display) const {
    const auto* s = state(display);
    if (!s) return std::nullopt;
    const std::uint64_t count = tile_count(*s);
    std::optional<std::int64_t> earliest;
    for (std::uint64_t i = 0; i < count; ++i)
        if (bit(s->stale, i) && (!earliest || s->changed_at[i] < *earliest)) earliest = s->changed_at[i];
    if (!earliest) return std::nullopt;
    const std::int64_t e = sat_add(*earliest, kSettle);
    return s->next_check ? std::max(e, *s->next_check) : e;
}

std::optional<RefreshPass> VideoPolicy::select_settled(std::uint8_t display, std::int64_t now,
                                                       const RefreshGate& gate) {
    if (gate.codec_id != kRefreshCodec || gate.bitrate < kMinBitrate || gate.excess_in_flight > 0 ||
        !gate.video_active || gate.key_frame_owed || gate.degraded || gate.relay_without_overlay)
        return std::nullopt;
    auto it = displays_.find(display);
    if (it == displays_.end()) return std::nullopt;
    auto& s = it->second;
    if (s.next_check && now < *s.next_check) return std::nullopt;
    RefreshPass pass;
    const std::uint64_t count = tile_count(s);
    for (std::uint64_t i = 0; i < count; ++i)
        if (bit(s.stale, i) && sat_sub(now, s.changed_at[i]) >= kSettle) pass.tiles.push_back(i);
    if (pass.tiles.empty()) return std::nullopt;
    for (auto i : pass.tiles) set_bit(s.in_pass, i);
    s.next_check = sat_add(now, kPassSpacing);
    s.refreshing = true;
    pass.budget = round_u64(static_cast<double>(gate.bitrate) * 0.125);
    pass.token = s.pass_token;
    return pass;
}

bool VideoPolicy::mark_refreshed(std::uint8_t display, std::uint64_t token, std::span<const std::uint64_t> tiles) {
    auto it = displays_.find(display);
    if (it == displays_.end() || it->second.pass_token != token) return false;
    auto& s = it->second;
    for (auto i : tiles) {
        if (i / 8 >= s.valid.size() || !bit(s.valid, i)) continue;
        set_bit(s.refreshed, i);
        clear_bit(s.stale, i);
    }
    return true;
}

bool VideoPolicy::clear_stale(std::uint8_t display, std::uint64_t token, std::span<const std::uint64_t> tiles) {
    auto it = displays_.find(display);
    if (it == displays_.end() || it->second.pass_token != token) return false;
    auto& s = it->second;
    for (auto i : tiles)
        if (i / 8 < s.stale.size()) clear_bit(s.stale, i);
    return true;
}

bool VideoPolicy::return_tiles(std::uint8_t display, std::uint64_t epoch, std::span<const std::uint64_t> tiles) {
    auto it = displays_.find(display);
    // Tiles of a layout that has since been rebuilt mean nothing in the new one.
    if (it == displays_.end() || epoch < it->second.layout_token) return false;
    auto& s = it->second;
    for (auto i : tiles) {
        if (i / 8 >= s.valid.size() || !bit(s.valid, i)) continue;
        clear_bit(s.refreshed, i);
        set_bit(s.stale, i);
    }
    return true;
}

bool VideoPolicy::token_current(std::uint8_t display, std::uint64_t token) const {
    const auto* s = state(display);
    return s && s->pass_token == token;
}

bool VideoPolicy::is_refreshing(std::uint8_t display) const {
    const auto* s = state(display);
    return s && s->refreshing;
}

std::vector<std::uint8_t> VideoPolicy::displays() const {
    std::vector<std::uint8_t> out;
    for (const auto& [display, state] : displays_) out.push_back(display);
    return out;
}

const DisplayTileState* VideoPolicy::state(std::uint8_t display) const {
    auto it = displays_.find(display);
    return it == displays_.end() ? nullptr : &it->second;
}

}  // namespace zanur::ratectl
