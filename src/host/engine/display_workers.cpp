#include "host/engine/display_workers.hpp"

namespace zanur::host::engine {

void tell_display_workers_ended(EngineState& state, core::ConnectionId connection) {
    auto& w = state.context->services.workers;
    // A worker that has ended drops the message.
    if (w.display_mode) (void)w.display_mode->send(workers::SessionEnded{connection});
    if (w.virtual_display) (void)w.virtual_display->send(workers::SessionEnded{connection});
    if (w.privacy) (void)w.privacy->send(workers::SessionEnded{connection});
}

void hold_capture_for_screen(EngineState& state, core::ConnectionId connection) {
    auto& worker = state.context->services.workers.virtual_display;
    if (!worker) return;
    state.capture_demand.hold = connection;
    auto records = state.context->links.peer_records;
    workers::EnsureScreen ensure{connection, [records, connection](bool) mutable {
                                     (void)core::post_to_engine(records, core::peer_record::CaptureHoldReleased{connection});
                                 }};
    if (auto sent = worker->send(std::move(ensure)); !sent) state.capture_demand.hold.reset();
}

void end_privacy_locally(EngineState& state) {
    if (auto& w = state.context->services.workers.privacy) (void)w->send(workers::LocalPrivacyStop{});
}

namespace {

// A changed mode is outstanding while the guard remembers the one from before its first change.
void publish_local_mode(EngineState& state) {
    const bool outstanding = state.display_mode_guard && state.display_mode_guard->original.has_value();
    state.display_flags.mode_changed->exchange(outstanding);
}

void display_notice(EngineState& state, std::string text) {
    core::emit_event(state.context->links.events, core::event::Notice{core::event::NoticeKind::Display, std::move(text)});
}

}  // namespace

void set_local_display_mode(EngineState& state, std::uint32_t width, std::uint32_t height, std::uint32_t refresh) {
    if (state.display_flags.controller_changed->load()) {
        display_notice(state, "résolution déjà changée par le contrôleur");
        return;
    }
    if (!state.display_mode_guard) {
        display_notice(state, "aucun contrôle d'affichage");
        return;
    }
    const display_mode::ModeSetting wanted{width, height, refresh};
    const auto result = display_mode::apply_mode(*state.display_mode_guard, wanted);
    if (result == display_mode::apply_failed || result == display_mode::apply_busy)
        display_notice(state, "mode refusé : " + display_mode::fmt_mode(wanted));
    publish_local_mode(state);
}

void keep_local_display_mode(EngineState& state) {
    if (state.display_mode_guard) display_mode::keep_current(*state.display_mode_guard);
}

void revert_local_display_mode_if_due(EngineState& state) {
    if (state.display_mode_guard && display_mode::revert_if_due(*state.display_mode_guard) == display_mode::revert_done)
        display_notice(state, "retour automatique au mode précédent");
    publish_local_mode(state);
}

void restore_local_display_mode(EngineState& state) {
    if (state.display_mode_guard) (void)display_mode::restore_original(*state.display_mode_guard);
    publish_local_mode(state);
}

}  // namespace zanur::host::engine
