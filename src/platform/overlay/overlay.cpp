#include "platform/overlay/overlay.hpp"

#include "common/blocking_channel.hpp"
#include "platform/overlay/raster.hpp"
#include "platform/window/thread_queue.hpp"
#include "common/thread_name.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace zanur::overlay {

namespace {

constexpr std::uint32_t MSG_NEW_STATE = window::MSG_WAKE;
constexpr std::uint32_t MSG_OVERLAY_STOP = window::MSG_PRIVATE2;
constexpr std::uint32_t OVERLAY_DISPLAYS_CHANGED = window::MSG_STOP;

bool same_rect(const display::MonitorRecord& a, const display::MonitorRecord& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool same_strokes(const std::vector<OverlayStroke>& a, const std::vector<OverlayStroke>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_stroke);
}

}  // namespace

bool overlay_capture_allowed(const char* value) { return value && std::strcmp(value, "1") == 0; }

struct OverlayApplier::Slot {
    std::optional<OverlayWindows::Handle> window;
    display::MonitorRecord rect;  // at creation
    double scale = 1.0;
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // what the window shows: the layer plus the pointer
    std::vector<OverlayStroke> cached;
    std::vector<std::uint8_t> layer;
    bool shown = false;
    bool layer_valid = false;
};

OverlayApplier::OverlayApplier(OverlayWindows& windows, OverlayOptions options)
    : windows_(windows), options_(std::move(options)) {
    if (!options_.getenv) options_.getenv = [](const char* name) -> const char* { return std::getenv(name); };
}

OverlayApplier::~OverlayApplier() {
    for (Slot& s : slots_) destroy_slot(s);
}

void OverlayApplier::destroy_slot(Slot& slot) {
    if (slot.window) windows_.destroy(*slot.window);
    slot = Slot{};
}

void OverlayApplier::reapply() {
    const OverlayState copy = last_;
    apply(copy);
}

void OverlayApplier::raise_shown() {
    for (Slot& s : slots_)
        if (s.window && s.shown) windows_.raise(*s.window);
}

void OverlayApplier::apply(const OverlayState& state) {
    last_ = state;
    if (disabled_) return;

    const std::vector<display::MonitorRecord> monitors = windows_.monitors();
    while (slots_.size() > monitors.size()) {
        destroy_slot(slots_.back());
        slots_.pop_back();
    }
    slots_.resize(monitors.size());

    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const display::MonitorRecord& r = monitors[i];
        Slot& slot = slots_[i];
        const bool pointer_here = state.pointer && state.pointer->screen == i;
        std::vector<OverlayStroke> strokes;
        for (const OverlayStroke& s : state.strokes)
            if (s.screen == i) strokes.push_back(s);

        if (!pointer_here && strokes.empty()) {
            // Hidden rather than destroyed: the screen is likely to need it again soon.
            if (slot.window && slot.shown) {
                windows_.hide(*slot.window);
                slot.shown = false;
                slot.layer_valid = false;
                slot.cached.clear();
            }
            continue;
        }

        if (!slot.window || !same_rect(slot.rect, r)) {
            destroy_slot(slot);
            if (r.right <= r.left || r.bottom <= r.top) continue;
            const std::optional<OverlayWindows::Handle> w = windows_.create(r);
            if (!w) continue;
            if (!overlay_capture_allowed(options_.getenv("ZANUR_OVERLAY_CAPTURE")) &&
                !windows_.exclude_from_capture(*w)) {
                // Marks the technician would also see in the captured image, drawn twice:
                // show nothing until a new overlay is started.
                windows_.destroy(*w);
                disabled_ = true;
                return;
            }
            slot.window = w;
            slot.rect = r;
            slot.width = static_cast<std::uint64_t>(r.right - r.left);
            slot.height = static_cast<std::uint64_t>(r.bottom - r.top);
            slot.scale = windows_.monitor_scale(r);
        }

        if (!slot.layer_valid || !same_strokes(slot.cached, strokes)) {
            slot.layer = draw_strokes(strokes, slot.width, slot.height, slot.scale);
            slot.cached = std::move(strokes);
            slot.layer_valid = true;
        }
        slot.pixels = slot.layer;
        if (pointer_here)
            draw_pointer(slot.pixels, slot.width, slot.height, slot.scale, state.pointer->x, state.pointer->y);
        windows_.present(*slot.window, slot.rect, slot.pixels);
        if (!slot.shown) {
            windows_.show(*slot.window, slot.rect);
            slot.shown = true;
        }
    }

    const bool any_shown = std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.window && s.shown; });
    timer_ = any_shown;
}

namespace {

// Shared by the handle and the thread: the newest state not yet taken, and whether a wake-up
// is already on its way.
struct HandOver {
    std::mutex mutex;
    std::optional<OverlayState> pending;
    std::atomic<bool> wake_pending{false};
};

using StartReport = std::optional<std::uint32_t>;  // the queue id, or none: the thread could not start

void overlay_thread(blocking_channel<StartReport>::Sender report, std::shared_ptr<window::StartGate> gate,
                    std::shared_ptr<HandOver> hand_over, OverlayWindowsFactory make_windows, OverlayOptions options) {
    zanur::name_this_thread("zanur-overlay");
    window::ThreadQueue queue;
    std::unique_ptr<OverlayWindows> windows = make_windows();
    if (!windows) {
        (void)report.send(StartReport());
        return;
    }
    const std::uint32_t id = queue.id();
    windows->on_display_change = [id] { (void)window::post_thread_message(id, OVERLAY_DISPLAYS_CHANGED); };
    if (!gate->claim(id)) return;
    (void)report.send(StartReport(id));

    const auto interval = options.raise_interval;
    OverlayApplier applier(*windows, std::move(options));
    std::optional<std::chrono::steady_clock::time_point> next_raise;
    for (;;) {
        // Events read while handling the last messages sit in the client's buffer, not on the
        // descriptor: handle them before waiting on it.
        windows->dispatch();
        queue.wait(windows->event_fd(), next_raise);
        windows->dispatch();
        const auto now = std::chrono::steady_clock::now();
        if (next_raise && now >= *next_raise) {
            applier.raise_shown();
            next_raise = now + interval;
        }
        bool stop = false;
        while (auto m = queue.take()) {
            if (*m == MSG_NEW_STATE) {
                hand_over->wake_pending.store(false);
                std::optional<OverlayState> state;
                {
                    std::lock_guard g(hand_over->mutex);
                    state.swap(hand_over->pending);
                }
                if (state) applier.apply(*state);
            } else if (*m == MSG_OVERLAY_STOP) {
                stop = true;
                break;
            } else if (*m == OVERLAY_DISPLAYS_CHANGED) {
                applier.reapply();
            }
        }
        if (stop) break;
        if (applier.timer_running() && !next_raise) next_raise = std::chrono::steady_clock::now() + interval;
        if (!applier.timer_running()) next_raise.reset();
    }
}

class Handle final : public OverlayHandle {
public:
    Handle(std::thread thread, std::uint32_t id, std::shared_ptr<HandOver> hand_over)
        : thread_(std::move(thread)), id_(id), hand_over_(std::move(hand_over)) {}

    ~Handle() override {
        {
            std::lock_guard g(hand_over_->mutex);
            hand_over_->pending.reset();
        }
        (void)window::post_thread_message(id_, MSG_OVERLAY_STOP);
        thread_.join();
    }

    Result<void, std::string> update(const OverlayState& state) override {
        {
            std::lock_guard g(hand_over_->mutex);
            hand_over_->pending = state;
        }
        if (hand_over_->wake_pending.exchange(true)) return {};
        if (!window::post_thread_message(id_, MSG_NEW_STATE)) {
            hand_over_->wake_pending.store(false);
            return err(std::string("fil de la superposition arrêté"));
        }
        return {};
    }

private:
    std::thread thread_;
    std::uint32_t id_;
    std::shared_ptr<HandOver> hand_over_;
};

}  // namespace

std::unique_ptr<OverlayHandle> start_overlay(OverlayWindowsFactory make_windows, OverlayOptions options) {
    auto [tx, rx] = blocking_channel<StartReport>::channel();
    auto gate = std::make_shared<window::StartGate>();
    auto hand_over = std::make_shared<HandOver>();
    const auto timeout = options.start_timeout;
    std::thread t;
    try {
        t = std::thread(overlay_thread, std::move(tx), gate, hand_over, std::move(make_windows), std::move(options));
    } catch (const std::system_error&) {
        return nullptr;
    }
    auto report = rx.recv_for(timeout);
    if (report.ok() && report->has_value()) return std::make_unique<Handle>(std::move(t), **report, hand_over);
    if (report.ok()) {
        t.join();
        return nullptr;
    }
    (void)window::post_thread_message(gate->abandon(), MSG_OVERLAY_STOP);
    t.detach();
    return nullptr;
}

}  // namespace zanur::overlay
