// The relay attempt's errors and the phase that timed out, with their English texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "link/link_error.hpp"

namespace zanur::link::relay {

enum class RelayPhase : std::uint8_t { Challenge = 0, Pairing = 1, Quic = 2 };
std::string_view display_text(RelayPhase phase);

struct MalformedToken {};
struct NotAPeer {};
struct Denied {};
struct Timeout {
    RelayPhase phase = RelayPhase::Challenge;
};
// An I/O error of the relay's socket or of its set-up, by its text.
struct Socket {
    std::string text;
};
struct RelayedQuic {
    LinkError error;
};

using RelayError = std::variant<MalformedToken, NotAPeer, Denied, Timeout, Socket, RelayedQuic>;
std::string display_text(const RelayError& error);

}  // namespace zanur::link::relay
