// Tile messages shared by the sessions that watch the same screen with the same image settings:
// the first session that needs a message writes it, the others take its result (waiting while
// it is being written) instead of coding the same tiles again. A message depends only on the
// frame's pixels, which tiles it holds (and which of them must be exact), the frame's size, the
// JPEG quality, the 16-bit choice and the deflate level; frame ids and headers stay per session.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "codec/tile_grid.hpp"

namespace zanur::codec {

// What decides a tile message's bytes. `frame` names the pixels: an entry counts only while
// its frame is alive, so an equal address means equal pixels.
struct TileMessageKey {
    const Bytes* frame = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t zlib_level = 0;
    std::uint8_t jpeg_quality = 0;
    std::uint8_t allow_16bit = 0;
    std::vector<std::uint64_t> tiles;  // index·2 + exact, in message order

    bool operator==(const TileMessageKey&) const = default;
};

// The key of a message of `tiles` over `frame` with these settings.
TileMessageKey tile_message_key(const Bytes& frame, std::uint32_t width, std::uint32_t height,
                                std::span<const DirtyTile> tiles, const TileOptions& options,
                                std::uint32_t zlib_level);

using SharedTileMessage = std::shared_ptr<const TileMessage>;

class SharedTileMessages {
public:
    // Keeps the messages of at most `frames` distinct frames. An entry does not keep its frame
    // alive: the sessions that hold a frame decide how long it lives, and its messages go with it.
    explicit SharedTileMessages(std::size_t frames = 2);

    // The message for `key`: one another session wrote or is writing, or else `write`'s, kept
    // for the others. A failed write is not kept: a waiting session then writes its own.
    // `while_frame_lives`: the message is kept as long as its frame; false: only as long as a
    // session still holds it (a message other sessions seldom ask for, that would otherwise
    // stay in memory for as long as the screen stays still).
    Result<SharedTileMessage, vexo::VexoError> get_or_write(
        std::shared_ptr<const Bytes> frame, TileMessageKey key,
        const std::function<Result<TileMessage, vexo::VexoError>()>& write, bool while_frame_lives = true);

    // Where a refinement pass over `frame` with `key`'s tiles (those its budget allows, ascending)
    // is cut into messages: after each of its tiles at which another session's pass over the same
    // frame with the same settings ended, so that each part lies between the ends of earlier
    // passes and a session with another budget can take it. Positions in `key.tiles`, ascending,
    // each inside the list; notes where this pass ends.
    std::vector<std::size_t> refinement_cuts(const std::shared_ptr<const Bytes>& frame, const TileMessageKey& key);

    // How many messages were written and how many were taken from another session.
    std::uint64_t written() const;
    std::uint64_t shared() const;

private:
    struct Entry {
        TileMessageKey key;
        std::weak_ptr<const Bytes> frame;
        bool done = false;
        SharedTileMessage message;  // null after a failed write, or when only `held` is kept
        std::weak_ptr<const TileMessage> held;
    };
    void keep_recent_frames();  // with the lock held; also drops the entries of dead frames

    // The tiles at which the refinement passes over a frame with one set of settings ended.
    struct PassEnds {
        TileMessageKey settings;  // no tiles
        std::weak_ptr<const Bytes> frame;
        std::vector<std::uint64_t> last_tiles;  // ascending
    };

    std::size_t frames_;
    mutable std::mutex mutex_;
    std::condition_variable written_cv_;
    std::deque<std::shared_ptr<Entry>> entries_;  // oldest first
    std::deque<PassEnds> pass_ends_;              // oldest first, of live frames
    std::uint64_t written_ = 0;
    std::uint64_t shared_ = 0;
};

}  // namespace zanur::codec
