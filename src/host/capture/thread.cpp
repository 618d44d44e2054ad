#include "host/capture/thread.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "common/log.hpp"
#include "common/memory_release.hpp"
#include "common/thread_name.hpp"
#include "host/capture/pacing.hpp"
#include "platform/capture/gpu_readback.hpp"

namespace zanur::host::capture {

ScreenFrame::ScreenFrame(zanur::capture::CapturedFrame image, std::uint8_t screen,
                             std::optional<std::uint64_t> previous_sequence)
    : image_(std::move(image)), screen_(screen), previous_sequence_(previous_sequence) {}

ScreenFrame::~ScreenFrame() {
    if (image_.pool) image_.pool->give(std::move(image_.pixels), image_.holds);
}

const std::shared_ptr<zanur::capture::PooledTexture>& ScreenFrame::texture() const {
    static const std::shared_ptr<zanur::capture::PooledTexture> none;
    return image_.gpu ? image_.gpu->texture : none;
}

std::shared_ptr<const std::vector<zanur::capture::Rect>> ScreenFrame::dirty_rects() const {
    return image_.gpu ? image_.gpu->dirty : nullptr;
}

const std::vector<std::uint8_t>* ScreenFrame::pixels() const {
    if (!image_.gpu || !image_.gpu->texture) return &image_.pixels;
    std::call_once(read_once_, [&] {
        read_back_ = zanur::capture::read_back_frame(*zanur::capture::memory_device(), *image_.gpu->texture, image_.width, image_.height);
        // A failed read-back gives a black picture of the right size rather than none.
        if (!read_back_) read_back_.emplace(std::size_t(image_.width) * image_.height * 4, std::uint8_t(0));
    });
    return &*read_back_;
}

void LatestFrames::put(const FramePtr& frame) {
    FramePtr older;  // released after the lock
    std::lock_guard g(lock_);
    auto& slot = frames_[frame->screen()];
    older = std::move(slot);
    slot = frame;
}

FramePtr LatestFrames::get(std::uint8_t screen) const {
    std::lock_guard g(lock_);
    auto it = frames_.find(screen);
    return it == frames_.end() ? nullptr : it->second;
}

std::vector<FramePtr> LatestFrames::all() const {
    std::lock_guard g(lock_);
    std::vector<FramePtr> out;
    out.reserve(frames_.size());
    for (const auto& [screen, frame] : frames_) out.push_back(frame);
    return out;
}

void LatestFrames::clear() {
    std::map<std::uint8_t, FramePtr> old;
    std::lock_guard g(lock_);
    old.swap(frames_);
}

std::size_t LatestFrames::size() const {
    std::lock_guard g(lock_);
    return frames_.size();
}

bool LatestFrames::release_unread(std::uint8_t screen) {
    FramePtr released;  // destroyed after the lock
    std::lock_guard g(lock_);
    auto it = frames_.find(screen);
    // A reader that still gets a reference meanwhile (from a weak one) keeps the frame alive: its
    // buffer then goes back only with that reader's reference, never while it is read.
    if (it == frames_.end() || it->second.use_count() != 1) return false;
    released = std::move(it->second);
    frames_.erase(it);
    return true;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto RETRY_EVERY = milliseconds(500);
constexpr std::size_t MAX_SCREENS_PER_PASS = 16;
constexpr std::uint32_t DEFAULT_MAX_WIDTH = 65536;
constexpr std::uint32_t DEFAULT_FPS = 30;

class Worker {
public:
    Worker(std::unique_ptr<zanur::capture::Capturer> capturer, blocking_channel<CaptureCommand>::Receiver commands,
           broadcast<FramePtr>::Sender frames, std::shared_ptr<LatestFrames> latest, CaptureFailureSender failures,
           watch<CaptureState>::Sender state, std::shared_ptr<std::atomic<bool>> poke_pending,
           std::function<void(std::string_view)> log)
        : capturer_(std::move(capturer)),
          commands_(std::move(commands)),
          frames_(std::move(frames)),
          latest_(std::move(latest)),
          failures_(std::move(failures)),
          state_(std::move(state)),
          poke_pending_(std::move(poke_pending)),
          log_(std::move(log)),
          pacing_(Clock::now(), DEFAULT_FPS),
          last_screens_check_(Clock::now()) {}

    void run() {
        capturer_->set_gpu_preferred(true);
        capturer_->set_buffer_reclaim([this](std::size_t screen) {
            if (screen < MAX_SCREENS_PER_PASS && latest_->release_unread(static_cast<std::uint8_t>(screen)))
                reclaimed_ = true;
        });
        for (;;) {
            Result<CaptureCommand, RecvError> got = err(RecvError::timed_out);
            if (!active_ && !failure_) {
                if (auto c = commands_.recv()) got = std::move(*c);
                else got = err(RecvError::closed);
            } else if (!active_) {
                got = commands_.recv_for(RETRY_EVERY);
            } else {
                const auto wait = std::max(pacing_.deadline() - Clock::now(), Clock::duration::zero());
                got = commands_.recv_for(wait);
            }
            if (!got) {
                if (got.error() == RecvError::closed) return;  // every sender gone: no stop
            } else {
                if (!handle(*got)) return;
                continue;
            }
            if (!active_) {
                if (!failure_) continue;
                if (auto r = capturer_->start(max_width_, fps_); !r) {
                    remind();
                    continue;
                }
                previous_sequences_.clear();
            }
            if (!check_screens()) continue;
            capture_pass();
        }
    }

private:
    void write(const std::string& text) {
        if (log_) log_(text);
        else log::line(text);
    }

    void remind() {
        if (auto line = failure_reminder(*failure_, Clock::now())) write(*line);
    }

    void fail(const std::string& line) {
        write(line);
        const auto now = Clock::now();
        failure_ = CaptureFailure{now, now};
    }

    std::vector<zanur::display::ScreenInfo> published() const {
        return state_.get().screens;
    }

    ScreensChange refresh_screens() {
        auto fresh = capturer_->screens();
        if (!fresh) return ScreensChange::None;
        const auto change = compare_screens(published(), *fresh);
        if (change != ScreensChange::None)
            state_.modify([&](CaptureState& s) { s.screens = std::move(fresh).value(); });
        return change;
    }

    void set_capturing(bool on) {
        if (state_.get().capturing != on) state_.modify([on](CaptureState& s) { s.capturing = on; });
    }

    // False when a restart after a change of screens failed (the thread is then Failed).
    bool check_screens() {
        const auto now = Clock::now();
        if (!screens_check_pending_ && now - last_screens_check_ < std::chrono::seconds(1)) return true;
        last_screens_check_ = now;
        if (refresh_screens() != ScreensChange::Set) return true;
        capturer_->stop();
        previous_sequences_.clear();
        latest_->clear();
        if (auto r = capturer_->start(max_width_, fps_); !r) {
            fail(std::string(log::in_language("capture : relance après changement d'écrans (",
                                              "capture: restart after a change of screens (")) +
                 std::string(r.error().text()) + ")");
            active_ = false;
            screens_check_pending_ = false;
            return false;
        }
        return true;
    }

    void capture_pass() {
        const auto pass_start = Clock::now();
        const std::size_t count = published().size();
        const std::size_t n = count == 0 ? 1 : std::min(count, MAX_SCREENS_PER_PASS);
        bool produced = false;
        bool completed = true;
        for (std::size_t i = 0; i < n; ++i) {
            const auto index = static_cast<std::uint8_t>(i);
            std::optional<std::uint64_t> known;
            if (auto it = previous_sequences_.find(index); it != previous_sequences_.end()) known = it->second;
            reclaimed_ = false;
            auto r = capturer_->capture_frame(i, known);
            if (r && !*r && reclaimed_) {
                // The capture took the latest frame's buffer back and then found the picture
                // unchanged: the same picture is made again, so that the screen keeps a latest
                // frame.
                r = capturer_->capture_frame(i, std::nullopt);
            }
            if (!r) {
                if (failure_) remind();
                else
                    fail(std::string(log::in_language("capture en échec (", "capture failed (")) +
                         std::string(r.error().text()) +
                         std::string(log::in_language(") : relance toutes les ", "): restart every ")) +
                         std::to_string(RETRY_EVERY.count()) +
                         std::string(log::in_language(" ms, session maintenue", " ms, session kept")));
                capturer_->stop();
                active_ = false;
                completed = false;
                break;
            }
            if (!*r) continue;
            if (failure_) {
                const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - failure_->since).count();
                write(std::string(log::in_language("capture rétablie après ", "capture back after ")) + std::to_string(ms) +
                      std::string(log::in_language(" ms d'échec", " ms of failure")));
                failure_.reset();
            }
            zanur::capture::CapturedFrame image = std::move(**r);
            const bool fresh = !known || image.sequence != *known;
            std::optional<std::uint64_t> replaced = std::exchange(previous_sequences_[index], image.sequence);
            if (!known) replaced.reset();
            std::optional<std::uint64_t> previous;
            if (image.gpu && image.gpu->dirty && known) previous = replaced;
            auto frame = std::make_shared<const ScreenFrame>(std::move(image), index, previous);
            latest_->put(frame);
            // A picture made again goes to the readers too: one that looked for the latest frame
            // while it was gone hears of it again, the others know they have it (its sequence).
            (void)frames_.send(frame);  // no subscriber: the frame is simply released
            produced = produced || fresh;
        }
        if (completed) active_ = true;
        pacing_.after_pass(pass_start, produced);
        screens_check_pending_ = false;
    }

    // Starts the capturer and looks at every screen once; the images go straight back to the
    // capturer's pool, warm, for the first frames.
    void warm() {
        if (!capturer_->start(max_width_, fps_)) return;
        warm_ = true;
        const std::size_t count = published().size();
        const std::size_t n = count == 0 ? 1 : std::min(count, MAX_SCREENS_PER_PASS);
        for (std::size_t i = 0; i < n; ++i) {
            auto r = capturer_->capture_frame(i, std::nullopt);
            if (!r) {
                // Not ready after all: the real start tries again from the beginning.
                capturer_->stop();
                warm_ = false;
                return;
            }
            if (*r && (*r)->pool) (*r)->pool->give(std::move((*r)->pixels), (*r)->holds);
        }
    }

    // False on End.
    bool handle(const CaptureCommand& c) {
        using K = CaptureCommand::Kind;
        switch (c.kind) {
            case K::Start: {
                // A capture made ready for these settings is kept: restarting it would drop the
                // device and the buffers that warming paid for.
                const bool keep = warm_ && !failure_ && c.max_size == max_width_ && c.max_fps == fps_;
                warm_ = false;
                max_width_ = c.max_size;
                fps_ = c.max_fps;
                failure_.reset();
                pacing_.set_fps(fps_);
                const auto now = Clock::now();
                refresh_screens();
                last_screens_check_ = now;
                Result<void, platform::PlatformError> r{};
                if (!keep) r = capturer_->start(max_width_, fps_);
                if (r) {
                    previous_sequences_.clear();
                    active_ = true;
                    set_capturing(true);
                } else {
                    (void)failures_.try_send(r.error());
                }
                pacing_.restart_now(Clock::now());
                break;
            }
            case K::Warm:
                if (!active_ && !warm_ && !failure_) warm();
                break;
            case K::Change:
                (void)capturer_->set_limits(c.max_size, c.max_fps);
                max_width_ = c.max_size;
                fps_ = c.max_fps;
                pacing_.set_fps(fps_);
                break;
            case K::DrawCursor:
                // The platform applies the choice to the next image; there is nothing to refuse.
                (void)capturer_->set_draw_cursor(c.flag);
                break;
            case K::InputInjected:
                poke_pending_->store(false);
                if (active_) pacing_.poke(Clock::now());
                break;
            case K::RefreshScreens:
                if (active_) {
                    screens_check_pending_ = true;
                } else {
                    refresh_screens();
                    last_screens_check_ = Clock::now();
                }
                break;
            case K::StopCapture:
                warm_ = false;
                capturer_->stop();
                capturer_->after_stop();
                failure_.reset();
                latest_->clear();
                active_ = false;
                set_capturing(false);
                // Nobody watches any more: what the images and their encoding held goes back.
                release_free_memory();
                break;
            case K::End:
                capturer_->stop();
                return false;
        }
        return true;
    }

    std::unique_ptr<zanur::capture::Capturer> capturer_;
    blocking_channel<CaptureCommand>::Receiver commands_;
    broadcast<FramePtr>::Sender frames_;
    std::shared_ptr<LatestFrames> latest_;
    CaptureFailureSender failures_;
    watch<CaptureState>::Sender state_;
    std::shared_ptr<std::atomic<bool>> poke_pending_;
    std::function<void(std::string_view)> log_;

    std::uint32_t max_width_ = DEFAULT_MAX_WIDTH;
    std::uint32_t fps_ = DEFAULT_FPS;
    CapturePacing pacing_;
    CaptureInstant last_screens_check_;
    bool active_ = false;
    bool warm_ = false;  // started and looked at once, nothing published
    bool screens_check_pending_ = false;
    std::optional<CaptureFailure> failure_;
    std::map<std::uint8_t, std::uint64_t> previous_sequences_;
    bool reclaimed_ = false;  // the screen being captured gave its latest frame's buffer back
};

}  // namespace

CaptureHandle start_capture(std::unique_ptr<zanur::capture::Capturer> capturer, CaptureFailureSender failures,
                            CaptureOptions options) {
    CaptureState initial;
    if (auto s = capturer->screens()) initial.screens = std::move(s).value();

    auto [cmd_tx, cmd_rx] = blocking_channel<CaptureCommand>::channel();
    auto [state_tx, state_rx] = watch<CaptureState>::channel(initial);
    CaptureHandle h{std::move(cmd_tx), std::move(state_rx), std::nullopt};
    try {
        auto worker = std::make_unique<Worker>(std::move(capturer), std::move(cmd_rx), h.frames, h.latest,
                                               std::move(failures), std::move(state_tx), h.poke_pending,
                                               std::move(options.log));
        h.thread.emplace([worker = std::move(worker)]() mutable {
            worker->run();
            worker.reset();  // the capturer and the channel ends go with the thread
        });
        name_thread(*h.thread, "zanur-capture");
    } catch (const std::system_error&) {
    }
    return h;
}

void send_capture(const CaptureHandle& handle, CaptureCommand command) {
    auto sender = handle.commands;  // senders are shared handles; a copy sends the same way
    (void)sender.send(command);
}

void send_capture(const CaptureLink& link, CaptureCommand command) {
    auto sender = link.commands;
    (void)sender.send(command);
}

CaptureLink clone_capture_handle(const CaptureHandle& handle) {
    return CaptureLink{handle.commands, handle.state, handle.frames, handle.latest, handle.poke_pending};
}

void poke_capture(const CaptureLink& link) {
    if (link.poke_pending->exchange(true)) return;
    send_capture(link, CaptureCommand{CaptureCommand::Kind::InputInjected});
}

void shutdown_capture(CaptureHandle& handle) {
    send_capture(handle, CaptureCommand{CaptureCommand::Kind::End});
    if (handle.thread && handle.thread->joinable()) handle.thread->join();
    handle.thread.reset();
}

}  // namespace zanur::host::capture
