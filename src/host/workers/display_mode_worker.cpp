#include "host/workers/display_mode_worker.hpp"


#include "host/workers/mode_choice.hpp"

namespace zanur::host::workers {

namespace {

namespace dm = vexo::messages::display_msg;

dm::DisplayResult mode_set(std::uint32_t screen, std::uint32_t width, std::uint32_t height) {
    dm::DisplayResult r;
    r.ok = true;
    r.screen = screen;
    r.width = width;
    r.height = height;
    return r;
}

}  // namespace

DisplayModeState::DisplayModeState(std::unique_ptr<zanur::display::DisplayModeControl> control, DisplayModeFlags flags)
    : control_(std::move(control)), flags_(std::move(flags)) {}

bool DisplayModeState::accept(DisplayModeMessage message) {
    if (auto* r = std::get_if<DisplayWorkerRequest>(&message)) {
        const auto session = r->connection;
        // A newer change of the same session replaces the one still waiting, unanswered.
        const bool waiting = pending_.contains(session);
        pending_.insert_or_assign(session, std::move(*r));
        if (!waiting) jobs_.push_back({JobKind::Serve, session});
        return true;
    }
    if (auto* e = std::get_if<SessionEnded>(&message)) {
        jobs_.push_back({JobKind::Ended, e->connection});
        return true;
    }
    return false;
}

void DisplayModeState::restore() {
    changed_by_.reset();
    changed_screens_.clear();
    if (flags_.controller_mode_changed) flags_.controller_mode_changed->store(false);
    control_->restore();
}

void DisplayModeState::serve(DisplayWorkerRequest& r) {
    const auto s = r.connection;
    if (std::holds_alternative<dm::display::Restore>(r.request)) {
        if (changed_by_ == s) restore();
        dm::DisplayResult done;
        done.ok = true;
        done.restored = true;
        (void)r.reply.try_send(done);
        return;
    }
    const auto* set = std::get_if<dm::display::Set>(&r.request);
    if (!set) return;
    const bool local = flags_.local_mode_active && flags_.local_mode_active->load();
    if ((changed_by_ && *changed_by_ != s) || local) {
        (void)r.reply.try_send(dm::display_error("busy"));
        return;
    }
    if (std::any_of(changed_screens_.begin(), changed_screens_.end(), [&](std::uint32_t x) { return x != set->screen; }))
        restore();
    const auto modes = control_->modes(set->screen);
    const auto chosen = choose_mode(modes, set->width, set->height, set->match);
    dm::DisplayResult answer;
    if (!chosen) {
        answer = dm::display_error("failed");
    } else if (chosen->current) {
        answer = mode_set(set->screen, chosen->width, chosen->height);
    } else if (auto applied = control_->set_mode(set->screen, chosen->width, chosen->height); !applied) {
        answer = dm::display_error("denied");
    } else {
        changed_by_ = s;
        changed_screens_.insert(set->screen);
        if (flags_.controller_mode_changed) flags_.controller_mode_changed->store(true);
        answer = mode_set(set->screen, applied->width, applied->height);
    }
    // A session gone before its answer does not keep the screen changed.
    if (!r.reply.try_send(std::move(answer)) && changed_by_ == s) restore();
}

bool DisplayModeState::run_next_job() {
    if (jobs_.empty()) return false;
    const Job job = jobs_.front();
    jobs_.pop_front();
    if (job.kind == JobKind::Ended) {
        if (changed_by_ == job.session) restore();
        return true;
    }
    auto it = pending_.find(job.session);
    if (it == pending_.end()) return true;
    DisplayWorkerRequest request = std::move(it->second);
    pending_.erase(it);
    if (request.reply.is_closed()) return true;
    serve(request);
    return true;
}

void DisplayModeState::finish() {
    if (changed_by_) restore();
    pending_.clear();
}

// GCC 12 takes the moved-from request inside the channel's optional for uninitialised when it
// inlines try_recv here (a false -Wmaybe-uninitialized); every member has an initialiser.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void run_display_mode_worker(DisplayModeState& state, blocking_channel<DisplayModeMessage>::Receiver requests) {
    bool closed = false;
    for (;;) {
        if (!state.has_jobs() && !closed) {
            auto first = requests.recv();
            if (!first) closed = true;
            else if (!state.accept(std::move(*first))) break;
        }
        bool stop = false;
        while (!closed) {
            auto more = requests.try_recv();
            if (!more) {
                closed = more.error() == RecvError::closed;
                break;
            }
            if (!state.accept(std::move(more).value())) {
                stop = true;
                break;
            }
        }
        if (stop) break;
        if (!state.run_next_job() && closed) break;
    }
    state.finish();
}
#pragma GCC diagnostic pop

std::optional<DisplayModeWorker> start_display_mode_worker(std::unique_ptr<zanur::display::DisplayModeControl> control,
                                                           DisplayModeFlags flags) {
    if (!control || control->modes(0).empty()) return std::nullopt;
    auto [tx, rx] = blocking_channel<DisplayModeMessage>::channel();
    auto state = std::make_unique<DisplayModeState>(std::move(control), std::move(flags));
    DisplayModeWorker worker(std::move(tx));
    if (!worker.start("zanur-display", std::move(state), std::move(rx), run_display_mode_worker)) return std::nullopt;
    return worker;
}

}  // namespace zanur::host::workers
