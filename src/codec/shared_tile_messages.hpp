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

// How long a message stays for the sessions that have not asked for it yet.
enum class KeepMessage : std::uint8_t {
    WhileFrameLives,  // a frame's message: the other sessions encode the same frame soon
    WhileHeld,        // only while a session still holds it
    // While held, and after that while it is among the newest such messages that fit in the
    // room the cache keeps for them: a refinement that another session's pass, a pass interval
    // later on a slower link, asks for again.
    WhileHeldOrNewest,
};

// Where a refinement pass is cut into messages (positions in its tile list, ascending, each
// inside the list), and whether other sessions refine the same frame too.
struct RefinementCuts {
    std::vector<std::size_t> positions;
    bool others = false;
};

class SharedTileMessages {
public:
    // Keeps the messages of at most `frames` distinct frames. An entry does not keep its frame
    // alive: the sessions that hold a frame decide how long it lives, and its messages go with it.
    // `kept_bytes`: the room for messages kept past their last holder (KeepMessage).
    explicit SharedTileMessages(std::size_t frames = 2, std::size_t kept_bytes = std::size_t{4} << 20);

    // The message for `key`: one another session wrote or is writing, or else `write`'s, kept
    // for the others as `keep` says, never past its frame's life. A failed write is not kept: a
    // waiting session then writes its own.
    Result<SharedTileMessage, vexo::VexoError> get_or_write(
        std::shared_ptr<const Bytes> frame, TileMessageKey key,
        const std::function<Result<TileMessage, vexo::VexoError>()>& write,
        KeepMessage keep = KeepMessage::WhileFrameLives);

    // Where the refinement pass of `session` (any token that names it) over `frame` with `key`'s
    // tiles (those its budget allows, ascending) is cut into messages: after each of its tiles at
    // which another pass over the same frame with the same settings ended, so that each part lies
    // between the ends of earlier passes and a session with another budget can take it. Notes
    // where this pass ends.
    RefinementCuts refinement_cuts(const std::shared_ptr<const Bytes>& frame, const TileMessageKey& key,
                                   const void* session);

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
    void keep_latest(std::weak_ptr<const Bytes> frame, SharedTileMessage message);  // with the lock held
    void drop_latest_over_room();  // with the lock held; also drops the kept messages of dead frames

    // The tiles at which the refinement passes over a frame with one set of settings ended.
    struct PassEnds {
        TileMessageKey settings;  // no tiles
        std::weak_ptr<const Bytes> frame;
        std::vector<std::uint64_t> last_tiles;  // ascending
        std::vector<const void*> sessions;
    };

    std::size_t frames_;
    std::size_t kept_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable written_cv_;
    std::deque<std::shared_ptr<Entry>> entries_;  // oldest first
    std::deque<PassEnds> pass_ends_;              // oldest first, of live frames
    // The newest messages kept only while held, oldest first, with their frames, in all at most
    // kept_bytes_: they stay for a session whose pass comes later.
    std::deque<std::pair<std::weak_ptr<const Bytes>, SharedTileMessage>> latest_;
    std::size_t latest_bytes_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t shared_ = 0;
};

}  // namespace zanur::codec
