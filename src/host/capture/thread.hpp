// The capture thread ("zanur-capture"): owns the Capturer, takes the engine's and the sessions'
// capture commands, paces capture passes and publishes every new screen image to the latest
// frame of its screen and to a broadcast ring that the image and video paths read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/blocking_channel.hpp"
#include "common/broadcast.hpp"
#include "common/mpsc.hpp"
#include "common/watch.hpp"
#include "platform/capture/capturer.hpp"
#include "platform/error.hpp"

namespace zanur::host::capture {

struct CaptureCommand {
    enum class Kind : std::uint8_t {
        Start = 0,           // max size, max frame rate: (re)start capturing
        Change = 1,          // max size, max frame rate, without a restart
        DrawCursor = 2,      // flag: the pointer is drawn into the images
        InputInjected = 3,   // controller input was just injected: capture soon
        RefreshScreens = 4,  // compare the screen list with the published one now
        StopCapture = 5,     // stop capturing, keep the thread
        End = 6,             // stop capturing and end the thread
        // A session may start soon: make the capture ready (its device, its images' pages)
        // without publishing anything, so that the first frame costs no more than a later one.
        Warm = 7,
    };
    Kind kind = Kind::StopCapture;
    std::uint32_t max_size = 0;
    std::uint32_t max_fps = 0;
    bool flag = false;
};

struct CaptureState {
    std::vector<zanur::display::ScreenInfo> screens;
    bool capturing = false;
};

// One screen image as the capture thread publishes it (the capturer's image with its screen and
// the frame it follows), shared by every consumer and never changed once published.
class ScreenFrame {
public:
    ScreenFrame(zanur::capture::CapturedFrame image, std::uint8_t screen, std::optional<std::uint64_t> previous_sequence);
    // The pixels go back to the capturer's pool for a later image.
    ~ScreenFrame();
    ScreenFrame(const ScreenFrame&) = delete;
    ScreenFrame& operator=(const ScreenFrame&) = delete;

    // Set only for a shared image with changed rectangles that follows an earlier frame of the
    // same screen: the sequence those rectangles are relative to.
    std::optional<std::uint64_t> previous_sequence() const { return previous_sequence_; }
    std::uint64_t sequence() const { return image_.sequence; }
    std::uint32_t width() const { return image_.width; }
    std::uint32_t height() const { return image_.height; }
    std::uint8_t screen() const { return screen_; }
    // The shared native-size image, or null for an image captured into memory.
    const std::shared_ptr<zanur::capture::PooledTexture>& texture() const;
    // Changed rectangles since the previous frame of the screen; null means the whole image.
    std::shared_ptr<const std::vector<zanur::capture::Rect>> dirty_rects() const;

    // RGBA, width·4 bytes per row. A shared image is read back on first use, once, for every
    // reader; all zeros (black, transparent) when that read-back fails. Never null.
    const std::vector<std::uint8_t>* pixels() const;
    // The tile codec's digest of each tile of pixels(), when the capture made them; else null.
    const std::vector<std::uint64_t>* tile_digests() const { return image_.tile_digests.get(); }

private:
    zanur::capture::CapturedFrame image_;
    std::uint8_t screen_;
    std::optional<std::uint64_t> previous_sequence_;
    mutable std::once_flag read_once_;
    mutable std::optional<std::vector<std::uint8_t>> read_back_;
};

using FramePtr = std::shared_ptr<const ScreenFrame>;

// The newest frame of each screen; cleared when capture stops or the screens change, so that
// a new reader never sees a stale image. Readers take a frame from here when they start on it
// rather than keep their own: a frame nobody took is given back for the next picture.
class LatestFrames {
public:
    void put(const FramePtr& frame);
    FramePtr get(std::uint8_t screen) const;
    // The newest frame of every screen, by screen.
    std::vector<FramePtr> all() const;
    void clear();
    std::size_t size() const;
    // Lets go of the frame of `screen` when nothing but this list holds it (its buffer goes back
    // to its pool); true when it did. The screen has no latest frame until the next put().
    bool release_unread(std::uint8_t screen);

private:
    mutable std::mutex lock_;
    std::map<std::uint8_t, FramePtr> frames_;
};

inline constexpr std::size_t FRAME_RING = 8;  // a slow reader loses the oldest frames beyond this

using CaptureFailureSender = mpsc<platform::PlatformError>::Sender;
using CaptureFailureReceiver = mpsc<platform::PlatformError>::Receiver;

// What a peer session holds of the capture thread; copies share everything.
struct CaptureLink {
    blocking_channel<CaptureCommand>::Sender commands;
    watch<CaptureState>::Receiver state;
    broadcast<FramePtr>::Sender frames;
    std::shared_ptr<LatestFrames> latest;
    std::shared_ptr<std::atomic<bool>> poke_pending;
};

struct CaptureHandle {
    blocking_channel<CaptureCommand>::Sender commands;
    watch<CaptureState>::Receiver state;
    std::optional<std::jthread> thread;  // absent when the system refused the thread
    // The frames' outputs; a handle without a thread still has valid (silent) ones.
    broadcast<FramePtr>::Sender frames = broadcast<FramePtr>::channel(FRAME_RING).first;
    std::shared_ptr<LatestFrames> latest = std::make_shared<LatestFrames>();
    std::shared_ptr<std::atomic<bool>> poke_pending = std::make_shared<std::atomic<bool>>(false);
};

struct CaptureOptions {
    // Where the thread's log lines go; host log lines when empty.
    std::function<void(std::string_view)> log;
};

// Asks the capturer for its screens (none on an error), publishes them and starts the thread.
// A failed Start goes to `failures`; capture errors during passes are logged and retried
// every 500 ms.
CaptureHandle start_capture(std::unique_ptr<zanur::capture::Capturer> capturer, CaptureFailureSender failures,
                            CaptureOptions options = {});

// Sends without waiting; a thread that has ended ignores it.
void send_capture(const CaptureHandle& handle, CaptureCommand command);
void send_capture(const CaptureLink& link, CaptureCommand command);

// The shared parts of the handle for a peer session.
CaptureLink clone_capture_handle(const CaptureHandle& handle);

// Tells the thread that input was injected; at most one such command waits at any time.
void poke_capture(const CaptureLink& link);

// Sends End and waits for the thread.
void shutdown_capture(CaptureHandle& handle);

}  // namespace zanur::host::capture
