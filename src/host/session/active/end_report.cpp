#include "host/session/active/end_report.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <functional>

#include "common/log.hpp"
#include "link/link_connection.hpp"
#include "host/session/active/overlay_apply.hpp"
#include "vexo/channel/wire.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::host::session::active {

namespace asio = boost::asio;

namespace {

struct Pending {
    bool done = false;
};

// Each runs beside the end step, owning what it uses, so that giving up at the deadline
// leaves nothing dangling.
asio::awaitable<void> write_bytes(std::shared_ptr<net::ByteTransport> t, std::shared_ptr<std::vector<std::uint8_t>> bytes,
                                  std::shared_ptr<Pending> p, WakeHandle wake) {
    (void)co_await session::write_all(*t, *bytes);
    p->done = true;
    wake.notify();
}

asio::awaitable<void> shut_down(std::shared_ptr<net::ByteTransport> t, std::shared_ptr<Pending> p, WakeHandle wake) {
    (void)co_await t->shutdown();
    p->done = true;
    wake.notify();
}

asio::awaitable<bool> done_by(session::SessionIo& io, const SteadyTime& time, const std::function<bool()>& done,
                              Instant deadline) {
    while (!done() && time.turn(io.waker.handle()) < deadline) co_await io.waker.wait_until(time.sleep_until(deadline));
    co_return done();
}

std::string_view end_text(core::SessionEndReason reason) {
    using core::SessionEndReason;
    switch (reason) {
        case SessionEndReason::ConnectionLost:
            return log::in_language("connexion perdue (fin du flux sans bye)", "connection lost (end of stream without bye)");
        case SessionEndReason::Inactivity:
            return log::in_language("inactivité : plus rien reçu du contrôleur", "inactivity: nothing more from the controller");
        case SessionEndReason::ProtocolOrIo: return log::in_language("erreur de protocole ou d'E/S", "protocol or I/O error");
        case SessionEndReason::CaptureFailed: return log::in_language("capture en échec", "capture failed");
        default: return {};
    }
}

}  // namespace

std::optional<std::string> summary_line(core::SessionEndReason reason, const EndValues& v, Instant now) {
    const auto text = end_text(reason);
    if (text.empty()) return std::nullopt;
    std::string idle;
    if (reason == core::SessionEndReason::Inactivity)
        idle = std::string(log::in_language(" depuis ", " for ")) + std::to_string(v.inactivity_seconds) + " s";
    const auto secs = now > v.start ? std::chrono::duration_cast<std::chrono::seconds>(now - v.start).count() : 0;
    return std::string(log::in_language("session terminée (", "session ended (")) + std::string(v.transport_label) +
           std::string(log::in_language(", pair ", ", peer ")) + std::string(v.peer_label) +
           std::string(log::in_language(") : ", "): ")) + std::string(text) + idle +
           std::string(log::in_language(", durée ", ", duration ")) + std::to_string(secs) + " s" + v.quic_suffix;
}

std::string quic_summary(std::string_view close_reason, std::uint64_t bytes_sent, std::uint64_t bytes_received,
                         std::uint64_t packets_lost, std::uint64_t packets_sent) {
    const auto said = [](std::string_view french, std::string_view english) {
        return std::string(log::in_language(french, english));
    };
    return said(", QUIC : ", ", QUIC: ") + std::string(close_reason) + said(", émis ", ", sent ") +
           std::to_string(bytes_sent / 1024) + said(" Ko, reçus ", " KiB, received ") + std::to_string(bytes_received / 1024) +
           said(" Ko, paquets perdus ", " KiB, packets lost ") + std::to_string(packets_lost) + "/" + std::to_string(packets_sent);
}

asio::awaitable<void> end_session(std::shared_ptr<ActiveSession> session, session::SessionIo& io,
                                  core::SessionEndReason reason, EndValues values) {
    ActiveSession& s = *session;
    const auto executor = co_await asio::this_coro::executor;
    const WakeHandle wake = io.waker.handle();
    const Instant deadline = s.time->now() + GOODBYE_BUDGET;

    // A write still running finishes first: its bytes come before anything else.
    bool stream_whole = true;
    if (s.write->running) {
        auto* w = s.write.get();
        const std::function<bool()> written = [w] { return w->done.has_value(); };
        const bool finished = co_await done_by(io, *s.time, written, deadline);
        if (finished) {
            auto r = std::move(*w->done);
            w->done.reset();
            w->running = false;
            if (r && *r > 0) (void)s.outgoing.on_written(*r, session_us(s, s.time->now()));
            else stream_whole = false;
        } else {
            stream_whole = false;
        }
    }

    if (stream_whole) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(s.outgoing.unwritten(),
                                                                 s.outgoing.unwritten() + s.outgoing.unwritten_size());
        if (s.goodbye) {
            std::vector<std::uint8_t> plain;
            const std::uint8_t body[1] = {static_cast<std::uint8_t>(*s.goodbye)};
            vexo::channel::push_message(static_cast<std::uint8_t>(vexo::messages::MessageCode::Goodbye), body, plain);
            if (!vexo::channel::seal_record(s.keys, plain, *bytes)) bytes->clear();
        }
        if (!bytes->empty()) {
            auto p = std::make_shared<Pending>();
            asio::co_spawn(executor, write_bytes(io.transport, bytes, p, wake), asio::detached);
            const std::function<bool()> written = [p] { return p->done; };
            (void)co_await done_by(io, *s.time, written, deadline);
        }
    }
    {
        auto p = std::make_shared<Pending>();
        asio::co_spawn(executor, shut_down(io.transport, p, wake), asio::detached);
        const std::function<bool()> shut = [p] { return p->done; };
        (void)co_await done_by(io, *s.time, shut, deadline);
    }

    // Side workers: sound stops; the file worker finishes its running request and releases its
    // pending uploads.
    if (s.files.worker) s.files.worker->stop();
    stop_system_sound(s.sound);
    s.mic.reset();
    // What this session showed or blocked on the host's screen goes away with it.
    restore_overlay(s);
    s.image.job.reset();
    // The encoders stop working for this controller now, not when the session's state goes.
    drop_video_subscription(s);

    core::PeerToEngine ended = core::peer_record::ConnectionEnded{
        s.connection, reason, core::peer_record::EndOrigin::ActiveEnded};
    (void)core::post_to_engine(s.shared->links.peer_records, std::move(ended));

    // Over QUIC the summary says how the connection closed: the peer's close usually arrives a
    // moment after the session's own end.
    if (s.transport.link && !end_text(reason).empty()) {
        link::LinkConnection& connection = *s.transport.link;
        const Instant limit = s.time->now() + QUIC_CLOSE_WAIT;
        std::optional<std::string> closed = connection.close_reason_text();
        const std::function<bool()> never = [] { return false; };
        while (!closed && s.time->now() < limit) {
            (void)co_await done_by(io, *s.time, never, std::min(s.time->now() + std::chrono::milliseconds(10), limit));
            closed = connection.close_reason_text();
        }
        const link::LinkStats stats = connection.quic_stats();
        values.quic_suffix = quic_summary(closed.value_or("connexion encore ouverte"), stats.udp_bytes_sent,
                                          stats.udp_bytes_received, stats.packets_lost, stats.packets_sent);
    }
    if (auto line = summary_line(reason, values, s.time->now())) log::line(*line);
}

}  // namespace zanur::host::session::active
