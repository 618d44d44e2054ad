// The frame codec: turns one captured frame of a display into one frame message, either scaled
// (raw, deflated, or a deflated delta) or through the tile codec (key or delta tile frames), and
// keeps per display the last frame and which tiles went out with loss so they can be refined.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "vexo/error.hpp"
#include "codec/shared_tile_messages.hpp"
#include "codec/tile_grid.hpp"
#include "codec/tile_stream.hpp"

namespace zanur::codec {

// The last frame encoded for a display, after down-scaling: a copy of its own, or the caller's
// frame itself when the caller lent it (then nothing is copied at all).
struct PreviousFrame {
    Bytes pixels;                        // empty while `lent` is set
    std::shared_ptr<const Bytes> lent;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint64_t> digests;  // per tile, of the tile path's frames (tile_digests)

    std::span<const std::uint8_t> view() const { return lent ? std::span<const std::uint8_t>(*lent) : pixels; }
};

// Per display and tile: whether its last transmitted version was lossy, and when it was sent.
struct LossyTileState {
    Bytes lossy;
    std::vector<std::int64_t> sent;

    static LossyTileState fresh(std::uint64_t tiles) { return {Bytes(tiles, 0), std::vector<std::int64_t>(tiles, 0)}; }
};

// Owned by the session's image path and handed to one request at a time.
struct FrameCodecState {
    std::map<std::uint8_t, PreviousFrame> previous;
    std::map<std::uint8_t, LossyTileState> lossy;
    TileWriteBuffers buffers;  // reused by every tile frame of the session
    // Where sessions with the same settings share their tile messages; none: each writes its own.
    std::shared_ptr<SharedTileMessages> shared;
};

struct FrameRequest {
    std::span<const std::uint8_t> pixels;  // RGBA, rows packed
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frame_id = 0;
    std::uint32_t target_width = 0;  // 0, or a width to scale down to when smaller than `width`
    std::uint32_t zlib_level = 6;
    std::uint8_t display = 0;
    std::uint8_t compress = 1;  // scaled path: 0 sends raw pixels
    // Optional: the vector `pixels` spans in full, which the tile path may keep as the display's
    // previous frame instead of a copy (it must not change while kept).
    std::shared_ptr<const Bytes> owner;
    // Optional: tile_digests of `pixels`, when the caller knows them already (the capture does).
    const std::vector<std::uint64_t>* tile_digests = nullptr;
};

// The frame as encoded stays in the state (the display's previous frame), not in the result:
// a copy per frame would cost as much as the tile scan itself on a large screen.
struct EncodedFrame {
    Bytes message;  // frame header, then the payload unless `shared_payload` holds it
    // A tile frame's payload: the tile message itself, which sessions with the same settings
    // share, so it is sent as it is and never copied per session.
    std::shared_ptr<const Bytes> shared_payload;
    std::uint64_t lossy_count = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t kind = 0;

    std::size_t size() const { return message.size() + (shared_payload ? shared_payload->size() : 0); }
};

// The frame's whole message in one buffer: `message` then the shared payload.
Bytes whole_message(const EncodedFrame& frame);

// Frame kinds this codec writes.
enum class FrameCodecKind : std::uint8_t { Raw = 0, Zlib = 1, ZlibDelta = 2, TileKey = 4, TileDelta = 5 };

// What the common tile-frame step needs to know about the frame.
struct TileFrame {
    std::span<const std::uint8_t> pixels;
    std::shared_ptr<const Bytes> owner;  // the captured frame `pixels` spans, when it is one
    std::uint32_t frame_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t zlib_level = 6;
    std::uint8_t display = 0;
    std::uint8_t key = 0;
};

// Tile path: a key frame of every tile, or a delta frame of the changed and refined tiles.
Result<EncodedFrame, vexo::VexoError> frame_encode(FrameCodecState& state, const FrameRequest& request,
                                             const TileOptions& options, std::uint8_t reset);


// Scaled path: raw, deflated, or a deflated frame delta against the display's previous frame.
Result<EncodedFrame, vexo::VexoError> encode_scaled(FrameCodecState& state, const FrameRequest& request, std::uint8_t reset);

// Delta frames holding only refined tiles of the display's previous frame, with frame ids from
// `frame_id` on; none when no tile is due (or the display has no frame). The tiles are those the
// budget allows, in one frame, or, where the state shares its messages, in one frame per part
// between the ends of other sessions' passes over the same frame, so that the sessions write
// each part once.
Result<std::vector<EncodedFrame>, vexo::VexoError> refine_tiles(FrameCodecState& state, std::uint8_t display,
                                                          std::uint32_t frame_id, const TileOptions& options,
                                                          std::uint32_t zlib_level);

// Drops the display's previous frame and lossy-tile state: its next tile frame is a key frame.
void forget_frame(FrameCodecState& state, std::uint8_t display);

// The common step of the tile path: adds due refinements to `tiles`, writes the tile message
// and updates the display's lossy-tile state.
Result<EncodedFrame, vexo::VexoError> encode_tile_frame(std::map<std::uint8_t, LossyTileState>& lossy_states,
                                                        const TileFrame& frame, std::vector<DirtyTile> tiles,
                                                        const TileOptions& options,
                                                        TileWriteBuffers* buffers = nullptr,
                                                        SharedTileMessages* shared = nullptr);

}  // namespace zanur::codec
