// LocalOverlay: the host's handle on the local input blocker and the drawing overlay, as the
// sessions and the input path use it. Callers serialise their calls (the input lock).
// Strokes belong to the session that drew them: one session's clear or end leaves the strokes
// of the others on the screen.
#pragma once

#include <cstdint>
#include <optional>

namespace zanur::host::input {

struct OverlayPointer {
    std::uint8_t kind = 0;
    double x = 0, y = 0;
};

struct OverlayDrawing {
    std::uint8_t kind = 0;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::uint8_t extra = 0;
};

// The session a stroke belongs to (its connection id).
using DrawingOwner = std::uint64_t;

class LocalOverlay {
public:
    virtual ~LocalOverlay() = default;
    virtual void set_pointer(std::optional<OverlayPointer> pointer) = 0;
    virtual void add_drawing(DrawingOwner owner, const OverlayDrawing& record) = 0;
    // Removes the strokes of `owner` only.
    virtual void clear_drawings(DrawingOwner owner) = 0;
    virtual void set_input_blocked(bool on) = 0;
    virtual bool can_block_input() = 0;
    virtual bool is_input_blocked() = 0;
    virtual bool has_overlay() = 0;
};

}  // namespace zanur::host::input
