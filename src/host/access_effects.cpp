#include "host/access_effects.hpp"

#include "logic/password.hpp"

namespace zanur::engine {

namespace {

void start_verifier(EngineState& state, const std::string& password) {
    VerifierJob job;
    job.password = WipedText(password);
    job.iterations = state.context->config.pbkdf2_iterations;
    job.generation = state.verifier_generation++;
    job.latest = state.verifier_latest;
    job.publisher = state.verifier_publisher;
    job.context = state.context;
    compute_verifier(state.context->blocking, std::move(job));
}

}  // namespace

void apply_access_effects(EngineState& state, access::Effects effects, std::uint8_t /*end_code*/) {
    for (auto& e : effects) {
        if (auto* p = std::get_if<access::PasswordChanged>(&e)) {
            emit_event(state.context->events, event::PasswordChanged{WipedText(p->password)});
            start_verifier(state, p->password);
            wipe_capacity(p->password);
        } else if (auto* f = std::get_if<access::PasswordFailed>(&e)) {
            state.context->accepting_sessions = false;
            emit_event(state.context->events,
                       event::Notice{notice_password, std::string(password::display_text(f->error))});
        }
    }
}

void run_verifier_job(VerifierJob job) {
    Result<vexo::PasswordVerifier, vexo::VexoError> derived = err(vexo::VexoError::random_unavailable());
    bool ran = false;
    try {
        derived = derive_verifier(job.password.str(), job.iterations);
        ran = true;
    } catch (...) {
    }
    job.password = WipedText();
    if (!ran || !derived) {
        job.context->accepting_sessions = false;
        emit_event(job.context->events, event::Notice{notice_password, "calcul du vérificateur impossible"});
        return;
    }
    // Only the newest password's verifier may stay published, whatever order the
    // derivations finish in.
    std::uint64_t previous = job.latest->load();
    while (previous < job.generation && !job.latest->compare_exchange_weak(previous, job.generation)) {
    }
    if (previous < job.generation)
        job.publisher->send(std::make_shared<const vexo::PasswordVerifier>(std::move(derived).value()));
    else
        derived->key.clear();
}

void compute_verifier(const BlockingSpawner& spawn, VerifierJob job) {
    auto shared = std::make_shared<VerifierJob>(std::move(job));
    spawn([shared] { run_verifier_job(std::move(*shared)); });
}

void publish_resumable(EngineState& state) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<RegistryId> ids;
    std::vector<ResumeSummary> rows;
    {
        std::lock_guard g(state.context->session_state_mutex);
        ids = state.context->registry.snapshot_ids(now);
        if (state.last_resumable && *state.last_resumable == ids) return;
        rows = state.context->registry.snapshot_sorted(now);
    }
    state.last_resumable = std::move(ids);
    emit_event(state.context->events, event::ResumableSessions{std::move(rows)});
}

}  // namespace zanur::engine
