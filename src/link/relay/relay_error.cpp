#include "link/relay/relay_error.hpp"

#include "common/overloaded.hpp"

namespace zanur::link::relay {

std::string_view display_text(RelayPhase phase) {
    switch (phase) {
        case RelayPhase::Challenge: return "Challenge";
        case RelayPhase::Pairing: return "Pairing";
        case RelayPhase::Quic: return "Quic";
    }
    return "Challenge";
}

std::string display_text(const RelayError& error) {
    return std::visit(Overloaded{
                          [](const MalformedToken&) -> std::string { return "relay token is malformed"; },
                          [](const NotAPeer&) -> std::string { return "device key is not a peer of the relay token"; },
                          [](const Denied&) -> std::string { return "relay denied"; },
                          [](const Timeout& t) { return "relay timeout (" + std::string(display_text(t.phase)) + ")"; },
                          [](const Socket& s) { return "relay socket: " + s.text; },
                          [](const RelayedQuic& q) { return "relayed quic: " + link::display_text(q.error); },
                      },
                      error);
}

}  // namespace zanur::link::relay
