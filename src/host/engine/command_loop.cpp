#include "host/engine/command_loop.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation function when the
// frame of a spawned coroutine is inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <array>
#include <exception>

#include <boost/asio/this_coro.hpp>

#include "common/fast_random.hpp"
#include "common/interval.hpp"
#include "common/log.hpp"
#include "common/waker.hpp"
#include "host/engine/access_effects.hpp"
#include "host/engine/chat_relay.hpp"
#include "host/engine/recording_consent.hpp"
#include "host/engine/roster.hpp"

namespace zanur::host::engine {

namespace asio = boost::asio;

namespace {

constexpr std::size_t source_count = 5;
enum Source : std::size_t { inbox_source, command_source, record_source, failure_source, tick_source };

enum class Turn { idle, handled, stop };

std::string fault_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "erreur inconnue";
    }
}

}  // namespace

LoopHandlers default_handlers() {
    LoopHandlers h;
    h.connection = accept_connection;
    h.command = handle_command;
    h.peer_record = handle_peer_record;
    h.capture_failure = capture::on_capture_failure;
    h.tick = on_tick;
    return h;
}


void on_tick(EngineState& state, std::uint32_t tick_count) {
    apply_access_effects(state, access::handle_event(*state.access, access::Tick{}), 4);
    apply_chat_event(state, chat::Tick{});
    if (state.publishers.activity_pause && !participants::deadline_pending(state.participants)) {
        state.publishers.activity_pause = false;
        state.publishers.modify_control_view([](ControlView& v) { v.pause_end.reset(); });
        notify_local_activity(state, false);
    }
    // Without a display-mode guard no changed mode can be outstanding.
    state.display_flags.mode_changed->exchange(false);
    publish_resumable(state);
    if (tick_count % 2 == 0) refresh_permission_state(state, false);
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
    // A closed record or failure channel means nothing to the engine; it is left out of the
    // polls from then on rather than reported ready on every turn.
    std::array<bool, source_count> closed{};
    std::optional<std::string> fault;

    // One poll of one source: an item handled, nothing there, or the loop must stop.
    auto poll = [&](std::size_t source) -> Turn {
        switch (source) {
            case inbox_source: {
                auto c = parts.inbox.try_recv();
                if (c) {
                    handlers.connection(state, std::move(c).value());
                    return Turn::handled;
                }
                return c.error() == RecvError::closed ? Turn::stop : Turn::idle;
            }
            case command_source: {
                auto c = parts.commands.try_recv();
                if (!c) return c.error() == RecvError::closed ? Turn::stop : Turn::idle;
                if (std::holds_alternative<command::Shutdown>(*c)) return Turn::stop;
                handlers.command(state, std::move(c).value());
                check_consent_owner(state);
                return Turn::handled;
            }
            case record_source: {
                auto r = parts.peer_records.try_recv();
                if (r) {
                    handlers.peer_record(state, std::move(r).value());
                    check_consent_owner(state);
                    return Turn::handled;
                }
                if (r.error() != RecvError::closed) return Turn::idle;
                closed[record_source] = true;
                return Turn::handled;
            }
            case failure_source: {
                auto f = parts.capture_failures.try_recv();
                if (f) {
                    handlers.capture_failure(state, std::move(f).value());
                    return Turn::handled;
                }
                if (f.error() != RecvError::closed) return Turn::idle;
                closed[failure_source] = true;
                return Turn::handled;
            }
            default:
                if (!tick.take(Waker::clock::now())) return Turn::idle;
                ++tick_count;  // wraps
                handlers.tick(state, tick_count);
                return Turn::handled;
        }
    };

    bool stop = false;
    while (!stop) {
        const auto start = thread_fast_random().below(source_count).value_or(0);
        Turn turn = Turn::idle;
        try {
            for (std::size_t k = 0; k < source_count && turn == Turn::idle; ++k) {
                const std::size_t source = (start + k) % source_count;
                if (!closed[source]) turn = poll(source);
            }
        } catch (...) {
            fault = fault_text(std::current_exception());
            break;
        }
        if (turn == Turn::stop) break;
        if (turn == Turn::idle) co_await waker.wait_until(tick.deadline());
    }

    if (fault) {
        log::line("moteur : un traitement a échoué (" + *fault + "), arrêt du moteur");
        parts.report->record_fault(*fault);
    }
    // The shutdown runs whatever stopped the loop: keys are released, workers stopped and the
    // sessions told, also after a failed handler.
    shutdown(state);
    co_return;
}

}  // namespace zanur::host::engine

namespace zanur::host::engine {

boost::asio::awaitable<void> run_default_command_loop(CommandLoopParts parts) {
    co_await run_command_loop(std::move(parts), default_handlers());
}

}  // namespace zanur::host::engine
