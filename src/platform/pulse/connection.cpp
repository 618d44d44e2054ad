#include "platform/pulse/connection.hpp"

#include "platform/pulse/library.hpp"

namespace zanur::pulse {

std::string code_text(int code) {
    const Library* pulse = open_library();
    const char* message = pulse ? pulse->pa_strerror(code) : nullptr;
    return audio::system_error_text(message ? message : "", static_cast<std::uint32_t>(code));
}

Result<std::unique_ptr<Connection>, audio::AudioFailure> Connection::open(const std::string& step) {
    if (!open_library()) return err(audio::AudioFailure{step, "PulseAudio absent"});
    std::unique_ptr<Connection> c(new Connection());
    c->loop_ = library().pa_mainloop_new();
    if (!c->loop_) return err(audio::AudioFailure{step, code_text(PA_ERR_INTERNAL)});
    c->context_ = library().pa_context_new(library().pa_mainloop_get_api(c->loop_), "zanur-support");
    if (!c->context_) return err(audio::AudioFailure{step, code_text(PA_ERR_INTERNAL)});
    // A host never starts a sound server of its own.
    if (library().pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return err(audio::AudioFailure{step, c->error_text()});
    const bool settled = c->run_until(
        [&] {
            const auto s = library().pa_context_get_state(c->context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        OPEN_LIMIT);
    if (!settled) return err(audio::AudioFailure{step, code_text(PA_ERR_TIMEOUT)});
    if (library().pa_context_get_state(c->context_) != PA_CONTEXT_READY) return err(audio::AudioFailure{step, c->error_text()});
    bool answered = false;
    struct Ask {
        Connection* c;
        bool* answered;
    } ask{c.get(), &answered};
    pa_operation* op = library().pa_context_get_server_info(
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
        library().pa_context_disconnect(context_);
        library().pa_context_unref(context_);
    }
    if (loop_) library().pa_mainloop_free(loop_);
}

bool Connection::healthy() const { return library().pa_context_get_state(context_) == PA_CONTEXT_READY; }

void Connection::pump() {
    while (library().pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
    }
}

void Connection::wait(std::chrono::milliseconds limit) {
    if (library().pa_mainloop_prepare(loop_, static_cast<int>(limit.count() * 1000)) < 0) return;
    if (library().pa_mainloop_poll(loop_) < 0) return;
    library().pa_mainloop_dispatch(loop_);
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
    const bool done = run_until([&] { return library().pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, limit);
    const bool ok = done && library().pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!done) library().pa_operation_cancel(op);
    library().pa_operation_unref(op);
    return ok;
}

std::string Connection::error_text() const { return code_text(library().pa_context_errno(context_)); }

}  // namespace zanur::pulse
