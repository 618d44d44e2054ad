#include "host/engine/command_loop.hpp"

#include "host/engine/display_workers.hpp"

#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include "common/fast_random.hpp"
#include "common/interval.hpp"
#include "common/log.hpp"
#include "common/memory_release.hpp"
#include "common/select.hpp"
#include "common/waker.hpp"
#include "host/engine/access_effects.hpp"
#include "host/engine/chat_relay.hpp"
#include "host/engine/recording_consent.hpp"
#include "host/engine/roster.hpp"

namespace zanur::host::engine {

namespace asio = boost::asio;

namespace {

std::string fault_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return std::string(log::in_language("erreur inconnue", "unknown error"));
    }
}

}  // namespace

LoopHandlers default_handlers() {
    LoopHandlers h;
    h.connection = accept_connection;
    h.command = handle_command;
    h.peer_record = handle_peer_record;
    h.capture_failure = on_capture_failure;
    h.tick = on_tick;
    return h;
}


void on_tick(EngineState& state, std::uint32_t tick_count, Instant now) {
    apply_access_effects(state, access::handle_event(*state.access, access::Tick{}), core::SessionEndReason::ProtocolOrIo);
    apply_chat_event(state, chat::Tick{});
    if (state.publishers.activity_pause && !participants::deadline_pending(state.participants)) {
        state.publishers.activity_pause = false;
        state.publishers.modify_control_view([](context::ControlView& v) { v.pause_end.reset(); });
        notify_local_activity(state, false);
    }
    revert_local_display_mode_if_due(state);
    publish_resumable(state, now);
    if (tick_count % 2 == 0) refresh_permission_state(state, false);
    if (net::churn_over(*state.context->tables.admissions, state.waiting_for_place.empty(), now)) release_free_memory();
}

asio::awaitable<void> run_command_loop(CommandLoopParts parts, LoopHandlers handlers) {
    Waker waker(co_await asio::this_coro::executor);
    parts.inbox.set_waker(waker.handle());
    parts.commands.set_waker(waker.handle());
    parts.peer_records.set_waker(waker.handle());
    parts.capture_failures.set_waker(waker.handle());

    EngineState& state = parts.state;
    Interval tick(Waker::clock::now(), std::chrono::seconds(1));
    std::uint32_t tick_count = 0;
    std::optional<std::string> fault;
    Instant now = Waker::clock::now();  // the turn's, read once and given to the handlers

    // The sources, polled from a random start so that none has priority. A closed inbox or
    // command channel stops the engine; a closed record or failure channel means nothing to
    // it and is left out of the polls from then on.
    struct Stop {};
    const auto stop = []() -> std::optional<Stop> { return Stop{}; };
    Select<Stop> sources;
    sources.channel(parts.inbox, [&](net::IncomingConnection c) { handlers.connection(state, std::move(c), now); }, stop);
    sources.channel(
        parts.commands,
        [&](core::EngineCommand c) -> std::optional<Stop> {
            if (std::holds_alternative<core::command::Shutdown>(c)) return Stop{};
            handlers.command(state, std::move(c), now);
            check_consent_owner(state);
            return std::nullopt;
        },
        stop);
    sources.channel(parts.peer_records, [&](core::PeerToEngine r) {
        handlers.peer_record(state, std::move(r), now);
        check_consent_owner(state);
    });
    sources.channel(parts.capture_failures,
                    [&](platform::PlatformError f) { handlers.capture_failure(state, std::move(f)); });
    sources.every(tick, [&](Instant) {
        ++tick_count;  // wraps
        handlers.tick(state, tick_count, now);
    });
    // Connections waiting for a session place look for one as places free.
    sources.timer([&](Instant) { return next_place_check(state); }, [&](Instant) { admit_waiting(state, now); });

    for (;;) {
        now = Waker::clock::now();
        Select<Stop>::Turn turn;
        try {
            turn = sources.poll_fair(now, thread_fast_random());
        } catch (...) {
            fault = fault_text(std::current_exception());
            break;
        }
        if (turn.end) break;
        if (!turn.handled) co_await waker.wait_until(sources.wait_deadline(now));
    }

    if (fault) {
        log::line(std::string(log::in_language("moteur : un traitement a échoué (", "engine: a handler failed (")) + *fault +
                  std::string(log::in_language("), arrêt du moteur", "), engine stopped")));
        parts.report->record_fault(*fault);
    }
    // The shutdown runs whatever stopped the loop: keys are released, workers stopped and the
    // sessions told, also after a failed handler.
    shutdown(state, now);
    co_return;
}

}  // namespace zanur::host::engine

namespace zanur::host::engine {

boost::asio::awaitable<void> run_default_command_loop(CommandLoopParts parts) {
    co_await run_command_loop(std::move(parts), default_handlers());
}

}  // namespace zanur::host::engine
