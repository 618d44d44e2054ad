#include "platform/capture/engine.hpp"

#include "platform/capture/pixels.hpp"
#include "platform/capture/published_tiles.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zanur::capture {

using display::MonitorRecord;
using platform::PlatformError;

namespace {

struct ScreenState {
    std::optional<std::uint64_t> previous_sequence;
    std::vector<std::uint8_t> front, back;
    std::vector<std::shared_ptr<PooledTexture>> pool;
    std::vector<Rect> dirty_rects;
    std::optional<std::int64_t> retry_at;
    std::optional<CursorSpot> last_cursor;
    MonitorRecord monitor;
    std::size_t index = 0;  // the caller's number of the screen
    std::unique_ptr<ScreenDevice> device;
    bool has_duplication = false;
    std::uint64_t copies_made = 0, copies_read_back = 0;
    std::uint64_t sequence = 0;
    std::shared_ptr<PooledTexture> gpu_frame;
    OutputSize last_read_size{};
    bool first_acquire = true;
    bool have_copy = false;
    bool direct = false;  // the device's own copy is the desktop image (no `front`)
    // With `direct`: the published pictures tile by tile, and a buffer the last comparison brought
    // up to date that is not published yet.
    std::optional<PublishedTiles> tiles;
    std::vector<std::uint8_t> compared;
    PixelsTag compared_holds;
    bool gpu_mode = false;
    std::uint8_t rotation = 0;

    // Everything of the fast path goes; buffers, sequences and the retry time stay.
    bool frame_held = false;

    // Each successful acquisition is released before the call returns.
    void end_frame() {
        if (frame_held && device) device->release_frame();
        frame_held = false;
    }

    void release_gpu() {
        end_frame();
        if (device && has_duplication) device->drop_duplication();
        device.reset();
        has_duplication = false;
        pool.clear();
        gpu_frame.reset();
        have_copy = false;
        direct = false;
        tiles.reset();
        first_acquire = true;
    }
};

bool same_monitor(const MonitorRecord& a, const MonitorRecord& b) {
    return a.handle == b.handle && a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Spare buffers of released images. Each pass takes one and the image it replaces comes back,
// so one spare serves the steady state; a second would only add a whole screen to the peak.
constexpr std::size_t POOLED_IMAGES = 1;

bool env_allows_gpu() {
    const char* v = std::getenv("ZANUR_CAPTURE_GPU");
    return v == nullptr || std::strcmp(v, "0") != 0;
}

class CaptureEngine final : public Capturer {
public:
    explicit CaptureEngine(std::shared_ptr<CaptureSystem> system) : system_(std::move(system)) {}

    Result<std::vector<display::ScreenInfo>, PlatformError> screens() override {
        return display::to_screen_infos(system_->monitors(),
                                         [&](const MonitorRecord& m) { return system_->monitor_scale(m); });
    }

    Result<void, PlatformError> start(std::uint32_t max_width, std::uint32_t fps) override {
        max_width_ = max_width;
        fps_ = fps;
        states_.clear();
        pool_ = std::make_shared<PixelPool>(POOLED_IMAGES);
        started_ = true;
        return {};
    }

    Result<void, PlatformError> set_limits(std::uint32_t max_width, std::uint32_t fps) override {
        max_width_ = max_width;
        fps_ = fps;
        return {};
    }

    void stop() override {
        started_ = false;
        states_.clear();
        // Assigning {} would keep the capacity: a whole screen held after the capture ends.
        std::vector<std::uint8_t>().swap(surface_);
        // Images still read elsewhere go back to this pool, which goes with the last of them.
        pool_.reset();
    }

    bool supports_cursor_channel() override { return true; }

    bool set_draw_cursor(bool on) override { return std::exchange(draw_cursor_, on) != on; }

    void set_gpu_preferred(bool on) override { gpu_preferred_ = on && env_allows_gpu(); }

    void after_stop() override {}

    void set_buffer_reclaim(std::function<void(std::size_t)> reclaim) override { reclaim_ = std::move(reclaim); }

    Result<std::optional<CapturedFrame>, PlatformError> capture_frame(std::size_t screen,
                                                                      std::optional<std::uint64_t> known) override;

private:
    using FrameResult = Result<std::optional<CapturedFrame>, PlatformError>;

    std::uint64_t next_sequence() { return ++sequence_counter_; }
    bool ensure_duplication(ScreenState& s, bool want_gpu);
    FrameResult slow_path(const MonitorRecord& monitor);
    FrameResult cpu_path(ScreenState& s, OutputSize out, bool new_image, const std::optional<std::vector<Rect>>& rects,
                         std::optional<std::uint64_t> known);
    // Whether the own copy's picture changed, bringing a buffer up to it on the way (kept in
    // `compared`); nothing when the device cannot serve its own copy at `out`.
    std::optional<bool> compare_own_copy(ScreenState& s, OutputSize out);
    // Gives back the buffer the last comparison brought up to date, unpublished.
    void drop_compared(ScreenState& s);
    FrameResult gpu_path(ScreenState& s, OutputSize out, bool new_image, const std::optional<std::vector<Rect>>& rects,
                         std::optional<std::uint64_t> known, bool& fell_back);
    std::shared_ptr<PooledTexture> pool_texture(ScreenState& s, std::uint32_t w, std::uint32_t h);
    CapturedFrame to_frame(const std::vector<std::uint8_t>& bgra, OutputSize out, std::uint64_t sequence);
    // The device's own copy as the published image, when the last comparison used it.
    std::optional<CapturedFrame> direct_frame(ScreenState& s, OutputSize out);

    std::shared_ptr<CaptureSystem> system_;
    std::uint32_t max_width_ = 65536;
    std::uint32_t fps_ = 30;  // kept for the caller: the capture worker paces itself
    bool started_ = false;
    bool draw_cursor_ = true;
    bool gpu_preferred_ = false;
    std::uint64_t sequence_counter_ = 0;
    std::vector<std::optional<ScreenState>> states_;
    std::vector<std::uint8_t> surface_;  // the composition surface, BGRA
    std::shared_ptr<PixelPool> pool_;    // buffers of published images, while started
    std::function<void(std::size_t)> reclaim_;
};

bool CaptureEngine::ensure_duplication(ScreenState& s, bool want_gpu) {
    const std::int64_t now = system_->now_ms();
    if (s.retry_at && *s.retry_at > now) return false;
    const DuplicateResult d = s.device->duplicate();
    if (!d.ok) {
        switch (d.error) {
            case DuplicateError::AccessDenied:
            case DuplicateError::NotCurrentlyAvailable:
            case DuplicateError::SessionDisconnected:
                // Passing conditions (secure desktop, other duplications, session switch):
                // keep the device and try again soon.
                s.retry_at = now + RETRY_SHORT_MS;
                break;
            case DuplicateError::Other:
                s.release_gpu();
                s.retry_at = now + RETRY_LONG_MS;
                break;
        }
        return false;
    }
    s.has_duplication = true;
    s.rotation = d.rotation <= 3 ? d.rotation : 0;
    s.first_acquire = true;
    s.have_copy = false;
    s.gpu_mode = want_gpu && s.rotation == 0;
    return true;
}

CaptureEngine::FrameResult CaptureEngine::capture_frame(std::size_t screen, std::optional<std::uint64_t> known) {
    if (!started_) return err(PlatformError::capture_not_started());
    // State made on another desktop belongs to it.
    if (system_->switch_to_input_desktop()) states_.clear();

    const std::vector<MonitorRecord> monitors = system_->monitors();
    if (screen >= monitors.size()) return err(PlatformError::screen_missing(screen));
    const MonitorRecord& monitor = monitors[screen];

    states_.resize(monitors.size());
    std::optional<ScreenState>& slot = states_[screen];
    if (slot && !same_monitor(slot->monitor, monitor)) slot.reset();
    if (!slot) {
        slot.emplace();
        slot->monitor = monitor;
        slot->index = screen;
    }
    ScreenState& s = *slot;

    const auto out = output_size(std::int64_t{monitor.right} - monitor.left,
                                 std::int64_t{monitor.bottom} - monitor.top, max_width_);
    if (!out) return std::optional<CapturedFrame>{};

    const bool want_gpu = gpu_preferred_ && !draw_cursor_;

    if (!s.device) {
        const std::int64_t now = system_->now_ms();
        if (s.retry_at && *s.retry_at > now) return slow_path(monitor);
        s.device = system_->create_device(monitor);
        if (!s.device) {
            s.release_gpu();
            s.retry_at = now + RETRY_LONG_MS;
            return slow_path(monitor);
        }
    }
    if (!s.has_duplication && !ensure_duplication(s, want_gpu)) return slow_path(monitor);
    if (s.gpu_mode != (want_gpu && s.rotation == 0)) {
        // The caller switched between drawn pointers and shared images: start a fresh duplication.
        s.device->drop_duplication();
        s.has_duplication = false;
        s.gpu_frame.reset();
        s.retry_at.reset();
        if (!ensure_duplication(s, want_gpu)) return slow_path(monitor);
    }

    const std::uint32_t wait = s.first_acquire ? FIRST_ACQUIRE_WAIT_MS : 0;
    s.first_acquire = false;
    const Acquired acquired = s.device->acquire(wait);
    bool new_image = false;
    switch (acquired.status) {
        case AcquireStatus::AccessLost:
            s.device->drop_duplication();
            s.has_duplication = false;
            s.retry_at.reset();
            if (s.gpu_mode) s.gpu_frame.reset();
            return slow_path(monitor);
        case AcquireStatus::Error:
            s.release_gpu();
            s.retry_at = system_->now_ms() + RETRY_SHORT_MS;
            return slow_path(monitor);
        case AcquireStatus::Timeout:
        case AcquireStatus::PointerOnly: break;
        case AcquireStatus::NewImage: new_image = true; break;
    }
    s.frame_held = acquired.status == AcquireStatus::NewImage || acquired.status == AcquireStatus::PointerOnly;

    FrameResult result = std::optional<CapturedFrame>{};
    if (!s.gpu_mode) {
        result = cpu_path(s, *out, new_image, acquired.rects, known);
        s.end_frame();
        return result;
    }
    bool fell_back = false;
    result = gpu_path(s, *out, new_image, acquired.rects, known, fell_back);
    s.end_frame();
    if (fell_back) return slow_path(monitor);
    return result;
}

std::optional<bool> CaptureEngine::compare_own_copy(ScreenState& s, OutputSize out) {
    const std::optional<OwnCopy> own = s.device->own_copy(out, s.rotation);
    if (!own) return std::nullopt;
    if (!s.tiles || s.tiles->width() != out.width || s.tiles->height() != out.height) {
        drop_compared(s);
        s.tiles.emplace(out.width, out.height);
    }
    if (s.compared.empty()) {
        const std::size_t bytes = std::size_t{out.width} * out.height * 4;
        // Without a spare buffer, the screen's last published image is taken back when nobody
        // reads it any more: one picture behind, it needs only what changed since converted.
        const std::function<void()> reclaim = reclaim_ ? std::function<void()>([&] { reclaim_(s.index); }) : nullptr;
        s.compared = pool_ ? pool_->take(bytes, &s.compared_holds, reclaim) : std::vector<std::uint8_t>(bytes);
        if (!pool_) s.compared_holds = {};
    }
    const bool changed = s.tiles->update(own->bgrx, own->pitch, s.compared.data(), s.compared_holds);
    s.compared_holds = s.tiles->tag();
    return changed;
}

void CaptureEngine::drop_compared(ScreenState& s) {
    if (s.compared.empty()) return;
    if (pool_) pool_->give(std::move(s.compared), s.compared_holds);
    std::vector<std::uint8_t>().swap(s.compared);
    s.compared_holds = {};
}

CaptureEngine::FrameResult CaptureEngine::cpu_path(ScreenState& s, OutputSize out, bool new_image,
                                                   const std::optional<std::vector<Rect>>& rects,
                                                   std::optional<std::uint64_t> known) {
    if (new_image) {
        if (!s.device->copy_image()) {
            s.release_gpu();
            s.retry_at = system_->now_ms() + RETRY_LONG_MS;
            return slow_path(s.monitor);
        }
        s.have_copy = true;
        ++s.copies_made;
        // Only the damaged tiles of the copy are converted and compared again.
        if (s.tiles) s.tiles->damage(rects);
    }
    if (!s.have_copy) {
        return slow_path(s.monitor);
    }

    const std::optional<CursorSpot> cursor =
        draw_cursor_ ? system_->cursor_spot(s.monitor) : std::optional<CursorSpot>{};
    const bool cursor_changed = cursor != s.last_cursor;
    s.last_cursor = cursor;

    if (s.copies_read_back == s.copies_made && s.last_read_size == out) {
        if (s.sequence == 0 || cursor_changed) s.sequence = next_sequence();
    } else {
        const bool had_previous = s.last_read_size == out && s.sequence != 0;
        std::optional<bool> changed = compare_own_copy(s, out);
        s.direct = changed.has_value();
        if (s.direct) {
            // The device's copy is the desktop image: no `front` to keep.
            std::vector<std::uint8_t>().swap(s.front);
            std::vector<std::uint8_t>().swap(s.back);
        } else {
            changed = s.device->read_back_changed(out, s.rotation, s.front, s.back);
        }
        if (!changed) {
            s.release_gpu();
            s.retry_at = system_->now_ms() + RETRY_SHORT_MS;
            return slow_path(s.monitor);
        }
        s.last_read_size = out;
        s.copies_read_back = s.copies_made;
        // A byte-equal image keeps its sequence, so the caller skips it without encoding.
        if (s.sequence == 0 || !had_previous || *changed || cursor_changed) s.sequence = next_sequence();
    }

    if (known && *known == s.sequence) {
        drop_compared(s);
        return std::optional<CapturedFrame>{};
    }

    // The pointer is drawn on the published image: the desktop image (`front` or the device's
    // copy) must stay the desktop alone for the next comparison.
    std::optional<CapturedFrame> made = direct_frame(s, out);
    if (!made) {
        const std::size_t need = std::size_t{out.width} * out.height * 4;
        if (s.front.size() != need) return err(PlatformError::capture_failed("surface absente"));
        made = to_frame(s.front, out, s.sequence);
    }
    CapturedFrame frame = std::move(*made);
    if (const std::optional<CursorImage> image = cursor ? system_->cursor_image(*cursor) : std::nullopt) {
        const std::optional<Rect> area = cursor_area(out, s.monitor, *cursor, *image);
        draw_cursor_rgba(frame.pixels, out, s.monitor, *cursor, *image);
        if (area && frame.tile_digests) {
            frame.holds.pointer = area;
            frame.tile_digests = std::make_shared<const std::vector<std::uint64_t>>(
                redigest_area(*frame.tile_digests, frame.pixels.data(), out.width, out.height, *area));
        }
    }
    return std::optional<CapturedFrame>{std::move(frame)};
}

std::shared_ptr<PooledTexture> CaptureEngine::pool_texture(ScreenState& s, std::uint32_t w, std::uint32_t h) {
    const std::uint64_t device = s.device->id();
    std::erase_if(s.pool, [&](const std::shared_ptr<PooledTexture>& t) {
        return t->width != w || t->height != h || t->device != device;
    });
    for (const auto& t : s.pool)
        if (t.use_count() == 1) {
            // Reused: whatever an earlier read-back kept of it is stale now.
            std::lock_guard g(t->copy_lock);
            t->cpu_copy.reset();
            return t;
        }
    auto t = std::make_shared<PooledTexture>();
    t->width = w;
    t->height = h;
    t->device = device;
    t->bgra.resize(std::size_t{w} * h * 4);
    if (s.pool.size() < TEXTURE_POOL_SIZE) s.pool.push_back(t);
    return t;
}

CaptureEngine::FrameResult CaptureEngine::gpu_path(ScreenState& s, OutputSize out, bool new_image,
                                                   const std::optional<std::vector<Rect>>& rects,
                                                   std::optional<std::uint64_t> known, bool& fell_back) {
    if (new_image) {
        const std::optional<std::vector<Rect>> list = s.gpu_frame ? rects : std::nullopt;
        const OutputSize native = s.device->image_size();
        if (native.width == 0 || native.height == 0) {
            s.release_gpu();
            s.retry_at = system_->now_ms() + RETRY_LONG_MS;
            fell_back = true;
            return std::optional<CapturedFrame>{};
        }
        auto texture = pool_texture(s, native.width, native.height);
        if (!s.device->copy_to_texture(*texture)) {
            s.release_gpu();
            s.retry_at = system_->now_ms() + RETRY_LONG_MS;
            fell_back = true;
            return std::optional<CapturedFrame>{};
        }
        s.previous_sequence = (s.gpu_frame && s.sequence != 0) ? std::optional<std::uint64_t>(s.sequence)
                                                                : std::nullopt;
        s.gpu_frame = std::move(texture);
        s.dirty_rects = list ? dirty_to_output(*list, native.width, native.height, out)
                             : std::vector<Rect>{Rect{0, 0, out.width, out.height}};
        s.sequence = next_sequence();
    }
    if (!s.gpu_frame) {
        fell_back = true;
        return std::optional<CapturedFrame>{};
    }
    if (known && *known == s.sequence) return std::optional<CapturedFrame>{};
    CapturedFrame frame;
    frame.sequence = s.sequence;
    frame.width = out.width;
    frame.height = out.height;
    GpuFrame gpu;
    gpu.texture = s.gpu_frame;
    if (known && s.previous_sequence && *known == *s.previous_sequence)
        gpu.dirty = std::make_shared<const std::vector<Rect>>(s.dirty_rects);
    frame.gpu = std::move(gpu);
    return std::optional<CapturedFrame>{std::move(frame)};
}

CaptureEngine::FrameResult CaptureEngine::slow_path(const MonitorRecord& monitor) {
    const auto out = output_size(std::int64_t{monitor.right} - monitor.left,
                                 std::int64_t{monitor.bottom} - monitor.top, max_width_);
    if (!out) return err(PlatformError::capture_failed("capture GDI impossible"));
    surface_.resize(std::size_t{out->width} * out->height * 4);
    if (!system_->grab(monitor, *out, surface_)) return err(PlatformError::capture_failed("capture GDI impossible"));
    if (draw_cursor_)
        if (const auto spot = system_->cursor_spot(monitor))
            if (const auto image = system_->cursor_image(*spot)) draw_cursor(surface_, *out, monitor, *spot, *image);
    // A grabbed image is always new.
    return std::optional<CapturedFrame>{to_frame(surface_, *out, next_sequence())};
}

std::optional<CapturedFrame> CaptureEngine::direct_frame(ScreenState& s, OutputSize out) {
    if (!s.direct) return std::nullopt;
    // A buffer the comparison has not just brought up to date is brought up now: nothing new came
    // from the device, so only the tiles stale in that buffer are converted.
    if (s.compared.empty() && !compare_own_copy(s, out)) return std::nullopt;
    CapturedFrame frame;
    frame.pixels = std::move(s.compared);
    frame.holds = s.compared_holds;
    std::vector<std::uint8_t>().swap(s.compared);
    s.compared_holds = {};
    frame.pool = pool_;
    frame.tile_digests = std::make_shared<const std::vector<std::uint64_t>>(s.tiles->digests());
    frame.sequence = s.sequence;
    frame.width = out.width;
    frame.height = out.height;
    return frame;
}

CapturedFrame CaptureEngine::to_frame(const std::vector<std::uint8_t>& bgra, OutputSize out, std::uint64_t sequence) {
    CapturedFrame frame;
    const std::size_t bytes = std::size_t{out.width} * out.height * 4;
    frame.pixels = pool_ ? pool_->take(bytes) : std::vector<std::uint8_t>(bytes);
    frame.pool = pool_;
    capture::bgra_to_rgba_into(bgra.data(), bgra.size(), std::size_t{out.width} * 4, out.width, out.height,
                              frame.pixels.data());
    frame.sequence = sequence;
    frame.width = out.width;
    frame.height = out.height;
    return frame;
}

}  // namespace

std::unique_ptr<Capturer> new_capture_engine(std::shared_ptr<CaptureSystem> system) {
    return std::make_unique<CaptureEngine>(std::move(system));
}

}  // namespace zanur::capture
