// CaptureSystem: what the capture logic needs of a desktop system: monitors, a fast capture
// path per monitor (device, duplication of its image, changed areas) and a slow grab that
// always works; one implementation per backend.
#pragma once

#include "platform/capture/geometry.hpp"
#include "platform/capture/capturer.hpp"
#include "platform/display/screens.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zanur::capture {

// The pointer as it is drawn into images: its shape's identity and desktop position.
struct CursorSpot {
    std::uint64_t handle = 0;
    std::int32_t x = 0, y = 0;
    friend bool operator==(const CursorSpot&, const CursorSpot&) = default;
};

// A pointer image to draw: RGBA, straight alpha.
struct CursorImage {
    std::uint32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::uint32_t nominal_size = 32;  // the system's pointer size, drawn scaled with the image
    std::vector<std::uint8_t> rgba;
};

enum class DuplicateError : std::uint8_t { AccessDenied, NotCurrentlyAvailable, SessionDisconnected, Other };

struct DuplicateResult {
    bool ok = false;
    DuplicateError error = DuplicateError::Other;
    std::uint8_t rotation = 0;  // quarter turns of the desktop image
};

enum class AcquireStatus : std::uint8_t { NewImage, PointerOnly, Timeout, AccessLost, Error };

struct Acquired {
    AcquireStatus status = AcquireStatus::Timeout;
    // Moved and changed rectangles (desktop size) of a new image; none when the system gave none.
    std::optional<std::vector<Rect>> rects;
};

// A device's own copy of its monitor: rows `pitch` bytes apart.
struct OwnCopy {
    const std::uint8_t* bgrx = nullptr;
    std::size_t pitch = 0;
};

// One monitor's fast path: a device on the adapter that drives it and, once made, a
// duplication of its image.
class ScreenDevice {
public:
    virtual ~ScreenDevice() = default;
    virtual std::uint64_t id() const = 0;
    virtual DuplicateResult duplicate() = 0;
    virtual void drop_duplication() = 0;
    virtual Acquired acquire(std::uint32_t timeout_ms) = 0;
    // Ends the acquisition (each acquire is followed by one release).
    virtual void release_frame() = 0;
    // Copies the acquired image into the device's own copy.
    virtual bool copy_image() = 0;
    // Area-averages the device's copy (turned upright) into `front`: out.width·out.height·4 BGRA.
    virtual bool read_back(OutputSize out, std::uint8_t rotation, std::vector<std::uint8_t>& front) = 0;
    // read_back that tells whether `front` changed (it always changes when its size does); nothing
    // on failure, `front` then as it was. This one reads into `scratch` and compares; a device that
    // can compare while copying needs no second image.
    virtual std::optional<bool> read_back_changed(OutputSize out, std::uint8_t rotation, std::vector<std::uint8_t>& front,
                                                  std::vector<std::uint8_t>& scratch);
    // For a device whose own copy can become a published image directly (at its own size, upright),
    // so that no `front` image is kept: its B, G, R, X rows, valid until the next copy_image, or
    // nothing when it cannot serve `out` and `rotation` this way.
    virtual std::optional<OwnCopy> own_copy(OutputSize out, std::uint8_t rotation);
    // The acquired image's size and a copy of it into a shared texture of that size.
    virtual OutputSize image_size() = 0;
    virtual bool copy_to_texture(PooledTexture& texture) = 0;
};

class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    // Moves the calling thread to the input desktop; true when it moved.
    virtual bool switch_to_input_desktop() = 0;
    virtual std::vector<display::MonitorRecord> monitors() = 0;  // primary first
    virtual double monitor_scale(const display::MonitorRecord& monitor) = 0;
    virtual std::int64_t now_ms() = 0;
    // Nothing when the device cannot be made.
    virtual std::unique_ptr<ScreenDevice> create_device(const display::MonitorRecord& monitor) = 0;
    // The slow path: the monitor's area scaled into `surface` (out.width·out.height·4 BGRA).
    virtual bool grab(const display::MonitorRecord& monitor, OutputSize out, std::vector<std::uint8_t>& surface) = 0;
    // The pointer when it is showing inside the monitor.
    virtual std::optional<CursorSpot> cursor_spot(const display::MonitorRecord& monitor) = 0;
    virtual std::optional<CursorImage> cursor_image(const CursorSpot& spot) = 0;
};

// Draws the pointer onto a BGRA surface of `out` that shows `monitor` scaled.
void draw_cursor(std::vector<std::uint8_t>& surface, OutputSize out, const display::MonitorRecord& monitor,
                 const CursorSpot& spot, const CursorImage& image);

// The area of `out` that draw_cursor may change; nothing when it draws nothing.
std::optional<Rect> cursor_area(OutputSize out, const display::MonitorRecord& monitor, const CursorSpot& spot,
                                const CursorImage& image);

// The same drawing onto an RGBA image.
void draw_cursor_rgba(std::vector<std::uint8_t>& image, OutputSize out, const display::MonitorRecord& monitor,
                      const CursorSpot& spot, const CursorImage& cursor);

}  // namespace zanur::capture
