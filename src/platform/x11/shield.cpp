#include "platform/x11/connection.hpp"
#include "platform/x11/local_objects.hpp"

#include "platform/error.hpp"

namespace zanur::x11 {

namespace {

// The shield's windows would be in every capture the technician receives, so on X11 the
// shield refuses before it makes any; the monitor list is still real.
class X11ShieldWindows final : public overlay::ShieldWindows {
public:
    explicit X11ShieldWindows(std::unique_ptr<Connection> c) : c_(std::move(c)) {}

    std::vector<overlay::ShieldRect> monitor_rects() override {
        std::vector<overlay::ShieldRect> out;
        for (const display::MonitorRecord& m : x11::monitors(c_->display(), c_->root()))
            out.push_back({m.left, m.top, m.right, m.bottom});
        return out;
    }
    bool capture_exclusion_possible() override { return false; }
    Result<Handle, std::string> create(const overlay::ShieldRect&) override {
        return err(std::string(platform::PlatformError::unsupported().text()));
    }
    void set_opaque(Handle) override {}
    bool exclude_from_capture(Handle) override { return false; }
    void show(Handle, const overlay::ShieldRect&) override {}
    std::optional<overlay::ShieldRect> rect_of(Handle) override { return std::nullopt; }
    void repaint(Handle) override {}
    void raise(Handle) override {}
    void destroy(Handle) override {}
    // Nothing was shown, so there is nothing to keep awake for.
    void keep_awake(bool) override {}

private:
    std::unique_ptr<Connection> c_;
};

// X11 offers no hook that can drop another client's physical input while letting our own
// synthetic input through; a blocker that silently did not block would mislead the technician.
class X11HookSystem final : public input::HookSystem {
public:
    Result<std::uint64_t, std::string> set_hook(input::HookKind, input::HookFlags&) override {
        return err(std::string(platform::PlatformError::unsupported().text()));
    }
    Result<void, std::string> unhook(std::uint64_t) override { return {}; }
};

}  // namespace

std::unique_ptr<overlay::ShieldWindows> new_shield_windows(const std::string& display) {
    auto c = Connection::open(display);
    if (!c) return nullptr;
    return std::make_unique<X11ShieldWindows>(std::move(c));
}

std::unique_ptr<input::HookSystem> new_hook_system() { return std::make_unique<X11HookSystem>(); }

}  // namespace zanur::x11
