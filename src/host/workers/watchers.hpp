// The two desktop watchers the engine starts for all sessions: the text-focus watcher
// ("zanur-text-focus") and the cursor poller ("zanur-cursor"), each one thread publishing
// through a latest-value channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "common/blocking_channel.hpp"
#include "common/watch.hpp"
#include "platform/capture/cursor_source.hpp"
#include "platform/input/input_injector.hpp"

namespace zanur::host::workers {

// Text-focus values: 0 no text field has the focus, 1 a text field has it, 2 unknown.
inline constexpr std::uint8_t focus_none = 0;
inline constexpr std::uint8_t focus_text = 1;
inline constexpr std::uint8_t focus_unknown = 2;

struct TextFocusWatcher {
    blocking_channel<std::monostate>::Sender stop;  // any message, or dropping it, ends the thread
    watch<std::uint8_t>::Receiver focus;
    // Sessions that want text-focus reports add 1 and remove it when they stop; the probe is
    // asked only while the count is above 0.
    std::shared_ptr<std::atomic<std::size_t>> enable_count;
    std::optional<std::jthread> thread;  // absent when the system refused the thread
};

TextFocusWatcher spawn_text_focus_watcher(std::unique_ptr<zanur::input::TextFocusProbe> probe,
                                          std::chrono::milliseconds period = std::chrono::milliseconds(300));

// The cursor as the sessions see it.
struct CursorImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t id = 0;
    std::uint32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    double scale = 1.0;
    std::uint8_t kind = 0;
};

struct CursorSnapshot {
    std::shared_ptr<const CursorImage> image;  // shared between snapshots while its id holds
    double x = 0, y = 0;
    std::uint32_t image_id = 0;
    std::uint32_t width = 0, height = 0;       // the monitor size the position refers to
    std::uint8_t kind = 0;
    std::uint8_t platform_byte = 0;            // the monitor index
    std::uint8_t visible = 0;                  // the cursor shows
    std::uint8_t drawn = 1;                    // the flag bit of the last follow request
};

// Requests to the cursor poller.
struct CursorRequest {
    enum class Kind : std::uint8_t { StopFollowing, Follow, EndThread };
    Kind kind = Kind::StopFollowing;
    bool drawn = false;  // with Follow: the cursor is also drawn into the images
};

struct CursorPoller {
    blocking_channel<CursorRequest>::Sender requests;
    watch<std::shared_ptr<const CursorSnapshot>>::Receiver cursor;  // none while not following
    std::optional<std::jthread> thread;
};

CursorPoller spawn_state_poller(std::unique_ptr<zanur::capture::CursorSource> source,
                                std::chrono::milliseconds interval = std::chrono::milliseconds(16));

}  // namespace zanur::host::workers
