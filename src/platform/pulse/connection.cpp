#include "platform/pulse/connection.hpp"

namespace zanur::pulse {

std::string code_text(int code) {
    const char* message = pa_strerror(code);
    return audio::system_error_text(message ? message : "", static_cast<std::uint32_t>(code));
}

Result<std::unique_ptr<Connection>, audio::AudioFailure> Connection::open(const std::string& step) {
    std::unique_ptr<Connection> c(new Connection());
    c->loop_ = pa_mainloop_new();
    if (!c->loop_) return err(audio::AudioFailure{step, code_text(PA_ERR_INTERNAL)});
    c->context_ = pa_context_new(pa_mainloop_get_api(c->loop_), "zanur-support");
    if (!c->context_) return err(audio::AudioFailure{step, code_text(PA_ERR_INTERNAL)});
    // A host never starts a sound server of its own.
    if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return err(audio::AudioFailure{step, c->error_text()});
    const bool settled = c->run_until(
        [&] {
            const auto s = pa_context_get_state(c->context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        OPEN_LIMIT);
    if (!settled) return err(audio::AudioFailure{step, code_text(PA_ERR_TIMEOUT)});
    if (pa_context_get_state(c->context_) != PA_CONTEXT_READY) return err(audio::AudioFailure{step, c->error_text()});
    bool answered = false;
    struct Ask {
        Connection* c;
        bool* answered;
    } ask{c.get(), &answered};
    pa_operation* op = pa_context_get_server_info(
        c->context_,
        [](pa_context*, const pa_server_info* info, void* p) {
            auto* a = static_cast<Ask*>(p);
            if (info && info->default_sink_name) a->c->default_sink_ = info->default_sink_name;
            *a->answered = true;
        },
        &ask);
    if (!op || !c->finish(op) || !answered) return err(audio::AudioFailure{step, c->error_text()});
    if (c->default_sink_.empty()) return err(audio::AudioFailure{step, code_text(PA_ERR_NOENTITY)});
    return c;
}

Connection::~Connection() {
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_mainloop_free(loop_);
}

bool Connection::healthy() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

void Connection::pump() {
    while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

void Connection::wait(std::chrono::milliseconds limit) {
    if (pa_mainloop_prepare(loop_, static_cast<int>(limit.count() * 1000)) < 0) return;
    if (pa_mainloop_poll(loop_) < 0) return;
    pa_mainloop_dispatch(loop_);
    pump();
}

bool Connection::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pump();
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait(left);
    }
    return true;
}

bool Connection::finish(pa_operation* op, std::chrono::milliseconds limit) {
    const bool done = run_until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    const bool ok = done && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ok;
}

std::string Connection::error_text() const { return code_text(pa_context_errno(context_)); }

}  // namespace zanur::pulse
