// The whole active phase as the session task runs it (announcement, select loop, end step),
// over a transport a test provides.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "host/core/end_reasons.hpp"
#include "host/engine/engine.hpp"
#include "host/net/byte_transport.hpp"
#include "host/session/active/active_state.hpp"

namespace zanur::test {

// Returns the end reason.
boost::asio::awaitable<host::core::SessionEndReason> run_active_phase(std::shared_ptr<host::session::active::ActiveSession> s,
                                                                          std::shared_ptr<host::net::ByteTransport> transport,
                                                                          host::core::SessionReceiver& commands);

}  // namespace zanur::test
