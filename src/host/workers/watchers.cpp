#include "host/workers/watchers.hpp"

#include <cmath>
#include <system_error>

#include "common/thread_name.hpp"

namespace zanur::host::workers {

namespace {

void publish_if_changed(watch<std::uint8_t>::Sender& out, std::uint8_t value) {
    if (out.get() != value) out.send(value);
}

bool differs(const CursorSnapshot& a, const CursorSnapshot& b) {
    return a.kind != b.kind || std::lround(a.x) != std::lround(b.x) || std::lround(a.y) != std::lround(b.y) ||
           a.width != b.width || a.height != b.height || a.platform_byte != b.platform_byte || a.visible != b.visible || a.drawn != b.drawn ||
           a.image_id != b.image_id;
}

class CursorFollower {
public:
    CursorFollower(std::unique_ptr<zanur::capture::CursorSource> source, watch<std::shared_ptr<const CursorSnapshot>>::Sender out)
        : source_(std::move(source)), out_(std::move(out)) {}

    void stop_following() {
        last_.reset();
        out_.send(nullptr);
    }

    void set_flag(std::uint8_t flag) {
        if (flag == flag_) return;
        flag_ = flag;
        if (!last_) return;
        auto copy = std::make_shared<CursorSnapshot>(*last_);
        copy->drawn = flag_;
        if (copy->image && copy->image->id != copy->image_id) copy->image.reset();
        last_ = copy;
        out_.send(std::move(copy));
    }

    void poll(bool fresh) {
        auto answer = source_->current_cursor(image_ ? image_->id : 0);
        if (!answer) return;
        if (answer->shape && answer->id != 0 && answer->id == answer->current_id) {
            auto img = std::make_shared<CursorImage>();
            img->rgba = std::move(*answer->shape);
            img->id = answer->id;
            img->width = answer->width;
            img->height = answer->height;
            img->hot_x = answer->hot_x;
            img->hot_y = answer->hot_y;
            img->scale = answer->scale;
            img->kind = answer->kind;
            image_ = std::move(img);
        }
        if (answer->monitor_w == 0 || answer->monitor_h == 0 || answer->kind > 15) return;
        auto snap = std::make_shared<CursorSnapshot>();
        snap->x = answer->x;
        snap->y = answer->y;
        snap->image_id = answer->current_id;
        snap->width = answer->monitor_w;
        snap->height = answer->monitor_h;
        snap->kind = answer->kind;
        snap->platform_byte = static_cast<std::uint8_t>(answer->screen);
        snap->visible = answer->visible ? 1 : 0;
        snap->drawn = flag_;
        if (image_ && image_->id == snap->image_id) snap->image = image_;
        if (!fresh && last_ && !differs(*last_, *snap)) return;
        last_ = snap;
        out_.send(std::move(snap));
    }

    std::uint8_t flag() const { return flag_; }

private:
    std::unique_ptr<zanur::capture::CursorSource> source_;
    watch<std::shared_ptr<const CursorSnapshot>>::Sender out_;
    std::shared_ptr<const CursorImage> image_;
    std::shared_ptr<const CursorSnapshot> last_;
    std::uint8_t flag_ = 1;
};

}  // namespace

TextFocusWatcher spawn_text_focus_watcher(std::unique_ptr<zanur::input::TextFocusProbe> probe,
                                          std::chrono::milliseconds period) {
    auto [stop_tx, stop_rx] = blocking_channel<std::monostate>::channel();
    auto [focus_tx, focus_rx] = watch<std::uint8_t>::channel(focus_unknown);
    auto count = std::make_shared<std::atomic<std::size_t>>(0);
    TextFocusWatcher w{std::move(stop_tx), std::move(focus_rx), count, std::nullopt};
    try {
        w.thread.emplace([probe = std::move(probe), stop = std::move(stop_rx), out = std::move(focus_tx), count,
                          period]() mutable {
            for (;;) {
                if (count->load() != 0)
                    publish_if_changed(out, probe->text_field_focused() ? focus_text : focus_none);
                else
                    publish_if_changed(out, focus_unknown);
                auto r = stop.recv_for(period);
                if (r || r.error() != RecvError::timed_out) break;
            }
        });
        name_thread(*w.thread, "zanur-text-focus");
    } catch (const std::system_error&) {
        // No thread: the value stays unknown for the engine's whole life.
    }
    return w;
}

CursorPoller spawn_state_poller(std::unique_ptr<zanur::capture::CursorSource> source, std::chrono::milliseconds interval) {
    auto [req_tx, req_rx] = blocking_channel<CursorRequest>::channel();
    auto [cur_tx, cur_rx] = watch<std::shared_ptr<const CursorSnapshot>>::channel(nullptr);
    CursorPoller p{std::move(req_tx), std::move(cur_rx), std::nullopt};
    try {
        p.thread.emplace([source = std::move(source), requests = std::move(req_rx), out = std::move(cur_tx),
                          interval]() mutable {
            CursorFollower follower(std::move(source), std::move(out));
            bool active = false;
            for (;;) {
                std::optional<CursorRequest> req;
                if (!active) {
                    req = requests.recv();
                    if (!req) return;
                } else {
                    auto r = requests.recv_for(interval);
                    if (!r && r.error() == RecvError::timed_out) {
                        follower.poll(false);
                        continue;
                    }
                    if (!r) return;
                    req = std::move(r).value();
                }
                switch (req->kind) {
                    case CursorRequest::Kind::StopFollowing:
                        follower.stop_following();
                        active = false;
                        break;
                    case CursorRequest::Kind::Follow:
                        follower.set_flag(req->drawn ? 1 : 0);
                        if (!active) {
                            follower.poll(true);
                            active = true;
                        }
                        break;
                    case CursorRequest::Kind::EndThread:
                        return;
                }
            }
        });
        name_thread(*p.thread, "zanur-cursor");
    } catch (const std::system_error&) {
        // No thread: no cursor is ever published.
    }
    return p;
}

}  // namespace zanur::host::workers
