#include "platform/sim/display_settings.hpp"

#include "platform/display/screens.hpp"

namespace zanur::sim {

namespace {

class System final : public display::DisplayModeSystem {
public:
    System(std::shared_ptr<SimDesktop> desktop, std::shared_ptr<SimDisplaySettings> settings)
        : desktop_(std::move(desktop)), settings_(std::move(settings)) {}

    std::vector<display::DeviceName> screens() override {
        std::vector<display::MonitorRecord> records;
        {
            std::lock_guard g(desktop_->lock);
            for (const SimMonitor& m : desktop_->monitors) records.push_back(m.record);
        }
        std::vector<display::DeviceName> out;
        for (const auto& r : display::order_primary_first(std::move(records)))
            out.push_back(display::device_name(r.name));
        return out;
    }

    std::optional<display::ModeRecord> current_settings(const display::DeviceName& device) override {
        std::lock_guard g(settings_->lock);
        auto it = settings_->screens.find(display::device_name_text(device));
        if (it == settings_->screens.end() || it->second.unreadable) return std::nullopt;
        return it->second.current;
    }

    std::vector<display::ModeRecord> enumerate(const display::DeviceName& device) override {
        std::lock_guard g(settings_->lock);
        auto it = settings_->screens.find(display::device_name_text(device));
        if (it == settings_->screens.end()) return {};
        return it->second.modes;
    }

    std::int32_t change(const display::DeviceName& device, const display::ModeRecord& mode, std::uint32_t fields,
                        bool test_only) override {
        std::lock_guard g(settings_->lock);
        const auto name = display::device_name_text(device);
        settings_->changes.push_back({name, mode, fields, test_only});
        auto it = settings_->screens.find(name);
        if (it == settings_->screens.end()) return -1;
        if (test_only) return it->second.test_result;
        if (it->second.change_result != 0) return it->second.change_result;
        it->second.current = mode;
        return 0;
    }

    void reset(const display::DeviceName& device) override {
        std::lock_guard g(settings_->lock);
        const auto name = display::device_name_text(device);
        settings_->resets.push_back(name);
        if (auto it = settings_->screens.find(name); it != settings_->screens.end()) it->second.current = it->second.stored;
    }

private:
    std::shared_ptr<SimDesktop> desktop_;
    std::shared_ptr<SimDisplaySettings> settings_;
};

}  // namespace

std::unique_ptr<display::DisplayModeSystem> new_display_mode_system(std::shared_ptr<SimDesktop> desktop,
                                                                     std::shared_ptr<SimDisplaySettings> settings) {
    return std::make_unique<System>(std::move(desktop), std::move(settings));
}

}  // namespace zanur::sim
