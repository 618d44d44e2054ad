#include "platform/display/virtual_display.hpp"

#include "platform/recovery/le_bytes.hpp"

#include <algorithm>
#include <thread>

namespace zanur::display {

namespace le = recovery::le;

std::string VirtualDisplayError::text() const {
    return (kind == VirtualDisplayErrorKind::Unsupported ? "non pris en charge : " : "échec : ") + detail;
}

namespace {

constexpr std::uint32_t DRIVER_VERSION = 1;

VirtualDisplayError unsupported() { return {VirtualDisplayErrorKind::Unsupported, "pilote d'écrans virtuels absent"}; }
VirtualDisplayError failed(std::string d) { return {VirtualDisplayErrorKind::Failed, std::move(d)}; }

std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values) le::put_u32(out, v);
    return out;
}

class VirtualControl final : public VirtualDisplayControl {
public:
    explicit VirtualControl(Platform p) : p_(std::move(p)) {
        if (!p_.sleep) p_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        if (!p_.now) p_.now = [] { return std::chrono::steady_clock::now(); };
    }
    ~VirtualControl() override {
        driver_.reset();
        // Displays stay for the driver to clean up once this process ends; the layout does not.
        if (std::any_of(added_.begin(), added_.end(), [](const Added& a) { return a.replace; }))
            p_.layout->restore_database();
    }

    bool probe() override {
        const auto i = info();
        return i && i->version == DRIVER_VERSION && i->ready == 1;
    }

    std::optional<std::uint32_t> count_physical() override {
        std::optional<std::pair<std::uint32_t, std::int32_t>> adapter;
        if (const auto i = info(); i && i->version == DRIVER_VERSION && (i->luid_low != 0 || i->luid_high != 0))
            adapter = {i->luid_low, i->luid_high};
        const auto layout = active_layout();
        if (!layout) return std::nullopt;
        return static_cast<std::uint32_t>(std::count_if(layout->paths.begin(), layout->paths.end(), [&](const LayoutPath& p) {
            return !adapter || p.adapter_low != adapter->first || p.adapter_high != adapter->second;
        }));
    }

    Result<std::uint32_t, VirtualDisplayError> add(const AddRequest& r) override {
        Driver* d = driver();
        if (!d) return err(unsupported());
        auto reply = d->control(CODE_ADD, words({DRIVER_VERSION, r.width, r.height, r.refresh_hz, p_.process_id}), 16);
        if (!reply.ok()) return err(failed("ajout refusé : " + reply.error()));
        if (reply->size() < 16) return err(failed("ajout refusé : réponse incomplète"));
        const std::uint32_t id = le::get_u32(*reply, 0), target = le::get_u32(*reply, 4);
        const std::uint32_t luid_low = le::get_u32(*reply, 8);
        const auto luid_high = static_cast<std::int32_t>(le::get_u32(*reply, 12));
        auto is_new = [&](const LayoutPath& p) {
            return p.adapter_low == luid_low && p.adapter_high == luid_high && p.target_id == target;
        };
        // The system takes a moment to show the new monitor; not seeing it is not an error yet.
        const auto started = p_.now();
        for (;;) {
            if (auto l = active_layout(); l && std::any_of(l->paths.begin(), l->paths.end(), is_new)) break;
            if (std::chrono::duration_cast<std::chrono::seconds>(p_.now() - started).count() > 4) break;
            p_.sleep(std::chrono::milliseconds(100));
        }
        if (!r.replace) {
            added_.push_back({id, false});
            return id;
        }
        std::string reason;
        if (auto l = active_layout(); !l) {
            reason = "disposition illisible";
        } else if (!std::any_of(l->paths.begin(), l->paths.end(), is_new)) {
            reason = "écran virtuel absent de la disposition";
        } else {
            for (LayoutPath& p : l->paths) {
                if (is_new(p)) {
                    // The virtual monitor becomes the primary one.
                    if (p.source_mode && *p.source_mode < l->modes.size()) l->modes[*p.source_mode] = {0, 0};
                } else {
                    p.active = false;
                    p.source_mode.reset();
                    p.target_mode.reset();
                }
            }
            if (const std::int32_t rc = p_.layout->apply(*l); rc != 0) reason = "SetDisplayConfig : " + std::to_string(rc);
        }
        if (!reason.empty()) {
            (void)remove(id);
            return err(failed("écrans physiques non remplacés : " + reason));
        }
        added_.push_back({id, true});
        return id;
    }

    Result<bool, VirtualDisplayError> remove(std::uint32_t id) override {
        bool replaced = false;
        if (auto it = std::find_if(added_.begin(), added_.end(), [&](const Added& a) { return a.id == id; });
            it != added_.end())
            replaced = it->replace;
        std::erase_if(added_, [&](const Added& a) { return a.id == id; });
        Driver* d = driver();
        if (!d) return err(unsupported());
        auto reply = d->control(CODE_REMOVE, words({DRIVER_VERSION, id}), 0);
        if (replaced) p_.layout->restore_database();
        if (!reply.ok()) return err(failed("retrait refusé : " + reply.error()));
        return true;
    }

    void remove_all(bool restore_layout) override {
        if (Driver* d = driver()) (void)d->control(CODE_REMOVE_ALL, words({DRIVER_VERSION, 0}), 4);
        if (restore_layout) p_.layout->restore_database();
    }

    void restore_layout() override { p_.layout->restore_database(); }

private:
    struct Info {
        std::uint32_t version, ready, luid_low;
        std::int32_t luid_high;
    };
    struct Added {
        std::uint32_t id;
        bool replace;
    };

    // Opened at first use and kept; a failed open is tried again next time.
    Driver* driver() {
        if (!driver_ && p_.open_driver) driver_ = p_.open_driver();
        return driver_.get();
    }

    std::optional<Info> info() {
        Driver* d = driver();
        if (!d) return std::nullopt;
        auto reply = d->control(CODE_INFO, {}, 24);
        if (!reply.ok() || reply->size() < 24) return std::nullopt;
        return Info{recovery::le::get_u32(*reply, 0), recovery::le::get_u32(*reply, 12), recovery::le::get_u32(*reply, 16),
                    static_cast<std::int32_t>(recovery::le::get_u32(*reply, 20))};
    }

    std::optional<Layout> active_layout() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!p_.layout->sizes_readable()) return std::nullopt;
            if (auto l = p_.layout->read()) return l;
        }
        return std::nullopt;
    }

    Platform p_;
    std::unique_ptr<Driver> driver_;
    std::vector<Added> added_;
};

}  // namespace

std::unique_ptr<VirtualDisplayControl> new_virtual_display(Platform platform) {
    return std::make_unique<VirtualControl>(std::move(platform));
}

}  // namespace zanur::display
