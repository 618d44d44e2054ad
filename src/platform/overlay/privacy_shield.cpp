#include "platform/overlay/privacy_shield.hpp"

#include "common/blocking_channel.hpp"
#include "platform/window/thread_queue.hpp"
#include "common/thread_name.hpp"

#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

namespace zanur::overlay {

namespace {

constexpr std::uint32_t MSG_COMMANDS = window::MSG_WAKE;
constexpr std::uint32_t MSG_ESCAPED = window::MSG_PRIVATE2;
constexpr std::uint32_t SHIELD_DISPLAYS_CHANGED = window::MSG_PRIVATE4;

constexpr const char* THREAD_GONE = "fil de l'écran de confidentialité arrêté";
constexpr const char* TIMED_OUT = "délai dépassé";
constexpr const char* NO_MONITOR = "aucun moniteur à masquer";
constexpr const char* CREATE_FAILED = "création de la fenêtre impossible : ";
constexpr const char* EXCLUSION_FAILED = "exclusion de la capture impossible (Windows 10 2004 requis)";

struct TextStore {
    std::mutex mutex;
    ShieldTexts texts;
};

TextStore& text_store() {
    static TextStore s;
    return s;
}

struct ShowCommand {
    std::string title, subtitle;
    bool block_input = false;
};
struct HideCommand {};

using Reply = std::optional<std::string>;  // none: done
struct Command {
    std::variant<ShowCommand, HideCommand> what;
    blocking_channel<Reply>::Sender reply;
};

using ShieldStartReport = std::optional<std::uint32_t>;

// Everything the shield thread owns.
class ShieldThread {
public:
    ShieldThread(ShieldWindows& windows, input::HookSystem& hooks, input::HookFlags& flags,
                 std::chrono::milliseconds raise_interval)
        : windows_(windows), hooks_(hooks), flags_(flags), raise_interval_(raise_interval) {}

    void run(window::ThreadQueue& queue, blocking_channel<Command>::Receiver& commands) {
        for (;;) {
            windows_.dispatch();  // what the client already buffered, before waiting on the descriptor
            queue.wait(windows_.event_fd(), next_raise_);
            windows_.dispatch();
            const auto now = std::chrono::steady_clock::now();
            if (next_raise_ && now >= *next_raise_) {
                for (ShieldWindows::Handle w : shown_) windows_.raise(w);
                next_raise_ = now + raise_interval_;
            }
            while (auto m = queue.take()) {
                switch (*m) {
                    case MSG_COMMANDS:
                        while (auto c = commands.try_recv()) handle(std::move(*c));
                        break;
                    case MSG_ESCAPED:
                        hide();
                        shield_stopped_flag().store(true);
                        break;
                    case window::MSG_STOP: hide(); return;
                    case SHIELD_DISPLAYS_CHANGED:
                        if (flags_.shield_active.load()) {
                            if (auto built = build_windows(); !built) {
                                hide();
                                shield_stopped_flag().store(true);
                            }
                        }
                        break;
                    default: break;
                }
            }
        }
    }

private:
    void handle(Command c) {
        Reply reply;
        if (std::holds_alternative<HideCommand>(c.what)) {
            hide();
        } else {
            auto r = show(std::get<ShowCommand>(c.what));
            if (!r) {
                hide();
                reply = r.error();
            }
        }
        (void)c.reply.send(std::move(reply));  // a requester that gave up no longer listens
    }

    Result<void, std::string> show(const ShowCommand& s) {
        {
            TextStore& store = text_store();
            std::lock_guard g(store.mutex);
            store.texts = ShieldTexts{s.title, s.subtitle};
        }
        flags_.shield_blocks_input.store(s.block_input);
        // A system that cannot keep the shield out of the capture would blank the technician's
        // image too: refuse before any hook or window exists.
        if (!windows_.capture_exclusion_possible()) return err(std::string(EXCLUSION_FAILED));
        if (auto h = input::install_input_hooks(hooks_, set_, flags_); !h) return h;
        if (auto b = build_windows(); !b) return b;
        flags_.shield_active.store(true);
        windows_.keep_awake(true);
        if (!next_raise_) next_raise_ = std::chrono::steady_clock::now() + raise_interval_;
        return {};
    }

    Result<void, std::string> build_windows() {
        const std::vector<ShieldRect> rects = windows_.monitor_rects();
        if (shown_.size() == rects.size() && !rects.empty()) {
            bool same = true;
            for (std::size_t i = 0; i < rects.size() && same; ++i) same = windows_.rect_of(shown_[i]) == rects[i];
            if (same) {
                for (ShieldWindows::Handle w : shown_) windows_.repaint(w);
                return {};
            }
        }
        destroy_windows();
        if (rects.empty()) return err(std::string(NO_MONITOR));
        for (const ShieldRect& r : rects) {
            auto w = windows_.create(r);
            if (!w) return err(CREATE_FAILED + w.error());
            shown_.push_back(*w);  // the caller hides on failure, which destroys it
            windows_.set_opaque(*w);
            if (!windows_.exclude_from_capture(*w)) return err(std::string(EXCLUSION_FAILED));
            windows_.show(*w, r);
        }
        return {};
    }

    void destroy_windows() {
        for (ShieldWindows::Handle w : shown_) windows_.destroy(w);
        shown_.clear();
    }

    void hide() {
        flags_.shield_active.store(false);
        flags_.shield_blocks_input.store(false);
        (void)input::remove_input_hooks(hooks_, set_);
        destroy_windows();
        next_raise_.reset();
        windows_.keep_awake(false);
    }

    ShieldWindows& windows_;
    input::HookSystem& hooks_;
    input::HookFlags& flags_;
    std::chrono::milliseconds raise_interval_;
    std::vector<ShieldWindows::Handle> shown_;
    input::HookSet set_;
    std::optional<std::chrono::steady_clock::time_point> next_raise_;
};

void shield_thread(blocking_channel<ShieldStartReport>::Sender report, std::shared_ptr<window::StartGate> gate,
                   blocking_channel<Command>::Receiver commands, ShieldWindowsFactory make_windows,
                   input::HookSystemFactory make_hooks, ShieldOptions options) {
    name_this_thread("zanur-privacy");
    window::ThreadQueue queue;
    std::unique_ptr<ShieldWindows> windows = make_windows();
    std::unique_ptr<input::HookSystem> hooks = make_hooks();
    if (!windows || !hooks) {
        (void)report.send(ShieldStartReport());
        return;
    }
    input::HookFlags& flags = *options.flags;
    const std::uint32_t id = queue.id();
    windows->on_display_change = [&flags, id] {
        if (flags.shield_active.load()) (void)window::post_thread_message(id, SHIELD_DISPLAYS_CHANGED);
    };
    if (!gate->claim(id)) return;
    flags.shield_thread.store(id);
    (void)report.send(ShieldStartReport(id));

    ShieldThread shield(*windows, *hooks, flags, options.raise_interval);
    shield.run(queue, commands);

    std::uint32_t mine = id;
    flags.shield_thread.compare_exchange_strong(mine, 0);
}

class Shield final : public PrivacyShield {
public:
    Shield(std::thread thread, std::uint32_t id, blocking_channel<Command>::Sender commands, ShieldOptions options)
        : thread_(std::move(thread)), id_(id), commands_(std::move(commands)), options_(options) {}

    ~Shield() override {
        (void)send(HideCommand{});
        (void)window::post_thread_message(id_, window::MSG_STOP);
        thread_.join();
    }

    Result<void, std::string> show(const std::string& title, const std::string& subtitle, bool block_input) override {
        shield_stopped_flag().store(false);
        auto r = send(ShowCommand{title, subtitle, block_input});
        if (!r) (void)send(HideCommand{});
        return r;
    }

    void hide() override { (void)send(HideCommand{}); }

    bool take_stopped() override { return shield_stopped_flag().exchange(false); }

private:
    Result<void, std::string> send(std::variant<ShowCommand, HideCommand> what) {
        auto [reply_tx, reply_rx] = blocking_channel<Reply>::channel();
        if (!commands_.send(Command{std::move(what), std::move(reply_tx)}).ok()) return err(std::string(THREAD_GONE));
        (void)window::post_thread_message(id_, MSG_COMMANDS);
        auto reply = reply_rx.recv_for(options_.reply_timeout);
        if (!reply.ok()) return err(std::string(TIMED_OUT));
        if (*reply) return err(std::move(**reply));
        return {};
    }

    std::thread thread_;
    std::uint32_t id_;
    blocking_channel<Command>::Sender commands_;
    ShieldOptions options_;
};

}  // namespace

ShieldTexts shield_texts() {
    TextStore& store = text_store();
    std::lock_guard g(store.mutex);
    return store.texts;
}

ShieldLayout shield_layout(const ShieldRect& client, std::int32_t title_height) {
    const std::int32_t width = client.right - client.left, height = client.bottom - client.top;
    const std::int32_t margin = static_cast<std::int32_t>(static_cast<std::int64_t>(width) * 15 / 100);
    ShieldLayout out;
    out.title.left = client.left + margin;
    out.title.right = client.right - margin;
    out.title.top = client.top + (height - title_height) / 2 - 20;
    out.title.bottom = out.title.top + title_height;
    out.subtitle = ShieldRect{client.left, out.title.bottom + 24, client.right, out.title.bottom + 64};
    return out;
}

std::atomic<bool>& shield_stopped_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::unique_ptr<PrivacyShield> new_privacy_shield(ShieldWindowsFactory make_windows, input::HookSystemFactory make_hooks,
                                                  ShieldOptions options) {
    auto [report_tx, report_rx] = blocking_channel<ShieldStartReport>::channel();
    auto [command_tx, command_rx] = blocking_channel<Command>::channel();
    auto gate = std::make_shared<window::StartGate>();
    std::thread t;
    try {
        t = std::thread(shield_thread, std::move(report_tx), gate, std::move(command_rx), std::move(make_windows),
                        std::move(make_hooks), options);
    } catch (const std::system_error&) {
        return nullptr;
    }
    auto report = report_rx.recv_for(options.start_timeout);
    if (report.ok() && report->has_value())
        return std::make_unique<Shield>(std::move(t), **report, std::move(command_tx), options);
    if (report.ok()) {
        t.join();
        return nullptr;
    }
    (void)window::post_thread_message(gate->abandon(), window::MSG_STOP);
    t.detach();
    return nullptr;
}

}  // namespace zanur::overlay
