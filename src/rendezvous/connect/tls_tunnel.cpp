#include "rendezvous/connect/tls_tunnel.hpp"

namespace zanur::rendezvous::connect {

void TlsTunnelDeleter::operator()(TlsTunnel* tunnel) const { delete tunnel; }

}  // namespace zanur::rendezvous::connect
