#include "platform/x11/machine.hpp"
#include "platform/x11/connection.hpp"

#include <X11/extensions/scrnsaver.h>


namespace zanur::x11 {

namespace {

// The screen-saver extension keeps the server's time since the last keyboard or mouse input.
class IdleProbe final : public platform::IdleProbe {
public:
    explicit IdleProbe(std::unique_ptr<Connection> c) : c_(std::move(c)) {
        int event_base = 0, error_base = 0;
        available_ = XScreenSaverQueryExtension(c_->display(), &event_base, &error_base);
        if (available_) info_ = XScreenSaverAllocInfo();
    }
    ~IdleProbe() override {
        if (info_) XFree(info_);
    }
    std::optional<platform::IdleTime> idle_time() override {
        if (!available_ || !info_) return std::nullopt;
        ErrorTrap trap(c_->display());
        if (!XScreenSaverQueryInfo(c_->display(), c_->root(), info_) || trap.failed()) return std::nullopt;
        return platform::IdleTime(static_cast<std::int64_t>(info_->idle));
    }

private:
    std::unique_ptr<Connection> c_;
    bool available_ = false;
    XScreenSaverInfo* info_ = nullptr;
};

}  // namespace

std::unique_ptr<platform::IdleProbe> new_idle_probe(const platform::BackendOptions& options) {
    auto c = Connection::open(options.display);
    if (!c) return nullptr;
    return std::make_unique<IdleProbe>(std::move(c));
}

}  // namespace zanur::x11
