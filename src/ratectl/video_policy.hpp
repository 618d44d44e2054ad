// Which 64×64 tiles of each display have settled since they last changed, so that they can be
// sent once more as sharp tiles over the H.264 video.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zanur::ratectl {

// One bit per tile, row-major, least significant bit first.
using TileBitmap = std::vector<std::uint8_t>;

struct DisplayTileState {
    std::optional<std::int64_t> next_check;  // earliest time for the next pass
    TileBitmap valid;      // every tile of the display
    TileBitmap refreshed;  // refresh sent since the tile last changed
    TileBitmap stale;      // changed since its last refresh
    TileBitmap in_pass;    // chosen for the pass under way
    std::vector<std::int64_t> changed_at;  // per tile; 8 entries per bitmap byte
    std::uint64_t pass_token = 0;
    std::uint64_t layout_token = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool refreshing = false;
};

// The session's video stream as it bears on refresh.
struct RefreshGate {
    std::string_view codec_id;
    std::int64_t bitrate = 0;           // bit/s
    std::int64_t excess_in_flight = 0;  // bytes beyond the send window
    bool video_active = false;
    bool key_frame_owed = false;
    bool degraded = false;
    bool relay_without_overlay = false;
};

struct RefreshPass {
    std::vector<std::uint64_t> tiles;  // ascending
    std::uint64_t budget = 0;          // bytes: one second of the bitrate
    std::uint64_t token = 0;
};

class VideoPolicy {
public:
    // Records one captured frame's changed tiles; a new size or a full refresh rebuilds the display.
    void note_changes(std::uint8_t display, std::uint32_t width, std::uint32_t height, std::int64_t now,
                      std::span<const std::uint8_t> changed, bool full_refresh);
    std::optional<std::int64_t> next_check(std::uint8_t display) const;
    std::optional<RefreshPass> select_settled(std::uint8_t display, std::int64_t now, const RefreshGate& gate);
    bool mark_refreshed(std::uint8_t display, std::uint64_t token, std::span<const std::uint64_t> tiles);
    bool clear_stale(std::uint8_t display, std::uint64_t token, std::span<const std::uint64_t> tiles);
    bool return_tiles(std::uint8_t display, std::uint64_t epoch, std::span<const std::uint64_t> tiles);
    bool token_current(std::uint8_t display, std::uint64_t token) const;
    bool is_refreshing(std::uint8_t display) const;
    void reset() { displays_.clear(); }
    // The displays with a tile state, ascending.
    std::vector<std::uint8_t> displays() const;

    const DisplayTileState* state(std::uint8_t display) const;

private:
    std::map<std::uint8_t, DisplayTileState> displays_;
    std::uint64_t epoch_ = 0;  // shared by all displays
};

}  // namespace zanur::ratectl
