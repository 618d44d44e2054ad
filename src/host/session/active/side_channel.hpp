// The session's side channels (worker replies, screen list, virtual displays, cursor) and the
// cursor stream: snapshots become cursor-image messages (once per image id) and cursor-state
// messages (at most one per 16 ms).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/mpsc.hpp"
#include "common/select.hpp"
#include "common/wake_handle.hpp"
#include "common/watch.hpp"
#include "host/capture/thread.hpp"
#include "host/workers/watchers.hpp"
#include "host/exec/context.hpp"
#include "vexo/messages/display_msg.hpp"
#include "vexo/messages/exec.hpp"

namespace zanur::host::context {
struct HostContext;
}

namespace zanur::host::session::active {

using Bytes = std::vector<std::uint8_t>;
using DisplayResult = vexo::messages::display_msg::DisplayResult;
using PrivacyResult = vexo::messages::display_msg::PrivacyResult;
using VdisplayResult = vexo::messages::display_msg::VdisplayResult;
using ExecEvent = vexo::messages::exec::ExecEvent;
using VirtualDisplays = std::vector<vexo::messages::display_msg::VdisplayInfo>;
using ScreenList = std::shared_ptr<const std::vector<zanur::display::ScreenInfo>>;
using CursorPtr = std::shared_ptr<const workers::CursorSnapshot>;

// A reply channel: the session keeps both ends, workers get clones of the sender.
template <class T>
struct ReplyChannel {
    typename mpsc<T>::Sender sender;
    typename mpsc<T>::Receiver receiver;
    ReplyChannel() : ReplyChannel(mpsc<T>::unbounded()) {}

private:
    explicit ReplyChannel(std::pair<typename mpsc<T>::Sender, typename mpsc<T>::Receiver> p)
        : sender(std::move(p.first)), receiver(std::move(p.second)) {}
};

// A session's interest in text-focus reports: the focus value, and one count in the
// watcher's enable count for as long as it is held.
class TextFocusSubscription {
public:
    TextFocusSubscription(watch<std::uint8_t>::Receiver focus, std::shared_ptr<std::atomic<std::size_t>> count)
        : focus_(std::move(focus)), count_(std::move(count)) {
        if (count_) count_->fetch_add(1);
    }
    TextFocusSubscription(TextFocusSubscription&& o) noexcept
        : focus_(std::move(o.focus_)), count_(std::move(o.count_)) {}
    TextFocusSubscription& operator=(TextFocusSubscription&&) = delete;
    ~TextFocusSubscription() {
        if (count_) count_->fetch_sub(1);
    }
    // 0 no text field focused, 1 focused, 2 unknown.
    std::uint8_t state() const { return focus_.get(); }

private:
    watch<std::uint8_t>::Receiver focus_;
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// Cursor states are sent at most once per this many microseconds.
inline constexpr std::uint64_t cursor_state_interval_us = 16'000;
inline constexpr std::size_t sent_shapes_limit = 64;
inline constexpr std::uint32_t cursor_image_side_limit = 256;

struct ExtrasState {
    bool position_sent = false;
    std::uint64_t last_position_us = 0;
    bool timer_armed = false;
    std::uint64_t timer_deadline_us = 0;
    std::unordered_set<std::uint32_t> sent_shapes;
    CursorPtr pending_snapshot;
    std::int32_t images_sent = 0;
    std::int32_t positions_sent = 0;
    std::int32_t positions_reported = 0;
    bool has_cursor_source = false;
    bool cursor_on = false;
    bool compress_images = false;
    bool last_position_valid = false;
    std::array<std::uint8_t, 14> last_position{};

    ReplyChannel<DisplayResult> display_replies;
    ReplyChannel<PrivacyResult> privacy_replies;
    ReplyChannel<ExecEvent> exec_events;
    ReplyChannel<VdisplayResult> vdisplay_replies;
    // Command execution; none when the host does not allow it. Declared after the channels:
    // dropping it cancels the running commands, whose last events are then discarded.
    std::unique_ptr<exec::ExecContext> exec;

    std::optional<watch<capture::CaptureState>::Receiver> screens;
    std::optional<watch<CursorPtr>::Receiver> cursor;
    std::optional<watch<VirtualDisplays>::Receiver> virtual_displays;

    // The engine's start instant: the cursor times are microseconds since it.
    std::chrono::steady_clock::time_point engine_start{};

    // The controller's switches that live with the side channels.
    bool cursor_refusal_logged = false;  // the unannounced-cursor line, once per session
    std::optional<TextFocusSubscription> text_focus;  // held while the controller wants reports
};

namespace event {
struct DisplayReply { DisplayResult result; };
struct ExecEvent { active::ExecEvent event; };
struct PrivacyReply { PrivacyResult result; };
struct VirtualDisplayReply { VdisplayResult result; };
struct VirtualDisplaysChanged { VirtualDisplays displays; };
struct CursorTimer {};
struct CursorChanged { CursorPtr snapshot; };
struct ScreensChanged { ScreenList screens; };
}  // namespace event

using ExtraEvent = std::variant<event::DisplayReply, event::ExecEvent, event::PrivacyReply, event::VirtualDisplayReply,
                                event::VirtualDisplaysChanged, event::CursorTimer, event::CursorChanged,
                                event::ScreensChanged>;

// Builds the state from what the engine shares: the screen list, the cursor (when the engine
// follows it) and the virtual displays (when it has them).
std::shared_ptr<ExtrasState> new_state(const context::HostContext& host);

// Every side channel notifies `waker` when it gains an item, a value or its end.
void set_waker(ExtrasState& s, const WakeHandle& waker);

// The eight side channels of a state as one source of events. Each poll starts at a random
// side channel, so that none is always served first. Holds the state by reference.
class SideChannelPoll {
public:
    explicit SideChannelPoll(ExtrasState& s);
    SideChannelPoll(const SideChannelPoll&) = delete;
    SideChannelPoll& operator=(const SideChannelPoll&) = delete;

    // The next event, or nothing when no side channel has one. A closed channel or a gone
    // latest value produces nothing.
    std::optional<ExtraEvent> next(std::chrono::steady_clock::time_point now);

private:
    Select<ExtraEvent> select_;
};

// When the cursor timer fires, for the loop's wait; none while it is not armed.
std::optional<std::chrono::steady_clock::time_point> timer_deadline(const ExtrasState& s);

using Message = std::pair<std::uint8_t, Bytes>;

// A new cursor snapshot: the image message (when its id was not sent yet) and the state.
std::vector<Message> cursor_changed(ExtrasState& s, CursorPtr snapshot, std::uint64_t now_us);

// Appends the pending state when the 16 ms window allows it and it differs from the last one;
// otherwise arms the timer.
void cursor_position(ExtrasState& s, std::uint64_t now_us, std::vector<Message>& out);

// The number of cursor states since the previous call, or "off" while the stream is off.
std::string cursor_rate_text(ExtrasState& s);

// The current screen list, marked seen.
ScreenList screens_snapshot(ExtrasState& s);

// The current virtual displays, marked seen; none without a virtual-display channel.
std::optional<VirtualDisplays> virtual_displays_snapshot(ExtrasState& s);

}  // namespace zanur::host::session::active
