#include "platform/sim/local_objects.hpp"

#include <algorithm>

namespace zanur::sim {

namespace {

// Extended style of the host's overlay and shield windows: topmost, transparent to the mouse,
// no task-bar button, layered, never activated.
constexpr std::uint32_t HOST_WINDOW_EX_STYLE = 0x080800A8;

// Window calls shared by the overlay and the shield: both own top-level windows on their
// thread and hear of display changes.
class SimWindowsBase {
public:
    explicit SimWindowsBase(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}

    ~SimWindowsBase() {
        std::lock_guard g(d_->lock);
        d_->local.display_listeners.erase(listener_);
    }

protected:
    void listen(std::function<void()>* on_change) {
        std::lock_guard g(d_->lock);
        listener_ = d_->local.next_listener++;
        // The callback is read when the change happens, so it may be set after construction.
        d_->local.display_listeners[listener_] = [on_change] {
            if (*on_change) (*on_change)();
        };
    }

    SimWindow* find(std::uint64_t handle) {
        auto& ws = d_->local.windows;
        const auto it = std::find_if(ws.begin(), ws.end(), [&](const SimWindow& w) { return w.handle == handle; });
        return it == ws.end() ? nullptr : &*it;
    }

    std::optional<std::uint64_t> create_window(const std::string& cls, std::int32_t l, std::int32_t t, std::int32_t r,
                                               std::int32_t b) {
        std::lock_guard g(d_->lock);
        SimLocal& local = d_->local;
        if (local.window_creations_fail > 0) {
            --local.window_creations_fail;
            return std::nullopt;
        }
        if (local.window_creations_allowed) {
            if (*local.window_creations_allowed == 0) return std::nullopt;
            --*local.window_creations_allowed;
        }
        SimWindow w;
        w.handle = local.next_window++;
        w.window_class = cls;
        w.title = "Zanur";
        w.ex_style = HOST_WINDOW_EX_STYLE;
        w.left = l;
        w.top = t;
        w.width = r - l;
        w.height = b - t;
        local.windows.push_back(std::move(w));
        ++local.windows_created;
        return local.windows.back().handle;
    }

    bool exclude(std::uint64_t handle) {
        std::lock_guard g(d_->lock);
        if (!d_->local.capture_exclusion_supported) return false;
        if (SimWindow* w = find(handle)) w->excluded_from_capture = true;
        return true;
    }

    void set_shown(std::uint64_t handle, bool shown, std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b,
                   bool move) {
        std::lock_guard g(d_->lock);
        if (SimWindow* w = find(handle)) {
            w->shown = shown;
            if (move) {
                w->left = l;
                w->top = t;
                w->width = r - l;
                w->height = b - t;
            }
        }
    }

    void raise_window(std::uint64_t handle) {
        std::lock_guard g(d_->lock);
        auto& ws = d_->local.windows;
        const auto it = std::find_if(ws.begin(), ws.end(), [&](const SimWindow& w) { return w.handle == handle; });
        if (it == ws.end()) return;
        ++it->raises;
        std::rotate(it, it + 1, ws.end());  // now last, on top
    }

    void destroy_window(std::uint64_t handle) {
        std::lock_guard g(d_->lock);
        auto& ws = d_->local.windows;
        const auto it = std::find_if(ws.begin(), ws.end(), [&](const SimWindow& w) { return w.handle == handle; });
        if (it == ws.end()) return;
        ws.erase(it);
        ++d_->local.windows_destroyed;
    }

    std::shared_ptr<SimDesktop> d_;
    std::uint64_t listener_ = 0;
};

class SimOverlayWindows final : public overlay::OverlayWindows, private SimWindowsBase {
public:
    explicit SimOverlayWindows(std::shared_ptr<SimDesktop> d) : SimWindowsBase(std::move(d)) {
        listen(&on_display_change);
    }

    std::vector<display::MonitorRecord> monitors() override {
        std::lock_guard g(d_->lock);
        std::vector<display::MonitorRecord> out;
        for (const SimMonitor& m : d_->monitors) out.push_back(m.record);
        return display::order_primary_first(std::move(out));
    }
    double monitor_scale(const display::MonitorRecord& monitor) override {
        std::lock_guard g(d_->lock);
        for (const SimMonitor& m : d_->monitors)
            if (m.record.handle == monitor.handle) return m.scale;
        return 1.0;
    }
    std::optional<Handle> create(const display::MonitorRecord& r) override {
        return create_window("ZanurHostOverlay", r.left, r.top, r.right, r.bottom);
    }
    bool exclude_from_capture(Handle window) override { return exclude(window); }
    void present(Handle window, const display::MonitorRecord&, std::span<const std::uint8_t> pixels) override {
        std::lock_guard g(d_->lock);
        if (SimWindow* w = find(window)) {
            w->pixels.assign(pixels.begin(), pixels.end());
            ++w->presents;
        }
    }
    void show(Handle window, const display::MonitorRecord& r) override {
        set_shown(window, true, r.left, r.top, r.right, r.bottom, true);
    }
    void hide(Handle window) override { set_shown(window, false, 0, 0, 0, 0, false); }
    void raise(Handle window) override { raise_window(window); }
    void destroy(Handle window) override { destroy_window(window); }
};

class SimShieldWindows final : public overlay::ShieldWindows, private SimWindowsBase {
public:
    explicit SimShieldWindows(std::shared_ptr<SimDesktop> d) : SimWindowsBase(std::move(d)) {
        listen(&on_display_change);
    }

    std::vector<overlay::ShieldRect> monitor_rects() override {
        std::lock_guard g(d_->lock);
        std::vector<overlay::ShieldRect> out;
        for (const SimMonitor& m : d_->monitors)
            out.push_back({m.record.left, m.record.top, m.record.right, m.record.bottom});
        return out;
    }
    Result<Handle, std::string> create(const overlay::ShieldRect& r) override {
        if (auto h = create_window("ZanurPrivacyShield", r.left, r.top, r.right, r.bottom)) return *h;
        return err(std::string("Ressources système insuffisantes pour terminer le service demandé. (0x000005AA)"));
    }
    void set_opaque(Handle window) override {
        std::lock_guard g(d_->lock);
        if (SimWindow* w = find(window)) w->opaque = true;
    }
    bool exclude_from_capture(Handle window) override { return exclude(window); }
    void show(Handle window, const overlay::ShieldRect& r) override {
        set_shown(window, true, r.left, r.top, r.right, r.bottom, true);
        repaint(window);
    }
    std::optional<overlay::ShieldRect> rect_of(Handle window) override {
        std::lock_guard g(d_->lock);
        if (SimWindow* w = find(window)) return overlay::ShieldRect{w->left, w->top, w->left + w->width, w->top + w->height};
        return std::nullopt;
    }
    void repaint(Handle window) override {
        const overlay::ShieldTexts texts = overlay::shield_texts();
        std::lock_guard g(d_->lock);
        if (SimWindow* w = find(window)) {
            ++w->paints;
            w->painted_title = texts.title;
            w->painted_subtitle = texts.subtitle;
        }
    }
    void raise(Handle window) override { raise_window(window); }
    void destroy(Handle window) override { destroy_window(window); }
    void keep_awake(bool on) override {
        // ES_CONTINUOUS, with ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED while shown.
        const std::uint32_t state = on ? 0x80000003u : 0x80000000u;
        std::lock_guard g(d_->lock);
        d_->local.execution_state = state;
        d_->local.execution_requests.push_back(state);
    }
};

}  // namespace

std::unique_ptr<overlay::OverlayWindows> new_overlay_windows(std::shared_ptr<SimDesktop> desktop) {
    return std::make_unique<SimOverlayWindows>(std::move(desktop));
}

std::unique_ptr<overlay::ShieldWindows> new_shield_windows(std::shared_ptr<SimDesktop> desktop) {
    return std::make_unique<SimShieldWindows>(std::move(desktop));
}

}  // namespace zanur::sim
