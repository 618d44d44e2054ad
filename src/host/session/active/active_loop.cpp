#include "host/session/active/active_loop.hpp"

#include "host/session/active/requests.hpp"
#include "host/session/active/side_channel.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation function when the
// frame of a spawned coroutine is inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "host/engine/registry.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/overlay_apply.hpp"
#include "host/session/active/rate_control.hpp"

namespace zanur::host::session::active {

namespace asio = boost::asio;

namespace {

using Clock = std::chrono::steady_clock;
using engine::SessionEndReason;

constexpr std::uint32_t bit(Branch b) { return 1u << static_cast<unsigned>(b); }
std::uint8_t byte(SessionEndReason r) { return static_cast<std::uint8_t>(r); }
constexpr std::uint8_t keep_going = 255;

// Writes the unwritten tail of the write buffer. It holds the session, so the bytes it writes
// live until it completes even if the session ends first.
asio::awaitable<void> write_tail(std::shared_ptr<ActiveSession> s, std::shared_ptr<net::ByteTransport> transport,
                                 WakeHandle wake) {
    const std::span<const std::uint8_t> tail(s->outgoing.unwritten(), s->outgoing.unwritten_size());
    auto r = co_await transport->write_some(tail);
    s->write->done.emplace(std::move(r));
    wake.notify();
}

std::uint64_t engine_ms(const engine::HostContext& shared, Instant now) {
    if (now <= shared.started_at) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - shared.started_at).count());
}

// Branch 0: an order of the engine.
std::uint8_t on_order(ActiveSession& s, engine::EngineToPeer order) {
    namespace tp = engine::to_peer;
    if (auto* stop = std::get_if<tp::Stop>(&order)) {
        s.goodbye = stop->goodbye;
        return stop->reason;
    }
    if (auto* chat = std::get_if<tp::Chat>(&order)) forward_chat(s, chat->message);
    else if (auto* record = std::get_if<tp::RecordState>(&order)) send_record_state(s, record->state);
    else if (auto* roster = std::get_if<tp::Participants>(&order)) send_participants(s, roster->message);
    else if (auto* power = std::get_if<tp::PowerNotice>(&order)) send_power_notice(s, power->state);
    else if (std::holds_alternative<tp::Replaced>(order)) {
        s.goodbye = 255;
        return byte(SessionEndReason::Replaced);
    }
    return keep_going;
}

// Branch 1: the write finished.
std::uint8_t on_written(ActiveSession& s, Result<std::size_t, net::TransportError> r, Instant now) {
    s.write->running = false;
    if (!r || *r == 0) return byte(SessionEndReason::ProtocolOrIo);
    const std::int64_t us = session_us(s, now);
    if (s.outgoing.on_written(*r, us)) {
        // The buffer is empty: a frame waiting for its local acknowledgement gets it now.
        if (s.outgoing.local_ack(us)) active::governor_step(s, us);
    }
    return keep_going;
}

// Branch 2: the controller's next frame.
std::uint8_t on_frame(ActiveSession& s, session::PumpItem item, Instant now) {
    if (std::holds_alternative<session::EndOfStream>(item)) return byte(SessionEndReason::ConnectionLost);
    if (std::holds_alternative<session::ReadFailure>(item)) return byte(SessionEndReason::ProtocolOrIo);
    auto& frame = std::get<vexo::channel::Frame>(item);
    if (frame.type != static_cast<std::uint8_t>(vexo::channel::FrameType::Sealed)) return byte(SessionEndReason::ProtocolOrIo);
    s.timers.inactivity = now + s.shared->config.inactivity_timeout;
    if (s.last_activity) s.last_activity->store(engine_ms(*s.shared, now));
    auto plain = vexo::channel::open(s.keys, frame.payload);
    if (!plain) return byte(SessionEndReason::ProtocolOrIo);
    const auto outcome = dispatch_message(s, *plain);
    vexo::channel::wipe(*plain);
    switch (outcome) {
        case DispatchOutcome::Continue: return keep_going;
        case DispatchOutcome::ProtocolViolation: return byte(SessionEndReason::ProtocolOrIo);
        default: return static_cast<std::uint8_t>(outcome);
    }
}

// Branch 14: the control view changed.
void on_control_change(ActiveSession& s) {
    if (s.local_block != 0 && !has_control(s)) lift_local_block(s);
    // A running file worker re-checks its transfers against the new view.
    if (s.file_worker) s.file_worker->recheck();
}

// Branch 16: the periodic tick asks for whole images now and then, unless video runs.
void on_tick(ActiveSession& s) {
    if (s.video.on) return;
    if (!(s.image.frames_negotiated && s.image.tile_mode) && (!s.transport.relayed || s.image.quic_images_bound))
        s.image.force_full = true;
    active::refresh_all(s);
}

void attach(const WakeHandle& wake, ActiveSession& s) {
    if (s.system_sound) s.system_sound->set_waker(wake);
    if (s.captured) s.captured->set_waker(wake);
    if (s.file_replies) s.file_replies->set_waker(wake);
    if (s.image.job) s.image.job->set_waker(wake);
    if (s.video.outputs_ready) s.video.outputs_ready->set_waker(wake);
    if (s.webrtc.driver_events) s.webrtc.driver_events->set_waker(wake);
    if (s.extras) active::set_waker(*s.extras, wake);
}

void earliest(std::optional<Instant>& best, std::optional<Instant> candidate) {
    if (candidate && (!best || *candidate < *best)) best = candidate;
}

}  // namespace

std::uint32_t disable_mask(const ActiveSession& s, bool write_running, std::optional<Instant> wakeup) {
    std::uint32_t mask = 0;
    if (s.outgoing.unwritten_size() == 0 && !write_running) mask |= bit(Branch::Write);
    if (s.file_requests_in_flight >= FILE_REQUESTS_READ_LIMIT) mask |= bit(Branch::ControllerFrame);
    if (!s.image.job) mask |= bit(Branch::ImageJob);
    if (!s.webrtc.attempt) mask |= bit(Branch::WebRtcDriver);
    if (!s.system_sound) mask |= bit(Branch::SystemSound);
    if (!wakeup) mask |= bit(Branch::Wakeup);
    if (!s.timers.image_start) mask |= bit(Branch::ImageStart);
    return mask;
}

asio::awaitable<std::uint8_t> run_active_loop(std::shared_ptr<ActiveSession> session, session::SessionIo& io) {
    ActiveSession& s = *session;
    const auto executor = co_await asio::this_coro::executor;
    const WakeHandle wake = io.waker.handle();
    // A latest-value channel that closed is not polled again (the engine is stopping, and its
    // order channel closes too).
    bool control_open = s.control.has_value();
    bool access_open = true;
    if (s.control) s.control->set_waker(wake);
    s.access.set_waker(wake);

    for (;;) {
        attach(wake, s);
        Instant now = Clock::now();

        // Push out what the send paths queued. While a write runs the buffer stays as it is.
        if (!s.write->running) {
            if (!s.outgoing.fill_write_buffer(s.keys, session_us(s, now))) co_return byte(SessionEndReason::ProtocolOrIo);
        }
        if (s.queue_overflowed) co_return byte(SessionEndReason::ProtocolOrIo);
        active::start_job(s);
        if (s.image.job) s.image.job->set_waker(wake);

        const auto wakeup = wakeup_instant(s, now, std::nullopt, std::nullopt);
        const std::uint32_t mask = disable_mask(s, s.write->running, wakeup);
        const auto enabled = [mask](Branch b) { return (mask & bit(b)) == 0; };
        if (enabled(Branch::Write) && !s.write->running) {
            s.write->running = true;
            s.write->done.reset();
            asio::co_spawn(executor, write_tail(session, io.transport, wake), asio::detached);
        }

        // Branch 0: the engine's orders.
        if (auto order = io.commands.try_recv()) {
            const auto r = on_order(s, std::move(order).value());
            if (r != keep_going) co_return r;
            continue;
        } else if (order.error() == RecvError::closed) {
            co_return byte(SessionEndReason::EngineStopped);
        }
        // Branch 1: the write.
        if (enabled(Branch::Write) && s.write->done) {
            auto done = std::move(*s.write->done);
            s.write->done.reset();
            const auto r = on_written(s, std::move(done), Clock::now());
            if (r != keep_going) co_return r;
            continue;
        }
        // Branch 2: the controller's next frame.
        if (enabled(Branch::ControllerFrame)) {
            if (auto item = io.pump.try_take()) {
                const auto r = on_frame(s, std::move(*item), Clock::now());
                if (r != keep_going) co_return r;
                continue;
            }
        }
        // Branch 3: the image job (its result belongs to the image path).
        if (enabled(Branch::ImageJob)) {
            auto r = s.image.job->try_recv();
            if (r || r.error() == RecvError::closed) {
                // A job that ended without a result counts as failed.
                active::on_job_done(s, r ? std::move(*r) : nullptr);
                continue;
            }
        }
        // Branch 4: the video pipeline's outputs (no video pipeline on this host yet).
        if (s.video.outputs_ready) {
            auto r = s.video.outputs_ready->try_recv();
            if (!r && r.error() == RecvError::closed) s.video.outputs_ready.reset();
            if (r || !s.video.outputs_ready) continue;
        }
        // Branch 5: the WebRTC driver (no data-channel transport on this host).
        if (enabled(Branch::WebRtcDriver) && s.webrtc.driver_events) {
            auto r = s.webrtc.driver_events->try_recv();
            if (!r && r.error() == RecvError::closed) s.webrtc.driver_events.reset();
            if (r || !s.webrtc.driver_events) continue;
        }
        // Branch 6: the side channels.
        if (s.extras) {
            if (auto e = active::poll_event(*s.extras, now)) {
                active::handle_extra_event(s, std::move(*e));
                continue;
            }
        }

        // Branch 7: system sound.
        if (enabled(Branch::SystemSound)) {
            auto r = s.system_sound->try_recv();
            if (r) {
                send_system_sound(s, *r);
                continue;
            }
            if (r.error() == RecvError::closed) {
                s.system_sound.reset();  // sound stops for the rest of the session
                continue;
            }
        }
        // Branch 8: captured frames, for the image path; a lag skips the missed frames.
        if (s.captured) {
            auto r = s.captured->try_recv();
            if (r) {
                active::on_captured_frame(s, std::move(*r));
                continue;
            }
            if (r.error() == RecvError::lagged) continue;
            if (r.error() == RecvError::closed) {
                s.captured.reset();
                continue;
            }
        }
        // Branch 9: file-worker replies.
        if (s.file_replies) {
            auto r = s.file_replies->try_recv();
            if (r) {
                if (r->answers_request && s.file_requests_in_flight > 0) --s.file_requests_in_flight;
                const auto end = handle_file_replies(s, std::move(r).value());
                if (end != keep_going) co_return end;
                continue;
            }
            if (r.error() == RecvError::closed) {
                s.file_replies.reset();
                continue;
            }
        }
        now = Clock::now();
        // Branch 10: inactivity.
        if (now >= s.timers.inactivity) {
            if (s.file_requests_in_flight > 0) {
                s.timers.inactivity = now + s.shared->config.inactivity_timeout;
                continue;
            }
            s.goodbye = 3;
            co_return byte(SessionEndReason::Inactivity);
        }
        // Branch 11: the 10 ms arrival tick.
        if (now >= s.arrival.next_deadline) {
            engine::registry::record_arrival(s.arrival, static_cast<std::uint64_t>(session_us(s, now)), now);
            continue;
        }
        // Branch 12: the earliest of the twelve deadlines.
        if (enabled(Branch::Wakeup) && now >= *wakeup) {
            on_timers(s);
            continue;
        }
        // Branch 13: images may start.
        if (enabled(Branch::ImageStart) && now >= *s.timers.image_start) {
            s.image.stream_on = true;
            s.timers.image_start.reset();
            continue;
        }
        // Branch 14: the control view.
        if (control_open) {
            auto r = s.control->try_changed();
            if (r) {
                on_control_change(s);
                continue;
            }
            if (r.error() == RecvError::closed) control_open = false;
        }
        // Branch 15: the access view. A running file worker re-checks its transfers, and the
        // image path refreshes every display.
        if (access_open) {
            auto r = s.access.try_changed();
            if (r) {
                if (s.file_worker) s.file_worker->recheck();
                active::refresh_all(s);
                continue;
            }
            if (r.error() == RecvError::closed) access_open = false;
        }
        // Branch 16: the tick.
        if (s.tick && s.tick->take(now)) {
            on_tick(s);
            continue;
        }

        // Nothing ready: sleep until a source wakes the loop or the earliest deadline.
        std::optional<Instant> until = s.timers.inactivity;
        earliest(until, s.arrival.next_deadline);
        if (enabled(Branch::Wakeup)) earliest(until, wakeup);
        earliest(until, s.timers.image_start);
        if (s.extras) earliest(until, active::timer_deadline(*s.extras));
        if (s.tick) earliest(until, s.tick->deadline());
        co_await io.waker.wait_until(*until);
    }
}

}  // namespace zanur::host::session::active
