// Unattended access: how a controller with a ticket is let in without the password. The
// engine may hold one such object; the handshake asks it for the verifier, the ticket's verdict
// and tells it each outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/core/host_event.hpp"
#include "vexo/channel/verifier.hpp"

namespace zanur::host::context {

namespace verdict {
struct Accepted {
    bool ask_user = false;
    core::UnattendedRecord record;
};
struct Disabled {};
struct Locked {};
struct Rejected {
    std::string detail;
};
}  // namespace verdict
using TicketVerdict = std::variant<verdict::Accepted, verdict::Disabled, verdict::Locked, verdict::Rejected>;

// Outcome kinds reported back: a success, a refusal counted against the peer only, a wrong
// proof counted against the peer and against everyone.
inline constexpr std::uint8_t outcome_success = 0;
inline constexpr std::uint8_t outcome_refused = 1;
inline constexpr std::uint8_t outcome_wrong_proof = 2;

class UnattendedAccess {
public:
    virtual ~UnattendedAccess() = default;
    virtual std::optional<vexo::channel::PasswordVerifier> handshake_verifier() = 0;
    virtual TicketVerdict check_ticket(std::string_view ticket, const std::optional<std::string>& device_id,
                                       std::uint64_t now_seconds) = 0;
    virtual void report_outcome(const std::optional<std::string>& device_id, std::uint8_t kind) = 0;
};

}  // namespace zanur::host::context
