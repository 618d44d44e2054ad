#include "platform/sim/systems.hpp"

#include "platform/input/injector.hpp"

#include <algorithm>

namespace zanur::sim {

namespace {

// Layout answers are read under the desktop's lock.
class LockedLayout final : public input::KeyboardLayout {
public:
    explicit LockedLayout(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}
    std::uint16_t vk_key_scan(char16_t unit) override {
        std::lock_guard g(d_->lock);
        return d_->keyboard.vk_key_scan(unit);
    }
    std::uint32_t map_vk_to_scan(std::uint16_t vk) override {
        std::lock_guard g(d_->lock);
        return d_->keyboard.map_vk_to_scan(vk);
    }
    int to_unicode(std::uint16_t vk, std::uint32_t scan, const std::array<std::uint8_t, 256>& state,
                   std::array<char16_t, 4>& out) override {
        std::lock_guard g(d_->lock);
        return d_->keyboard.to_unicode(vk, scan, state, out);
    }
    bool caps_lock_toggled() override {
        std::lock_guard g(d_->lock);
        return d_->keyboard.caps_lock_toggled();
    }

private:
    std::shared_ptr<SimDesktop> d_;
};

class SimInputSystem final : public input::InputSystem {
public:
    explicit SimInputSystem(std::shared_ptr<SimDesktop> d)
        : d_(d), desktops_(new_desktop_system(d)), focus_(new_focus_system(d)), layout_(d) {}

    std::vector<display::MonitorRecord> monitors() override {
        std::lock_guard g(d_->lock);
        std::vector<display::MonitorRecord> records;
        for (const SimMonitor& m : d_->monitors) records.push_back(m.record);
        return display::order_primary_first(std::move(records));
    }
    input::VirtualScreen virtual_screen() override {
        std::lock_guard g(d_->lock);
        return virtual_screen_locked();
    }
    bool switch_to_input_desktop() override { return input::switch_to_input_desktop(desktops_); }

    std::uint32_t send_input(std::span<const input::InputRecord> records) override {
        std::lock_guard g(d_->lock);
        ++d_->send_calls;
        const std::size_t taken =
            d_->accept_limit ? std::min<std::size_t>(*d_->accept_limit, records.size()) : records.size();
        for (std::size_t i = 0; i < taken; ++i) {
            const input::InputRecord& r = records[i];
            d_->sent_records.push_back(r);
            const auto bytes = input::encode_record(r);
            d_->sent_bytes.insert(d_->sent_bytes.end(), bytes.begin(), bytes.end());
            // The pointer follows absolute moves, as the system would move it.
            if (r.is_mouse() && (r.flags & input::MOUSEEVENTF_ABSOLUTE)) {
                const input::VirtualScreen vs = virtual_screen_locked();
                d_->pointer_x = vs.x + input::denormalise(r.dx, vs.width);
                d_->pointer_y = vs.y + input::denormalise(r.dy, vs.height);
            }
        }
        return static_cast<std::uint32_t>(taken);
    }
    input::KeyboardLayout& keyboard() override { return layout_; }

    bool runs_as_local_system() override {
        std::lock_guard g(d_->lock);
        return d_->local_system;
    }
    bool sas_policy_open() override {
        std::lock_guard g(d_->lock);
        d_->actions.push_back(d_->policy_key_opens ? "policy open" : "policy open failed");
        return d_->policy_key_opens;
    }
    std::optional<std::uint32_t> sas_policy_read() override {
        std::lock_guard g(d_->lock);
        return d_->sas_policy;
    }
    bool sas_policy_write(std::optional<std::uint32_t> value) override {
        std::lock_guard g(d_->lock);
        d_->sas_policy = value;
        d_->actions.push_back(value ? "policy write " + std::to_string(*value) : std::string("policy delete"));
        return true;
    }
    void sas_policy_close() override {
        std::lock_guard g(d_->lock);
        d_->actions.push_back("policy close");
    }
    input::ActionOutcome send_sas() override {
        std::lock_guard g(d_->lock);
        if (!d_->sas_library_present) return input::ActionOutcome::Failed;
        d_->actions.push_back("SendSAS(FALSE) policy=" + std::to_string(d_->sas_policy.value_or(0)));
        return input::ActionOutcome::Done;
    }
    input::ActionOutcome open_control_panel() override {
        std::lock_guard g(d_->lock);
        d_->actions.push_back("open control.exe");
        return d_->control_panel_opens ? input::ActionOutcome::Done : input::ActionOutcome::Failed;
    }
    input::ActionOutcome lock_workstation() override {
        std::lock_guard g(d_->lock);
        d_->actions.push_back("LockWorkStation");
        return d_->lock_succeeds ? input::ActionOutcome::Done : input::ActionOutcome::Failed;
    }
    std::unique_ptr<input::TextFocusProbe> new_text_focus_probe() override {
        return input::new_text_focus_probe(focus_);
    }

private:
    input::VirtualScreen virtual_screen_locked() {
        if (d_->monitors.empty()) return {};
        std::int32_t l = d_->monitors[0].record.left, t = d_->monitors[0].record.top;
        std::int32_t r = d_->monitors[0].record.right, b = d_->monitors[0].record.bottom;
        for (const SimMonitor& m : d_->monitors) {
            l = std::min(l, m.record.left);
            t = std::min(t, m.record.top);
            r = std::max(r, m.record.right);
            b = std::max(b, m.record.bottom);
        }
        return {l, t, r - l, b - t};
    }

    std::shared_ptr<SimDesktop> d_;
    std::shared_ptr<input::DesktopSystem> desktops_;
    std::shared_ptr<input::FocusSystem> focus_;
    LockedLayout layout_;
};

}  // namespace

std::shared_ptr<input::InputSystem> new_input_system(std::shared_ptr<SimDesktop> desktop) {
    return std::make_shared<SimInputSystem>(std::move(desktop));
}

}  // namespace zanur::sim
