#include "codec/frame_codec.hpp"

#include <algorithm>
#include <cstring>

#include "common/saturating.hpp"
#include "vexo/messages/binary_messages.hpp"
#include "codec/frame_delta.hpp"
#include "codec/scale.hpp"
#include "codec/tile_stream.hpp"
#include "codec/zlib_compress.hpp"

namespace zanur::codec {
namespace {

// The frame at its encoded size: the request's pixels, or a down-scaled copy.
struct ScaledFrame {
    Bytes owned;
    std::span<const std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Result<ScaledFrame, vexo::VexoError> checked_and_scaled(const FrameRequest& request) {
    auto ok = check_frame(request.pixels.size(), request.width, request.height);
    if (!ok) return err(ok.error());
    ScaledFrame f;
    if (request.target_width != 0 && request.target_width < request.width) {
        auto scaled = downscale_rgba_area(request.pixels, request.width, request.height,
                                                       request.target_width);
        if (!scaled) return err(scaled.error());
        f.owned = std::move(scaled->pixels);
        f.pixels = f.owned;
        f.width = request.target_width;
        f.height = scaled->height;
    } else {
        f.pixels = request.pixels;
        f.width = request.width;
        f.height = request.height;
    }
    return f;
}

Bytes header_then(std::size_t payload_reserve, std::uint32_t frame_id, std::uint32_t width, std::uint32_t height,
                  std::uint8_t display, FrameCodecKind kind) {
    Bytes out;
    out.reserve(vexo::messages::frame_header_size + payload_reserve);
    vexo::messages::write_frame_header(out, frame_id, width, height, display, static_cast<std::uint8_t>(kind));
    return out;
}

// Makes `keep` the encoded frame: the down-scaled buffer is taken over, the request's pixels
// are copied into the buffer `keep` already has.
void keep_whole(PreviousFrame& keep, ScaledFrame& f) {
    keep.lent.reset();
    if (!f.owned.empty())
        keep.pixels = std::move(f.owned);
    else
        keep.pixels.assign(f.pixels.begin(), f.pixels.end());
    keep.width = f.width;
    keep.height = f.height;
}

// Brings `keep` up to date with `current` by copying only the given tiles (every other tile of
// the two frames is equal).
void keep_tiles(PreviousFrame& keep, std::span<const std::uint8_t> current, std::span<const std::uint64_t> tiles) {
    const TileGrid g = TileGrid::of(keep.width, keep.height);
    const std::size_t stride = std::size_t{keep.width} * 4;
    for (const std::uint64_t i : tiles) {
        const std::size_t offset = g.frame_offset(i), row = std::size_t{g.tile_width(i)} * 4;
        for (std::uint32_t y = 0; y < g.tile_height(i); ++y)
            std::memcpy(keep.pixels.data() + offset + y * stride, current.data() + offset + y * stride, row);
    }
}

Result<EncodedFrame, vexo::VexoError> encode_tile_path(FrameCodecState& state, const FrameRequest& request,
                                                 const TileOptions& options) {
    auto scaled = checked_and_scaled(request);
    if (!scaled) return err(scaled.error());
    ScaledFrame& f = scaled.value();
    // Only the caller's own frame can be shared with other sessions, not a down-scaled copy.
    std::shared_ptr<const Bytes> owner = f.owned.empty() ? request.owner : nullptr;
    TileFrame frame{f.pixels, owner, request.frame_id, f.width, f.height, request.zlib_level, request.display, 0};
    std::vector<DirtyTile> tiles;
    std::vector<std::uint64_t> changed;
    const bool given = request.tile_digests && f.owned.empty() &&
                       request.tile_digests->size() == TileGrid::of(f.width, f.height).count();
    std::vector<std::uint64_t> digests = given ? *request.tile_digests : tile_digests(f.pixels, f.width, f.height);
    const bool lend = request.owner && f.owned.empty();
    const auto prev = state.previous.find(request.display);
    const bool delta = prev != state.previous.end() && prev->second.width == f.width && prev->second.height == f.height;
    if (delta && prev->second.digests.size() == digests.size()) {
        // Only the tiles that changed since the last frame sent for this display, found by their
        // digests: a lent previous frame is let go before the encoding instead of after it, so
        // that the capture can write the next picture into its buffer meanwhile.
        for (std::uint64_t i = 0; i < digests.size(); ++i)
            if (digests[i] != prev->second.digests[i]) changed.push_back(i);
        const TileGrid g = TileGrid::of(f.width, f.height);
        tiles.reserve(changed.size());
        for (const std::uint64_t i : changed)
            tiles.push_back(DirtyTile{f.pixels, i, g.frame_offset(i), std::uint64_t{f.width} * 4, 0});
        if (lend) prev->second.lent.reset();
    } else if (delta) {
        // Only the tiles whose rows changed since the last frame sent for this display.
        tiles = changed_tiles(f.pixels, prev->second.view(), f.width, f.height);
        changed.reserve(tiles.size());
        for (const DirtyTile& t : tiles) changed.push_back(t.index);
    } else {
        const TileGrid g = TileGrid::of(f.width, f.height);
        tiles.reserve(g.count());
        for (std::uint64_t i = 0; i < g.count(); ++i)
            tiles.push_back(DirtyTile{f.pixels, i, g.frame_offset(i), std::uint64_t{f.width} * 4, 0});
        frame.key = 1;
    }
    auto encoded = encode_tile_frame(state.lossy, frame, std::move(tiles), options, &state.buffers, state.shared.get());
    if (!encoded) return err(encoded.error());
    PreviousFrame& keep = state.previous[request.display];
    keep.digests = std::move(digests);
    if (lend) {
        // The caller's frame is the encoded frame: keep it rather than a copy.
        keep.lent = request.owner;
        Bytes().swap(keep.pixels);
        keep.width = f.width;
        keep.height = f.height;
    } else if (delta && !keep.lent) {
        keep_tiles(keep, f.pixels, changed);
    } else {
        keep_whole(keep, f);
    }
    return std::move(*encoded);
}

}  // namespace

Result<EncodedFrame, vexo::VexoError> frame_encode(FrameCodecState& state, const FrameRequest& request,
                                             const TileOptions& options, std::uint8_t reset) {
    if (reset) {
        state.previous.clear();
        state.lossy.clear();
    }
    auto r = encode_tile_path(state, request, options);
    // After a failure the display starts again from a key frame.
    if (!r) forget_frame(state, request.display);
    return r;
}


Result<EncodedFrame, vexo::VexoError> encode_scaled(FrameCodecState& state, const FrameRequest& request, std::uint8_t reset) {
    if (reset) state.previous.clear();
    std::uint32_t tw = request.width, th = request.height;
    if (request.target_width != 0 && request.target_width < request.width) {
        tw = request.target_width;
        th = scaled_height(request.width, request.height, tw);
    }
    std::optional<PreviousFrame> taken;
    if (auto it = state.previous.find(request.display); it != state.previous.end()) {
        taken = std::move(it->second);
        state.previous.erase(it);
    }
    const bool have_reference = request.compress && taken && taken->width == tw && taken->height == th;

    auto scaled = checked_and_scaled(request);
    if (!scaled) return err(scaled.error());
    ScaledFrame& f = scaled.value();

    EncodedFrame out;
    out.width = f.width;
    out.height = f.height;
    if (!request.compress) {
        out.message = header_then(f.pixels.size(), request.frame_id, f.width, f.height, request.display,
                                  FrameCodecKind::Raw);
        out.message.insert(out.message.end(), f.pixels.begin(), f.pixels.end());
        out.kind = static_cast<std::uint8_t>(FrameCodecKind::Raw);
    } else if (have_reference && taken->view().size() == f.pixels.size()) {
        auto delta = tile_delta(f.pixels, taken->view(), f.width, f.height);
        if (!delta) return err(delta.error());
        out.message = header_then(0, request.frame_id, f.width, f.height, request.display, FrameCodecKind::ZlibDelta);
        auto z = zlib_compress_append(delta.value(), request.zlib_level, out.message);
        if (!z) return err(z.error());
        out.kind = static_cast<std::uint8_t>(FrameCodecKind::ZlibDelta);
    } else {
        out.message = header_then(0, request.frame_id, f.width, f.height, request.display, FrameCodecKind::Zlib);
        auto z = zlib_compress_append(f.pixels, request.zlib_level, out.message);
        if (!z) return err(z.error());
        out.kind = static_cast<std::uint8_t>(FrameCodecKind::Zlib);
    }
    if (request.compress) {
        // The old reference's buffer takes the new frame: no fresh 8 MB per frame.
        PreviousFrame keep = taken ? std::move(*taken) : PreviousFrame{};
        keep_whole(keep, f);
        keep.digests.clear();  // they were of a tile frame's pixels
        state.previous[request.display] = std::move(keep);
    } else if (taken) {
        // A raw frame leaves the reference where it was, so the next compressed frame can still
        // be a delta against it.
        state.previous[request.display] = std::move(*taken);
    }
    return out;
}

Bytes whole_message(const EncodedFrame& frame) {
    Bytes whole = frame.message;
    if (frame.shared_payload) whole.insert(whole.end(), frame.shared_payload->begin(), frame.shared_payload->end());
    return whole;
}

void forget_frame(FrameCodecState& state, std::uint8_t display) {
    state.previous.erase(display);
    state.lossy.erase(display);
}

namespace {

// The lossy tiles due for refinement that the budget allows, in ascending index order: the
// first candidate always, each later one while the budget left covers it.
std::vector<DirtyTile> due_refinements(const LossyTileState& st, const std::vector<bool>& dirty, const TileFrame& frame,
                                       const TileOptions& options) {
    const TileGrid g = TileGrid::of(frame.width, frame.height);
    std::vector<DirtyTile> due;
    std::int64_t budget = options.refine_budget;
    for (std::uint64_t i = 0; i < st.lossy.size(); ++i) {
        if (!st.lossy[i] || dirty[i] || sat_sub(options.now, st.sent[i]) < options.refine_delay) continue;
        // Refinement is paid at about two bytes per pixel, like a deflated raw tile.
        const std::int64_t cost = sat_mul(2, std::int64_t{g.tile_width(i)} * g.tile_height(i));
        if (!due.empty() && budget < cost) break;
        budget = sat_sub(budget, cost);
        due.push_back(DirtyTile{frame.pixels, i, g.frame_offset(i), std::uint64_t{frame.width} * 4, 1});
    }
    return due;
}

// Writes the message of `tiles` (ascending), or takes it from another session, and notes in
// `st` how each tile went out.
Result<EncodedFrame, vexo::VexoError> write_tile_frame(LossyTileState& st, const TileFrame& frame,
                                                 std::span<const DirtyTile> tiles, const TileOptions& options,
                                                 TileWriteBuffers* buffers, SharedTileMessages* shared,
                                                 KeepMessage keep) {
    auto write = [&]() { return tile_stream_write(tiles, frame.width, frame.height, options, frame.zlib_level, buffers); };
    SharedTileMessage msg;
    if (shared && frame.owner && frame.owner->data() == frame.pixels.data() && frame.owner->size() == frame.pixels.size()) {
        auto got = shared->get_or_write(
            frame.owner, tile_message_key(*frame.owner, frame.width, frame.height, tiles, options, frame.zlib_level),
            write, keep);
        if (!got) return err(got.error());
        msg = std::move(got.value());
    } else {
        auto written = write();
        if (!written) return err(written.error());
        msg = std::make_shared<const TileMessage>(std::move(written.value()));
    }
    const std::size_t flags = std::min(tiles.size(), msg->lossy.size());
    for (std::size_t k = 0; k < flags; ++k) {
        // Indices outside the grid never reach here: the writer refuses them.
        st.lossy[tiles[k].index] = msg->lossy[k];
        st.sent[tiles[k].index] = options.now;
    }

    EncodedFrame out;
    out.kind = static_cast<std::uint8_t>(frame.key ? FrameCodecKind::TileKey : FrameCodecKind::TileDelta);
    out.message = header_then(0, frame.frame_id, frame.width, frame.height, frame.display,
                              static_cast<FrameCodecKind>(out.kind));
    out.shared_payload = std::shared_ptr<const Bytes>(msg, &msg->bytes);
    out.lossy_count = static_cast<std::uint64_t>(std::count(st.lossy.begin(), st.lossy.end(), 1));
    out.width = frame.width;
    out.height = frame.height;
    return out;
}

}  // namespace

Result<std::vector<EncodedFrame>, vexo::VexoError> refine_tiles(FrameCodecState& state, std::uint8_t display,
                                                          std::uint32_t frame_id, const TileOptions& options,
                                                          std::uint32_t zlib_level) {
    std::vector<EncodedFrame> out;
    const auto prev = state.previous.find(display);
    if (prev == state.previous.end() || !state.lossy.contains(display)) return out;
    const PreviousFrame& p = prev->second;
    TileFrame frame{p.view(), p.lent, frame_id, p.width, p.height, zlib_level, display, 0};
    const std::uint64_t count = TileGrid::of(frame.width, frame.height).count();
    LossyTileState& st = state.lossy[display];
    if (st.lossy.size() != count) st = LossyTileState::fresh(count);
    const std::vector<DirtyTile> due = due_refinements(st, std::vector<bool>(count, false), frame, options);
    RefinementCuts cuts;
    if (state.shared && frame.owner && !due.empty())
        cuts = state.shared->refinement_cuts(
            frame.owner, tile_message_key(*frame.owner, frame.width, frame.height, due, options, zlib_level), &state);
    cuts.positions.push_back(due.size());
    // A refinement stays past its last holder only for other sessions, and only within the
    // cache's room for such messages: the whole-screen refinements of a still screen would
    // otherwise stay in memory until the next change.
    const KeepMessage keep = cuts.others ? KeepMessage::WhileHeldOrNewest : KeepMessage::WhileHeld;
    std::size_t begin = 0;
    for (const std::size_t end : cuts.positions) {
        if (end <= begin) continue;
        auto f = write_tile_frame(st, frame, std::span(due).subspan(begin, end - begin), options, &state.buffers,
                                  state.shared.get(), keep);
        if (!f) return err(f.error());
        out.push_back(std::move(*f));
        ++frame.frame_id;
        begin = end;
    }
    return out;
}

Result<EncodedFrame, vexo::VexoError> encode_tile_frame(std::map<std::uint8_t, LossyTileState>& lossy_states,
                                                        const TileFrame& frame, std::vector<DirtyTile> tiles,
                                                        const TileOptions& options,
                                                        TileWriteBuffers* buffers,
                                                        SharedTileMessages* shared) {
    const TileGrid g = TileGrid::of(frame.width, frame.height);
    const std::uint64_t count = g.count();
    LossyTileState& st = lossy_states[frame.display];
    if (frame.key || st.lossy.size() != count) st = LossyTileState::fresh(count);

    if (options.refine_budget >= 1) {
        std::vector<bool> dirty(count, false);
        for (const DirtyTile& t : tiles)
            if (t.index < count) dirty[t.index] = true;
        const std::vector<DirtyTile> due = due_refinements(st, dirty, frame, options);
        if (!due.empty()) {
            tiles.insert(tiles.end(), due.begin(), due.end());
            std::stable_sort(tiles.begin(), tiles.end(),
                             [](const DirtyTile& a, const DirtyTile& b) { return a.index < b.index; });
        }
    }
    return write_tile_frame(st, frame, tiles, options, buffers, shared, KeepMessage::WhileFrameLives);
}

}  // namespace zanur::codec
