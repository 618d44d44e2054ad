#include "host/session/active/phase_support.hpp"

#include <boost/asio/this_coro.hpp>

#include "host/session/active/active_loop.hpp"
#include "host/session/active/announce.hpp"
#include "host/session/active/end_report.hpp"
#include "host/session/session_io.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::test {

boost::asio::awaitable<host::core::SessionEndReason> run_active_phase(
    std::shared_ptr<host::session::active::ActiveSession> s, std::shared_ptr<host::net::ByteTransport> transport,
    host::core::SessionReceiver& commands) {
    host::session::SessionIo io(co_await boost::asio::this_coro::executor, transport, commands, s->time);
    io.pump.set_max_payload(vexo::channel::max_payload_after_auth);
    auto reason = host::core::SessionEndReason::ProtocolOrIo;
    if (host::session::active::announce(*s, s->time->now())) reason = co_await host::session::active::run_active_loop(s, io);
    host::session::active::EndValues values;
    values.transport_label = "TCP direct";
    values.peer_label = "10.0.0.7";
    values.start = s->start;
    values.inactivity_seconds = 0;
    co_await host::session::active::end_session(s, io, reason, values);
    io.pump.stop();
    co_return reason;
}

}  // namespace zanur::test
