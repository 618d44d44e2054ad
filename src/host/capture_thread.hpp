// The capture thread ("zanur-capture"): owns the Capturer and takes the engine's capture
// commands. This is the thread's frame and its command handling; producing and publishing
// frames is the screen capture worker's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/blocking_channel.hpp"
#include "common/mpsc.hpp"
#include "common/watch.hpp"
#include "platform/capturer.hpp"
#include "platform/platform_error.hpp"

namespace zanur::engine {

struct CaptureCommand {
    enum class Kind : std::uint8_t {
        Start = 0,           // max size, max frame rate
        Change = 1,          // max size, max frame rate
        DrawCursor = 2,      // flag: the pointer is drawn into the images
        FirstInput = 3,
        RefreshScreens = 4,  // read the screen list again and republish the capture state
        StopCapture = 5,
        End = 6,
    };
    Kind kind = Kind::StopCapture;
    std::uint32_t max_size = 0;
    std::uint32_t max_fps = 0;
    bool flag = false;
};

struct CaptureState {
    std::vector<platform::ScreenInfo> screens;
    bool capturing = false;
};

using CaptureFailureSender = mpsc<platform::PlatformError>::Sender;
using CaptureFailureReceiver = mpsc<platform::PlatformError>::Receiver;

struct CaptureHandle {
    blocking_channel<CaptureCommand>::Sender commands;
    watch<CaptureState>::Receiver state;
    std::optional<std::jthread> thread;  // absent when the system refused the thread
};

// Asks the capturer for its screens, publishes them and starts the thread. Failures the
// capturer reports go to `failures`.
CaptureHandle start_capture(std::unique_ptr<capture::Capturer> capturer, CaptureFailureSender failures);

// Sends without waiting; a thread that has ended ignores it.
void send_capture(const CaptureHandle& handle, CaptureCommand command);

}  // namespace zanur::engine
