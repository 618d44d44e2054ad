// The recording-consent flow: a participant asks to record the session, the local user allows,
// refuses or stops it, and the requester hears the answer.
#pragma once

#include <cstdint>
#include <optional>

#include "host/core/peer_records.hpp"
#include "logic/record_consent/record_consent.hpp"

namespace zanur::host::engine {

struct EngineState;

// Who asked to record the session, and the consent machine's state byte.
struct RecordingConsent {
    std::optional<core::ConnectionId> requester{};
    std::uint8_t consent = record_consent::NotRecording;
};

// One input of the consent machine, its actions carried out in order.
void record_consent_input(EngineState& state, record_consent::RecordInput input);

// Run after every command and record: a requester who is no longer a participant withdraws.
void check_consent_owner(EngineState& state);

}  // namespace zanur::host::engine
