// Why a session ended and why a controller was refused: the two reason bytes shared by the
// engine, the peer sessions and the user interface.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zanur::host::core {

enum class SessionEndReason : std::uint8_t {
    ClosedByController = 0,
    ConnectionLost = 1,
    StoppedOnHost = 2,
    Inactivity = 3,
    ProtocolOrIo = 4,
    RequestExpired = 5,
    CaptureFailed = 6,
    EngineStopped = 7,
    Replaced = 8,
};

// The code a session sends its controller in its goodbye message when the host ends it.
enum class GoodbyeCode : std::uint8_t {
    GivesWay = 0,       // the connection gives way to another of the same controller
    StoppedOnHost = 1,  // the local user or the host's own decision ended it
    EngineStopped = 2,  // the host shuts down
    Inactivity = 3,     // the controller went silent for too long
    CaptureFailed = 4,  // the screen cannot be captured any more
};

// What the controller registry does with a session's entry when it ends this way.
enum class RegistryMode : std::uint8_t {
    Keep = 0,             // the entry stays resumable for the time-to-live
    RemoveMain = 1,       // removed when its main connection ended
    RemoveAny = 2,        // removed when any of its connections ended
};

// The text used in host log lines, in the language of the diagnostic lines.
std::string_view display_text(SessionEndReason reason);
RegistryMode registry_mode(SessionEndReason reason);
// Nothing for a byte outside 0..8.
std::optional<SessionEndReason> end_reason_from_byte(std::uint8_t byte);

// The byte that travels in the authentication reply and in the refusal frame.
enum class RefusalReason : std::uint8_t {
    None = 0,
    BadPassword = 1,
    DeniedByUser = 2,
    Locked = 3,
    Timeout = 4,
    Busy = 5,
    Replay = 6,
    Protocol = 7,
    UnattendedRequired = 8,
    TicketRejected = 9,
    UnattendedDisabled = 10,
};

// The variant's name, as written in refusal log lines ("BadPassword", ...).
std::string_view debug_name(RefusalReason reason);
std::optional<RefusalReason> refusal_from_byte(std::uint8_t byte);

}  // namespace zanur::host::core
