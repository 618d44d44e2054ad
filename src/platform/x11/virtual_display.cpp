#include "platform/x11/machine.hpp"

#include "platform/x11/connection.hpp"

#include <X11/extensions/Xrandr.h>
#include <unistd.h>

namespace zanur::x11 {

namespace {

// The monitors RandR drives are the layout; no virtual display driver exists on this system,
// and the layout is only read (nothing here ever replaces the physical monitors).
class RandrLayout final : public display::DisplayLayout {
public:
    explicit RandrLayout(std::unique_ptr<Connection> c) : c_(std::move(c)) {}
    bool sizes_readable() override { return true; }
    std::optional<display::Layout> read() override {
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(c_->display(), c_->root());
        if (!res) return std::nullopt;
        display::Layout layout;
        for (int i = 0; i < res->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(c_->display(), res, res->outputs[i]);
            if (info && info->crtc != None)
                layout.paths.push_back({0, 0, static_cast<std::uint32_t>(res->outputs[i]), true, std::nullopt, std::nullopt});
            if (info) XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(res);
        return layout;
    }
    std::int32_t apply(const display::Layout&) override { return -1; }
    void restore_database() override {}

private:
    std::unique_ptr<Connection> c_;
};

}  // namespace

std::unique_ptr<display::VirtualDisplayControl> new_virtual_display(const platform::BackendOptions& options) {
    auto c = Connection::open(options.display);
    if (!c) return nullptr;
    display::Platform p;
    p.layout = std::make_unique<RandrLayout>(std::move(c));
    p.process_id = static_cast<std::uint32_t>(::getpid());
    return display::new_virtual_display(std::move(p));
}

}  // namespace zanur::x11
