#include "host/session/active/active_loop.hpp"
#include "host/session/active/quic_images.hpp"

#include "host/session/active/requests.hpp"
#include "host/session/active/side_channel.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "common/select.hpp"
#include "common/steady_time.hpp"
#include "host/core/engine_clock.hpp"
#include "host/context/registry.hpp"
#include "host/session/active/dispatch.hpp"
#include "host/session/active/image_path.hpp"
#include "host/session/active/overlay_apply.hpp"
#include "host/session/active/rate_control.hpp"
#include "host/session/active/video_path.hpp"
#include "host/session/active/webrtc_side.hpp"
#include "host/video/hub.hpp"

namespace zanur::host::session::active {

namespace asio = boost::asio;

namespace {

using core::SessionEndReason;
// Why the session ends, or nothing to go on.
using EndOrGoOn = std::optional<SessionEndReason>;

// Writes the unwritten tail of the write buffer. It holds the session, so the bytes it writes
// live until it completes even if the session ends first.
asio::awaitable<void> write_tail(std::shared_ptr<ActiveSession> s, std::shared_ptr<net::ByteTransport> transport,
                                 WakeHandle wake) {
    const std::span<const std::uint8_t> tail(s->outgoing.unwritten(), s->outgoing.unwritten_size());
    auto r = co_await transport->write_some(tail);
    s->write->done.emplace(std::move(r));
    wake.notify();
}

EndOrGoOn on_order(ActiveSession& s, core::EngineToPeer order) {
    namespace tp = core::to_peer;
    if (auto* stop = std::get_if<tp::Stop>(&order)) {
        s.goodbye = stop->goodbye;
        return stop->reason;
    }
    if (auto* chat = std::get_if<tp::Chat>(&order)) forward_chat(s, chat->message);
    else if (auto* record = std::get_if<tp::RecordState>(&order)) send_record_state(s, record->state);
    else if (auto* roster = std::get_if<tp::Participants>(&order)) take_participants(s, roster->message);
    else if (auto* power = std::get_if<tp::PowerNotice>(&order)) send_power_notice(s, power->kind);
    else if (std::holds_alternative<tp::Replaced>(order)) {
        s.goodbye.reset();
        return SessionEndReason::Replaced;
    }
    return std::nullopt;
}

// The write that ran beside the loop, once it finished.
std::optional<Result<std::size_t, net::TransportError>> take_written(ActiveSession& s) {
    if (!s.write->done) return std::nullopt;
    auto done = std::move(s.write->done);
    s.write->done.reset();
    return done;
}

EndOrGoOn on_written(ActiveSession& s, Result<std::size_t, net::TransportError> r, Instant now) {
    s.write->running = false;
    if (!r || *r == 0) return SessionEndReason::ProtocolOrIo;
    const std::int64_t us = session_us(s, now);
    if (s.outgoing.on_written(*r, us)) {
        // The buffer is empty: a frame waiting for its local acknowledgement gets it now.
        if (s.outgoing.local_ack(us)) active::governor_step(s, us);
    }
    return std::nullopt;
}

EndOrGoOn on_frame(ActiveSession& s, session::PumpItem item, Instant now) {
    if (std::holds_alternative<session::EndOfStream>(item)) return SessionEndReason::ConnectionLost;
    if (std::holds_alternative<session::ReadFailure>(item)) return SessionEndReason::ProtocolOrIo;
    auto& frame = std::get<vexo::channel::Frame>(item);
    if (frame.type != static_cast<std::uint8_t>(vexo::channel::FrameType::Sealed)) return SessionEndReason::ProtocolOrIo;
    s.timers.inactivity = now + s.shared->settings.config.inactivity_timeout;
    if (s.last_activity) s.last_activity->store(core::engine_ms(s.shared->settings.started_at, now));
    auto plain = vexo::channel::open(s.keys, frame.payload);
    if (!plain) return SessionEndReason::ProtocolOrIo;
    const auto outcome = dispatch_message(s, *plain, now);
    vexo::channel::wipe(*plain);
    return end_reason(outcome);
}

// The image job's result belongs to the image path; a job that ended without one failed.
Select<SessionEndReason>::Step on_image_job(ActiveSession& s, Instant now) {
    using Step = Select<SessionEndReason>::Step;
    if (!s.image.job) return Step::idle();
    auto r = s.image.job->try_recv();
    if (!r && r.error() != RecvError::closed) return Step::idle();
    active::on_job_done(s, r ? std::move(*r) : nullptr, now);
    return Step::handled();
}

EndOrGoOn on_file_replies(ActiveSession& s, FileReplyBatch batch) {
    if (batch.answers_request && s.files.requests_in_flight > 0) --s.files.requests_in_flight;
    return handle_file_replies(s, std::move(batch));
}

// A silent controller ends the session, unless the file worker still owes it answers.
EndOrGoOn on_inactivity(ActiveSession& s, Instant now) {
    if (s.files.requests_in_flight > 0) {
        s.timers.inactivity = now + s.shared->settings.config.inactivity_timeout;
        return std::nullopt;
    }
    s.goodbye = core::GoodbyeCode::Inactivity;
    return SessionEndReason::Inactivity;
}

void on_control_change(ActiveSession& s) {
    if (s.local_block != 0 && !has_control(s)) lift_local_block(s);
    // A running file worker re-checks its transfers against the new view.
    if (s.files.worker) s.files.worker->recheck();
}

// A change of the access view (the end of a pause among others): a running file worker
// re-checks its transfers, and the image path sends every display again.
void on_access_change(ActiveSession& s, Instant now) {
    if (s.files.worker) s.files.worker->recheck();
    recheck_exec_permission(s);
    active::refresh_all(s, now);
}

// The periodic tick asks for whole images now and then: not of a tile stream (it refines its
// own tiles), and never over a relay.
void on_tick(ActiveSession& s, Instant now) {
    if (s.video.active) return;  // the encoders refresh on their own
    if (!(s.image.frames_negotiated && s.image.tile_mode) && !s.transport.relayed) s.image.force_full = true;
    active::refresh_all(s, now);
}

void attach(const WakeHandle& wake, ActiveSession& s) {
    if (s.sound.chunks) s.sound.chunks->set_waker(wake);
    if (s.image.captured) s.image.captured->set_waker(wake);
    if (s.files.replies) s.files.replies->set_waker(wake);
    if (s.image.job) s.image.job->set_waker(wake);
    if (s.clipboard_read) s.clipboard_read->set_waker(wake);
    if (s.extras) active::set_waker(*s.extras, wake);
    if (s.video.subscription) s.video.subscription->subscriber()->set_waker(wake);
    set_webrtc_waker(s, wake);
}

}  // namespace

asio::awaitable<SessionEndReason> run_active_loop(std::shared_ptr<ActiveSession> session, session::SessionIo& io) {
    ActiveSession& s = *session;
    const auto executor = co_await asio::this_coro::executor;
    const WakeHandle wake = io.waker.handle();
    if (s.control) s.control->set_waker(wake);
    s.access.set_waker(wake);
    const SteadyTime& time = *s.time;
    Instant now = time.now();

    // The sources in poll order. The engine's orders come first, so that a stop wins over
    // anything else ready in the same turn.
    Select<SessionEndReason> sources;
    sources.channel(io.commands, [&](core::EngineToPeer order) { return on_order(s, std::move(order)); },
                    []() -> EndOrGoOn { return SessionEndReason::EngineStopped; });
    sources.item([&] { return take_written(s); },
                 [&](Result<std::size_t, net::TransportError> r) { return on_written(s, std::move(r), now); });
    // The controller waits while the file worker is that far behind.
    sources.item([&] { return io.pump.try_take(); }, [&](session::PumpItem item) { return on_frame(s, std::move(item), now); })
        .when([&] { return s.files.requests_in_flight < FILE_REQUESTS_READ_LIMIT; });
    sources.source([&](Instant at) { return on_image_job(s, at); });
    sources.source([&](Instant) {
        return active::take_clipboard_read(s) ? Select<SessionEndReason>::Step::handled()
                                              : Select<SessionEndReason>::Step::idle();
    });
    sources.source([&](Instant at) {
        return active::on_video_outputs(s, at) ? Select<SessionEndReason>::Step::handled()
                                               : Select<SessionEndReason>::Step::idle();
    });
    sources.source([&](Instant at) {
        return active::poll_webrtc_driver(s, at) ? Select<SessionEndReason>::Step::handled()
                                                 : Select<SessionEndReason>::Step::idle();
    });
    std::optional<active::SideChannelPoll> side_channels;
    if (s.extras) {
        ExtrasState& extras = *s.extras;
        side_channels.emplace(extras);
        sources.source(
            [&](Instant at) -> Select<SessionEndReason>::Step {
                auto e = side_channels->next(at);
                if (!e) return Select<SessionEndReason>::Step::idle();
                active::handle_extra_event(s, std::move(*e), at);
                return Select<SessionEndReason>::Step::handled();
            },
            [&](Instant) { return active::timer_deadline(extras); });
    }
    // A closed sound channel stops sound for the rest of the session.
    sources.channel(s.sound.chunks, [&](const SoundChunk& chunk) { send_system_sound(s, chunk); });
    // Captured frames for the image path; a lag skips the missed frames.
    sources.channel(s.image.captured, [&](capture::FramePtr frame) { active::on_captured_frame(s, std::move(frame), now); });
    sources.channel(s.files.replies, [&](FileReplyBatch batch) { return on_file_replies(s, std::move(batch)); });
    sources.timer([&](Instant) { return std::optional<Instant>(s.timers.inactivity); },
                  [&](Instant at) { return on_inactivity(s, at); });
    // The 10 ms arrival tick of rate control, while it has something to measure for.
    sources.timer([&](Instant) { return active::arrival_tick_deadline(s); }, [&](Instant at) {
        context::registry::record_arrival(s.rate.arrival, static_cast<std::uint64_t>(session_us(s, at)), at);
    });
    // The earliest deadline of the send paths and the session's timers.
    sources.timer([&](Instant at) { return wakeup_instant(s, at); },
                  [&](Instant at) { on_timers(s, at); });
    sources.timer([&](Instant) { return s.image.stream_start; }, [&](Instant) {
        s.image.stream_on = true;
        s.image.stream_start.reset();
    });
    // A latest-value channel that closed is not polled again (the engine is stopping, and its
    // order channel closes too).
    if (s.control) sources.latest(*s.control, [&] { on_control_change(s); });
    sources.latest(s.access, [&] { on_access_change(s, now); });
    if (s.tick) sources.every(*s.tick, [&](Instant at) { on_tick(s, at); });

    for (;;) {
        attach(wake, s);
        now = time.turn(wake);

        // Push out what the send paths queued. While a write runs the buffer stays as it is.
        active::flush_video(s, now);
        if (!s.write->running) {
            if (!s.outgoing.fill_write_buffer(s.keys, session_us(s, now))) co_return SessionEndReason::ProtocolOrIo;
        }
        active::pump_quic_images(s, now);
        if (s.queue_overflowed) co_return SessionEndReason::ProtocolOrIo;
        active::start_job(s, now);
        if (s.image.job) s.image.job->set_waker(wake);
        active::keep_arrival_tick(s, now);

        if (s.outgoing.unwritten_size() != 0 && !s.write->running) {
            s.write->running = true;
            s.write->done.reset();
            asio::co_spawn(executor, write_tail(session, io.transport, wake), asio::detached);
        }

        const auto turn = sources.poll(now);
        if (turn.end) co_return *turn.end;
        if (turn.handled) continue;
        // Nothing ready: sleep until a source wakes the loop or the earliest deadline.
        co_await io.waker.wait_until(time.sleep_until(sources.wait_deadline(now)));
    }
}

}  // namespace zanur::host::session::active
