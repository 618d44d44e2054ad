#include "host/byte_transport.hpp"

namespace zanur::engine {

// The system's own message is in `code`; this is the fixed text of the kind.
std::string_view display_text(const TransportError&) { return "erreur de transport"; }

}  // namespace zanur::engine
