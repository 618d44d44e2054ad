// The ByteTransport over a relay's paired TLS tunnel: the session's bytes travel inside the
// TLS stream to the relay, which carries them to the controller.
#pragma once

#include <memory>

#include "host/net/byte_transport.hpp"
#include "rendezvous/connect/request_context.hpp"

namespace zanur::app {

std::unique_ptr<host::net::ByteTransport> make_tls_tunnel_transport(rendezvous::connect::TlsTunnelPtr tunnel);

}  // namespace zanur::app
