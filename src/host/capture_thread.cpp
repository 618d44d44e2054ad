#include "host/capture_thread.hpp"

#include <system_error>

#include "host/thread_name.hpp"

namespace zanur::engine {

namespace {

void report(CaptureFailureSender& failures, const platform::PlatformError& e) { (void)failures.try_send(e); }

}  // namespace

CaptureHandle start_capture(std::unique_ptr<capture::Capturer> capturer, CaptureFailureSender failures) {
    CaptureState initial;
    if (auto s = capturer->screens()) initial.screens = std::move(s).value();
    else report(failures, s.error());

    auto [cmd_tx, cmd_rx] = blocking_channel<CaptureCommand>::channel();
    auto [state_tx, state_rx] = watch<CaptureState>::channel(initial);
    CaptureHandle h{std::move(cmd_tx), std::move(state_rx), std::nullopt};
    try {
        h.thread.emplace([capturer = std::move(capturer), commands = std::move(cmd_rx), state = std::move(state_tx),
                          failures = std::move(failures)]() mutable {
            while (auto c = commands.recv()) {
                using K = CaptureCommand::Kind;
                switch (c->kind) {
                    case K::Start:
                        if (auto r = capturer->start(c->max_size, c->max_fps); !r) report(failures, r.error());
                        else state.modify([](CaptureState& s) { s.capturing = true; });
                        break;
                    case K::Change:
                        if (auto r = capturer->set_limits(c->max_size, c->max_fps); !r) report(failures, r.error());
                        break;
                    case K::DrawCursor:
                        capturer->set_draw_cursor(c->flag);
                        break;
                    case K::FirstInput:
                        break;
                    case K::RefreshScreens:
                        if (auto s = capturer->screens())
                            state.modify([&](CaptureState& cs) { cs.screens = std::move(s).value(); });
                        else report(failures, s.error());
                        break;
                    case K::StopCapture:
                        capturer->stop();
                        capturer->after_stop();
                        state.modify([](CaptureState& s) { s.capturing = false; });
                        break;
                    case K::End:
                        return;
                }
            }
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

}  // namespace zanur::engine
