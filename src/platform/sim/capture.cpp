#include "platform/capture/pixels.hpp"
#include "platform/sim/systems.hpp"

#include <atomic>

namespace zanur::sim {

namespace {

using capture::Acquired;
using capture::AcquireStatus;
using capture::DuplicateError;
using capture::DuplicateResult;
using capture::OutputSize;

std::atomic<std::uint64_t> next_device_id{1};

// Takes the next scripted fault if it belongs to one of the given steps.
bool take_fault(SimDesktop& d, std::initializer_list<SimFault> step, SimFault& which) {
    if (d.faults.empty()) return false;
    for (SimFault f : step)
        if (d.faults.front() == f) {
            which = f;
            d.faults.pop_front();
            return true;
        }
    return false;
}

const SimMonitor* find_monitor(const SimDesktop& d, std::uint64_t handle) {
    for (const SimMonitor& m : d.monitors)
        if (m.record.handle == handle) return &m;
    return nullptr;
}

class SimScreenDevice final : public capture::ScreenDevice {
public:
    SimScreenDevice(std::shared_ptr<SimDesktop> d, std::uint64_t monitor)
        : d_(std::move(d)), monitor_(monitor), id_(next_device_id++) {}

    std::uint64_t id() const override { return id_; }

    DuplicateResult duplicate() override {
        std::lock_guard g(d_->lock);
        SimFault f;
        if (take_fault(*d_,
                       {SimFault::AccessDenied, SimFault::NotCurrentlyAvailable, SimFault::SessionDisconnected,
                        SimFault::DuplicationOther},
                       f)) {
            DuplicateResult r;
            r.error = f == SimFault::AccessDenied            ? DuplicateError::AccessDenied
                      : f == SimFault::NotCurrentlyAvailable ? DuplicateError::NotCurrentlyAvailable
                      : f == SimFault::SessionDisconnected   ? DuplicateError::SessionDisconnected
                                                             : DuplicateError::Other;
            return r;
        }
        const SimMonitor* m = find_monitor(*d_, monitor_);
        if (!m) return {};
        ++d_->duplications_created;
        duplicated_ = true;
        fresh_ = true;
        DuplicateResult r;
        r.ok = true;
        r.rotation = m->rotation;
        return r;
    }

    void drop_duplication() override { duplicated_ = false; }

    Acquired acquire(std::uint32_t) override {
        std::lock_guard g(d_->lock);
        SimFault f;
        if (take_fault(*d_, {SimFault::AccessLost, SimFault::AcquireOther}, f))
            return {f == SimFault::AccessLost ? AcquireStatus::AccessLost : AcquireStatus::Error, std::nullopt};
        SimMonitor* m = const_cast<SimMonitor*>(find_monitor(*d_, monitor_));
        if (!m || !duplicated_) return {AcquireStatus::AccessLost, std::nullopt};
        const bool pointer_moved = d_->pointer_x != last_px_ || d_->pointer_y != last_py_;
        last_px_ = d_->pointer_x;
        last_py_ = d_->pointer_y;
        if (fresh_ || m->presents != seen_presents_) {
            Acquired a{AcquireStatus::NewImage, std::nullopt};
            if (!fresh_) a.rects = m->dirty;
            m->dirty.clear();
            fresh_ = false;
            seen_presents_ = m->presents;
            acquired_ = m->bgra;
            acquired_w_ = static_cast<std::uint32_t>(m->record.right - m->record.left);
            acquired_h_ = static_cast<std::uint32_t>(m->record.bottom - m->record.top);
            if (m->rotation & 1) std::swap(acquired_w_, acquired_h_);
            return a;
        }
        return {pointer_moved ? AcquireStatus::PointerOnly : AcquireStatus::Timeout, std::nullopt};
    }

    void release_frame() override {}

    bool copy_image() override {
        std::lock_guard g(d_->lock);
        SimFault f;
        if (take_fault(*d_, {SimFault::CopyFailed}, f)) return false;
        copy_ = acquired_;
        copy_w_ = acquired_w_;
        copy_h_ = acquired_h_;
        return true;
    }

    bool read_back(OutputSize out, std::uint8_t rotation, std::vector<std::uint8_t>& front) override {
        {
            std::lock_guard g(d_->lock);
            SimFault f;
            if (take_fault(*d_, {SimFault::ReadBackFailed}, f)) return false;
        }
        front.resize(std::size_t{out.width} * out.height * 4);
        return capture::resample(copy_.data(), copy_.size(), std::size_t{copy_w_} * 4, copy_w_, copy_h_, rotation,
                                out.width, out.height, front.data(), front.size());
    }

    OutputSize image_size() override { return {acquired_w_, acquired_h_}; }

    bool copy_to_texture(capture::PooledTexture& texture) override {
        std::lock_guard g(d_->lock);
        SimFault f;
        if (take_fault(*d_, {SimFault::CopyFailed}, f)) return false;
        if (texture.bgra.size() != acquired_.size()) return false;
        texture.bgra = acquired_;
        return true;
    }

private:
    std::shared_ptr<SimDesktop> d_;
    std::uint64_t monitor_;
    std::uint64_t id_;
    bool duplicated_ = false;
    bool fresh_ = false;
    std::uint64_t seen_presents_ = 0;
    std::int32_t last_px_ = 0, last_py_ = 0;
    std::vector<std::uint8_t> acquired_, copy_;
    std::uint32_t acquired_w_ = 0, acquired_h_ = 0, copy_w_ = 0, copy_h_ = 0;
};

class SimCaptureSystem final : public capture::CaptureSystem {
public:
    explicit SimCaptureSystem(std::shared_ptr<SimDesktop> d) : d_(d), desktops_(new_desktop_system(d)) {}

    bool switch_to_input_desktop() override { return input::switch_to_input_desktop(desktops_); }

    std::vector<display::MonitorRecord> monitors() override {
        std::lock_guard g(d_->lock);
        std::vector<display::MonitorRecord> records;
        for (const SimMonitor& m : d_->monitors) records.push_back(m.record);
        return display::order_primary_first(std::move(records));
    }

    double monitor_scale(const display::MonitorRecord& monitor) override {
        std::lock_guard g(d_->lock);
        const SimMonitor* m = find_monitor(*d_, monitor.handle);
        return m ? m->scale : 1.0;
    }

    std::int64_t now_ms() override {
        std::lock_guard g(d_->lock);
        return d_->now_ms;
    }

    std::unique_ptr<capture::ScreenDevice> create_device(const display::MonitorRecord& monitor) override {
        std::lock_guard g(d_->lock);
        SimFault f;
        if (take_fault(*d_, {SimFault::DeviceSetup}, f) || !d_->fast_path_available) return nullptr;
        ++d_->devices_created;
        return std::make_unique<SimScreenDevice>(d_, monitor.handle);
    }

    bool grab(const display::MonitorRecord& monitor, OutputSize out, std::vector<std::uint8_t>& surface) override {
        std::lock_guard g(d_->lock);
        ++d_->fallback_grabs;
        const SimMonitor* m = find_monitor(*d_, monitor.handle);
        if (d_->fallback_fails || !m) return false;
        const auto w = static_cast<std::uint32_t>(m->record.right - m->record.left);
        const auto h = static_cast<std::uint32_t>(m->record.bottom - m->record.top);
        // The slow path sees the desktop as composed: already upright.
        return capture::resample(m->bgra.data(), m->bgra.size(), std::size_t{w} * 4, w, h, 0, out.width, out.height,
                                surface.data(), surface.size());
    }

    std::optional<capture::CursorSpot> cursor_spot(const display::MonitorRecord& monitor) override {
        std::lock_guard g(d_->lock);
        if (d_->cursor_info_fails || !d_->pointer_visible || d_->cursor_handle == 0) return std::nullopt;
        const std::int32_t x = d_->pointer_x, y = d_->pointer_y;
        if (!(monitor.left <= x && x < monitor.right && monitor.top <= y && y < monitor.bottom)) return std::nullopt;
        return capture::CursorSpot{d_->cursor_handle, x, y};
    }

    std::optional<capture::CursorImage> cursor_image(const capture::CursorSpot& spot) override {
        std::lock_guard g(d_->lock);
        const auto it = d_->cursor_shapes.find(spot.handle);
        if (it == d_->cursor_shapes.end() || it->second.monochrome) return std::nullopt;
        capture::CursorImage image;
        image.width = it->second.width;
        image.height = it->second.height;
        image.hot_x = it->second.hot_x;
        image.hot_y = it->second.hot_y;
        image.nominal_size = static_cast<std::uint32_t>(d_->system_cursor_width);
        image.rgba.resize(it->second.color.size());
        for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            image.rgba[i] = it->second.color[i + 2];
            image.rgba[i + 1] = it->second.color[i + 1];
            image.rgba[i + 2] = it->second.color[i];
            image.rgba[i + 3] = it->second.color[i + 3];
        }
        return image;
    }

private:
    std::shared_ptr<SimDesktop> d_;
    std::shared_ptr<input::DesktopSystem> desktops_;
};

class SimCursorSystem final : public capture::CursorSystem {
public:
    explicit SimCursorSystem(std::shared_ptr<SimDesktop> d) : d_(std::move(d)) {}

    std::optional<capture::CursorInfo> cursor_info() override {
        std::lock_guard g(d_->lock);
        if (d_->cursor_info_fails) return std::nullopt;
        return capture::CursorInfo{d_->pointer_visible, d_->cursor_handle, d_->pointer_x, d_->pointer_y};
    }
    std::vector<display::MonitorRecord> monitors() override {
        std::lock_guard g(d_->lock);
        std::vector<display::MonitorRecord> records;
        for (const SimMonitor& m : d_->monitors) records.push_back(m.record);
        return display::order_primary_first(std::move(records));
    }
    std::int32_t system_cursor_width() override {
        std::lock_guard g(d_->lock);
        return d_->system_cursor_width;
    }
    std::optional<capture::RawCursorShape> cursor_bitmaps(std::uint64_t handle) override {
        std::lock_guard g(d_->lock);
        ++bitmap_reads;
        const auto it = d_->cursor_shapes.find(handle);
        if (it == d_->cursor_shapes.end()) return std::nullopt;
        const SimCursorShape& s = it->second;
        capture::RawCursorShape raw;
        raw.hot_x = s.hot_x;
        raw.hot_y = s.hot_y;
        raw.width = s.width;
        raw.mask_height = s.monochrome ? 2 * s.height : s.height;
        raw.mask = s.mask;
        raw.color = s.color;
        return raw;
    }
    std::uint8_t standard_kind(std::uint64_t handle) override {
        std::lock_guard g(d_->lock);
        const auto it = d_->cursor_shapes.find(handle);
        return it == d_->cursor_shapes.end() ? 0 : it->second.kind;
    }

    std::uint64_t bitmap_reads = 0;

private:
    std::shared_ptr<SimDesktop> d_;
};

}  // namespace

std::shared_ptr<capture::CaptureSystem> new_capture_system(std::shared_ptr<SimDesktop> desktop) {
    return std::make_shared<SimCaptureSystem>(std::move(desktop));
}

std::shared_ptr<capture::CursorSystem> new_cursor_system(std::shared_ptr<SimDesktop> desktop) {
    return std::make_shared<SimCursorSystem>(std::move(desktop));
}

}  // namespace zanur::sim
