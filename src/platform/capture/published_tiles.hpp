// The images a screen's own copy is published as, kept tile by tile on the tile codec's grid: a
// buffer that comes back from the pool is brought up to date by converting only the tiles that
// changed since the picture it holds (and those a pointer was drawn on), and each published
// picture carries the digest of every tile, so that an encoder finds what changed without reading
// the whole picture again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/capture/geometry.hpp"
#include "platform/capture/pixel_pool.hpp"

namespace zanur::capture {

class PublishedTiles {
public:
    PublishedTiles(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // Notes areas of the own copy that may have changed since the last update (nothing: anywhere).
    void damage(const std::optional<std::vector<Rect>>& areas);

    // Brings `rgba` (width·height·4 bytes, holding what `held` says) up to the own copy's picture:
    // B, G, R, X rows `pitch` bytes apart, written opaque as R, G, B, A. Converts the damaged tiles
    // and those stale in `rgba`, and digests each one it converts; true when the picture differs
    // from the last update's. Afterwards `rgba` holds what tag() says.
    bool update(const std::uint8_t* bgrx, std::size_t pitch, std::uint8_t* rgba, const PixelsTag& held);

    // The tag of a buffer update() has just brought up to date.
    PixelsTag tag() const { return PixelsTag{id_, version_, std::nullopt}; }

    // Each tile's digest (the tile codec's) of the current picture.
    const std::vector<std::uint64_t>& digests() const { return digests_; }

private:
    std::uint32_t width_, height_;
    std::uint64_t id_;
    std::uint64_t version_ = 1;
    std::vector<std::uint64_t> digests_;
    std::vector<std::uint64_t> changed_at_;  // per tile: the version whose picture first showed it
    std::vector<std::uint8_t> damaged_;      // per tile, since the last update
    bool first_ = true;
};

// The digests of an RGBA picture whose tiles under `area` were drawn over after `digests` was made.
std::vector<std::uint64_t> redigest_area(const std::vector<std::uint64_t>& digests, const std::uint8_t* rgba,
                                         std::uint32_t width, std::uint32_t height, const Rect& area);

}  // namespace zanur::capture
