#include "phase_support.hpp"

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation function when the
// frame of a spawned coroutine is inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/this_coro.hpp>

#include "host/peer/active_loop.hpp"
#include "host/peer/announce.hpp"
#include "host/peer/end_report.hpp"
#include "host/peer/session_io.hpp"
#include "vexo/channel/wire.hpp"

namespace zanur::test {

boost::asio::awaitable<std::uint8_t> run_active_phase(std::shared_ptr<active::ActiveSession> s,
                                                      std::shared_ptr<engine::ByteTransport> transport,
                                                      engine::SessionReceiver& commands) {
    peer::SessionIo io(co_await boost::asio::this_coro::executor, transport, commands);
    io.pump.set_max_payload(vexo::channel::max_payload_after_auth);
    std::uint8_t reason = 4;
    if (active::announce(*s)) reason = co_await active::run_active_loop(s, io);
    active::EndValues values;
    values.transport_label = "TCP direct";
    values.peer_label = "10.0.0.7";
    values.start = s->start;
    values.inactivity_seconds = 0;
    co_await active::end_session(s, io, reason, values);
    io.pump.stop();
    co_return reason;
}

}  // namespace zanur::test
