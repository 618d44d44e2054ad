// The first phase of every controller connection: the ClientHello, the host's admission checks
// (lockout, busy host, replayed nonce), the choice of verifier, the secure channel and the
// controller's authentication. Refusals are answered and counted here; acceptance is not: the
// session answers it once the local user and the engine have agreed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "host/context/host_context.hpp"
#include "host/net/admission.hpp"
#include "host/session/accepted_peer.hpp"
#include "host/session/session_io.hpp"

namespace zanur::host::session {

struct AcceptInputs {
    std::shared_ptr<const vexo::channel::DeviceSigner> host_binding_signer;
    std::optional<std::string> temporary_code;
    std::optional<core::Key32> resume_key;
    std::shared_ptr<context::HostContext> shared;
    std::string peer_label;
    std::string peer_key;
    // The connection's place, told how far the handshake got (none in tests that have no place).
    net::AdmissionGuard* admission = nullptr;
};

// How an accept ended without a controller.
enum class AcceptEnd : std::uint8_t {
    Failed,              // refused or broken: worth a log line with its text
    StoppedBeforeHello,  // the engine stopped the connection before its clientHello
    EndedBeforeHello,    // the peer closed before its clientHello
    StoppedBeforeAuth,   // the engine stopped the connection before its authentication
    LeftBeforeAnswer,    // the peer had left by the time its clientHello was answered: nothing sent
    TimedOut,            // the session's deadline passed
};

// Why an accept ended without a controller: how, and its text in the language of the diagnostic
// lines (empty when timed out).
struct AcceptFailure {
    AcceptEnd end = AcceptEnd::Failed;
    std::string_view text;
    // Only a refusal or a fault is worth a log line; a stop, an early close or the deadline is not.
    bool worth_logging() const { return end == AcceptEnd::Failed; }
};

boost::asio::awaitable<Result<AcceptedPeer, AcceptFailure>> accept(AcceptInputs inputs, SessionIo& io,
                                                                   Deadline deadline);

// The first 8 bytes of SHA-256("vexo-remote:" ‖ text).
std::array<std::uint8_t, 8> remote_key(std::string_view peer_key);

// Microseconds since the engine started, saturating: the lockout tracker's clock.
std::int64_t lockout_clock(const context::HostContext& shared);

// A resume reference: the key, the generation found and the verifier it was proved with.
struct ResumeRef {
    core::Key32 key{};
    std::uint64_t generation = 0;
    core::SharedVerifier verifier;
};
std::optional<ResumeRef> find_resume_entry(const std::optional<core::Key32>& key, context::HostContext& shared);
// Removes the entry only while its generation is still the one found.
bool revoke_resume(const std::optional<ResumeRef>& ref, context::HostContext& shared);

}  // namespace zanur::host::session
