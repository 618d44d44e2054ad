#include "platform/sim/virtual_displays.hpp"

#include "platform/recovery/le_bytes.hpp"

#include <algorithm>

namespace zanur::sim {

namespace {

using namespace display;
namespace le = recovery::le;

class Driver final : public display::Driver {
public:
    explicit Driver(std::shared_ptr<SimVirtualDisplays> s) : s_(std::move(s)) {}
    Result<std::vector<std::uint8_t>, std::string> control(std::uint32_t code, std::span<const std::uint8_t> in,
                                                           std::size_t) override {
        std::lock_guard g(s_->lock);
        s_->requests.push_back({code, std::vector<std::uint8_t>(in.begin(), in.end())});
        std::vector<std::uint8_t> out;
        switch (code) {
            case display::CODE_INFO:
                for (std::uint32_t v : {s_->version, 0u, 0u, s_->ready, s_->luid_low,
                                        static_cast<std::uint32_t>(s_->luid_high)})
                    le::put_u32(out, v);
                return out;
            case display::CODE_ADD: {
                if (s_->add_failure) return err(*s_->add_failure);
                const std::uint32_t id = s_->next_id++, target = s_->next_target++;
                s_->targets[id] = target;
                if (s_->targets_appear) {
                    s_->layout.modes.push_back({3840, 0});
                    s_->layout.paths.push_back({s_->luid_low, s_->luid_high, target, true,
                                                static_cast<std::uint32_t>(s_->layout.modes.size() - 1), std::nullopt});
                }
                for (std::uint32_t v : {id, target, s_->luid_low, static_cast<std::uint32_t>(s_->luid_high)})
                    le::put_u32(out, v);
                return out;
            }
            case display::CODE_REMOVE: {
                if (s_->remove_failure) return err(*s_->remove_failure);
                const std::uint32_t id = le::get_u32(in, 4);
                if (auto it = s_->targets.find(id); it != s_->targets.end()) {
                    std::erase_if(s_->layout.paths, [&](const LayoutPath& p) { return p.target_id == it->second; });
                    s_->targets.erase(it);
                }
                return out;
            }
            case display::CODE_REMOVE_ALL:
                std::erase_if(s_->layout.paths, [&](const LayoutPath& p) { return p.adapter_low == s_->luid_low; });
                s_->targets.clear();
                le::put_u32(out, 0);
                return out;
        }
        return err(std::string("Fonction incorrecte. (0x00000001)"));
    }

private:
    std::shared_ptr<SimVirtualDisplays> s_;
};

class Layouts final : public DisplayLayout {
public:
    explicit Layouts(std::shared_ptr<SimVirtualDisplays> s) : s_(std::move(s)) {}
    bool sizes_readable() override { return true; }
    std::optional<display::Layout> read() override {
        std::lock_guard g(s_->lock);
        if (s_->layout_unreadable) return std::nullopt;
        return s_->layout;
    }
    std::int32_t apply(const Layout& l) override {
        std::lock_guard g(s_->lock);
        s_->applied.push_back(l);
        if (s_->apply_result != 0) return s_->apply_result;
        s_->layout = l;
        std::erase_if(s_->layout.paths, [](const LayoutPath& p) { return !p.active; });
        return 0;
    }
    void restore_database() override {
        std::lock_guard g(s_->lock);
        ++s_->database_restores;
        // The kept layout, plus the virtual monitors that still exist.
        display::Layout restored = s_->database;
        for (const LayoutPath& p : s_->layout.paths)
            if (p.adapter_low == s_->luid_low) restored.paths.push_back(p);
        s_->layout = restored;
    }

private:
    std::shared_ptr<SimVirtualDisplays> s_;
};

}  // namespace

display::Platform virtual_display_platform(std::shared_ptr<SimVirtualDisplays> sim) {
    display::Platform p;
    p.open_driver = [sim]() -> std::unique_ptr<display::Driver> {
        std::lock_guard g(sim->lock);
        ++sim->opens;
        if (!sim->installed) return nullptr;
        return std::make_unique<Driver>(sim);
    };
    p.layout = std::make_unique<Layouts>(sim);
    p.process_id = 4242;
    return p;
}

}  // namespace zanur::sim
