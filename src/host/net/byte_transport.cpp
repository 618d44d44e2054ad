#include "host/net/byte_transport.hpp"

namespace zanur::host::net {

// The system's own message is in `code`; this is the fixed text of the kind.
std::string_view display_text(const TransportError&) { return "erreur de transport"; }

}  // namespace zanur::host::net
