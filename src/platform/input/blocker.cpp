#include "platform/input/blocker.hpp"

#include "common/blocking_channel.hpp"
#include "platform/error.hpp"
#include "platform/window/thread_queue.hpp"
#include "common/thread_name.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <variant>

namespace zanur::input {

namespace {

using StartReport = std::variant<std::uint32_t, std::string>;

void hook_thread(blocking_channel<StartReport>::Sender report, std::shared_ptr<window::StartGate> gate,
                 const HookSystemFactory& make_hooks, input::HookFlags& flags) {
    name_this_thread("zanur-input-block");
    window::ThreadQueue queue;
    std::unique_ptr<input::HookSystem> system = make_hooks();
    if (!system) {
        (void)report.send(StartReport(std::string("crochet clavier impossible : ") +
                                      platform::PlatformError::unsupported().text()));
        return;
    }
    input::HookSet set;
    if (auto installed = input::install_input_hooks(*system, set, flags); !installed) {
        (void)input::remove_input_hooks(*system, set);
        (void)report.send(StartReport(installed.error()));
        return;
    }
    // Nobody waits any more (the start timed out): end rather than hold hooks nobody can stop.
    if (!gate->claim(queue.id())) {
        (void)input::remove_input_hooks(*system, set);
        return;
    }
    (void)report.send(StartReport(queue.id()));
    for (;;) {
        queue.wait(-1, std::nullopt);
        bool stop = false;
        while (auto m = queue.take())
            if (*m == window::MSG_STOP) stop = true;
        if (stop) break;
    }
    (void)input::remove_input_hooks(*system, set);
}

class Blocker final : public InputBlocker {
public:
    Blocker(HookSystemFactory make_hooks, InputBlockerOptions options)
        : make_hooks_(std::move(make_hooks)), options_(options), flags_(*options.flags) {}

    ~Blocker() override {
        flags_.input_blocked.store(false);
        stop_thread();
    }

    Result<void, std::string> set_blocked(bool on) override {
        if (!on) {
            flags_.input_blocked.store(false);
            stop_thread();
            return {};
        }
        if (thread_.joinable()) {
            flags_.input_blocked.store(true);
            return {};
        }
        auto [tx, rx] = blocking_channel<StartReport>::channel();
        auto gate = std::make_shared<window::StartGate>();
        std::thread t;
        try {
            t = std::thread(hook_thread, std::move(tx), gate, make_hooks_, std::ref(flags_));
        } catch (const std::system_error& e) {
            return err(std::string(e.what()));
        }
        auto report = rx.recv_for(options_.start_timeout);
        if (report.ok() && std::holds_alternative<std::uint32_t>(*report)) {
            thread_ = std::move(t);
            thread_id_ = std::get<std::uint32_t>(*report);
            flags_.input_blocked.store(true);
            return {};
        }
        if (report.ok()) {
            t.join();
            return err(std::get<std::string>(*report));
        }
        // A thread that is ready by now is told to stop; one that gets ready later ends by itself.
        (void)window::post_thread_message(gate->abandon(), window::MSG_STOP);
        t.detach();
        return err(std::string("crochets d'entrées : délai dépassé"));
    }

    bool is_active() override { return thread_.joinable() && flags_.input_blocked.load(); }

private:
    void stop_thread() {
        if (!thread_.joinable()) return;
        (void)window::post_thread_message(thread_id_, window::MSG_STOP);
        thread_.join();
        thread_id_ = 0;
    }

    HookSystemFactory make_hooks_;
    InputBlockerOptions options_;
    input::HookFlags& flags_;
    std::thread thread_;
    std::uint32_t thread_id_ = 0;
};

}  // namespace

std::unique_ptr<InputBlocker> new_input_blocker(HookSystemFactory make_hooks, InputBlockerOptions options) {
    return std::make_unique<Blocker>(std::move(make_hooks), options);
}

}  // namespace zanur::input
