#include "codec/shared_tile_messages.hpp"

#include <algorithm>

namespace zanur::codec {

TileMessageKey tile_message_key(const Bytes& frame, std::uint32_t width, std::uint32_t height,
                                std::span<const DirtyTile> tiles, const TileOptions& options,
                                std::uint32_t zlib_level) {
    TileMessageKey key{&frame, width, height, zlib_level, options.jpeg_quality, options.allow_16bit, {}};
    key.tiles.reserve(tiles.size());
    for (const DirtyTile& t : tiles) key.tiles.push_back(t.index * 2 + (t.exact ? 1 : 0));
    return key;
}

SharedTileMessages::SharedTileMessages(std::size_t frames, std::size_t kept_bytes)
    : frames_(std::max<std::size_t>(frames, 1)), kept_bytes_(kept_bytes) {}

Result<SharedTileMessage, vexo::VexoError> SharedTileMessages::get_or_write(
    std::shared_ptr<const Bytes> frame, TileMessageKey key,
    const std::function<Result<TileMessage, vexo::VexoError>()>& write, KeepMessage keep) {
    std::shared_ptr<Entry> mine;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            // A dead frame's address may hold a new frame now: its entries match nothing.
            auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const auto& e) { return e->key == key && !e->frame.expired(); });
            if (it == entries_.end()) break;
            std::shared_ptr<Entry> found = *it;
            written_cv_.wait(lock, [&] { return found->done; });
            if (SharedTileMessage message = found->message ? found->message : found->held.lock()) {
                ++shared_;
                return message;
            }
            // That write failed, or no session holds its message any more: look again, then write.
            std::erase(entries_, found);
        }
        mine = std::make_shared<Entry>(Entry{std::move(key), frame, false, nullptr, {}});
        entries_.push_back(mine);
        keep_recent_frames();
    }
    auto finish = [&](SharedTileMessage message) {
        std::lock_guard lock(mutex_);
        mine->done = true;
        if (!message) std::erase(entries_, mine);
        else ++written_;
        mine->held = message;
        if (keep == KeepMessage::WhileFrameLives)
            mine->message = std::move(message);
        else if (keep == KeepMessage::WhileHeldOrNewest && message)
            keep_latest(mine->frame, std::move(message));
        written_cv_.notify_all();
    };
    Result<TileMessage, vexo::VexoError> r = err(vexo::VexoError::protocol("zlib"));
    try {
        r = write();
    } catch (...) {
        finish(nullptr);
        throw;
    }
    if (!r) {
        finish(nullptr);
        return err(r.error());
    }
    auto message = std::make_shared<const TileMessage>(std::move(r.value()));
    finish(message);
    return SharedTileMessage(message);
}

RefinementCuts SharedTileMessages::refinement_cuts(const std::shared_ptr<const Bytes>& frame, const TileMessageKey& key,
                                                   const void* session) {
    RefinementCuts cuts;
    if (key.tiles.empty()) return cuts;
    TileMessageKey settings = key;
    settings.tiles.clear();
    const std::uint64_t last = key.tiles.back() / 2;
    std::lock_guard lock(mutex_);
    std::erase_if(pass_ends_, [](const PassEnds& e) { return e.frame.expired(); });
    auto it = std::find_if(pass_ends_.begin(), pass_ends_.end(),
                           [&](const PassEnds& e) { return e.settings == settings; });
    if (it == pass_ends_.end()) {
        // Few frames are refined at once: the passes of older ones are done.
        if (pass_ends_.size() >= 4 * frames_) pass_ends_.pop_front();
        pass_ends_.push_back(PassEnds{std::move(settings), frame, {}, {}});
        it = std::prev(pass_ends_.end());
    }
    std::size_t k = 0;
    for (const std::uint64_t end : it->last_tiles) {
        while (k < key.tiles.size() && key.tiles[k] / 2 <= end) ++k;
        if (k == key.tiles.size()) break;
        if (k > 0 && (cuts.positions.empty() || cuts.positions.back() != k)) cuts.positions.push_back(k);
    }
    auto& sessions = it->sessions;
    if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) sessions.push_back(session);
    cuts.others = sessions.size() > 1;
    auto& ends = it->last_tiles;
    if (const auto at = std::lower_bound(ends.begin(), ends.end(), last); at == ends.end() || *at != last)
        ends.insert(at, last);
    return cuts;
}

void SharedTileMessages::keep_latest(std::weak_ptr<const Bytes> frame, SharedTileMessage message) {
    latest_bytes_ += message->bytes.size();
    latest_.emplace_back(std::move(frame), std::move(message));
    drop_latest_over_room();
}

void SharedTileMessages::drop_latest_over_room() {
    for (auto it = latest_.begin(); it != latest_.end();) {
        if (latest_bytes_ > kept_bytes_ || it->first.expired()) {
            latest_bytes_ -= it->second->bytes.size();
            it = latest_.erase(it);
        } else {
            ++it;
        }
    }
}

void SharedTileMessages::keep_recent_frames() {
    // A dead frame's kept messages go at once: a still screen that starts moving writes new
    // messages here every frame, and those of the still one would stay until the next refinement.
    drop_latest_over_room();
    // Walks from the newest entry; entries of dead frames or messages and of frames older than
    // the newest `frames_` go, except those still being written (their waiters hold them).
    std::erase_if(entries_, [](const auto& e) {
        return e->done && (e->frame.expired() || (!e->message && e->held.expired()));
    });
    std::vector<const Bytes*> recent;
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const Bytes* f = (*it)->key.frame;
        if (std::find(recent.begin(), recent.end(), f) == recent.end()) recent.push_back(f);
    }
    if (recent.size() <= frames_) return;
    recent.resize(frames_);
    std::erase_if(entries_, [&](const auto& e) {
        return e->done && std::find(recent.begin(), recent.end(), e->key.frame) == recent.end();
    });
}

std::uint64_t SharedTileMessages::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t SharedTileMessages::shared() const {
    std::lock_guard lock(mutex_);
    return shared_;
}

}  // namespace zanur::codec
