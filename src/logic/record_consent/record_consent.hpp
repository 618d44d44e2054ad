// Recording consent: the technician asks, the local user allows, refuses or stops; a pure
// machine over one state byte that returns the actions for the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zanur::access {
struct AccessRequest;
}

namespace zanur::record_consent {

enum RecordConsentState : std::uint8_t { NotRecording = 0, Asking = 1, Recording = 2 };

enum class RecordInput : std::uint8_t {
    ControllerAsks = 0,
    LocalAllow = 1,
    LocalDeny = 2,
    LocalStop = 3,
    ControllerCancels = 4,
    RequesterGone = 5,
};

enum class RecordAction : std::uint8_t {
    IndicatorOff = 0,
    IndicatorOn = 1,
    ShowPrompt = 2,
    ClosePrompt = 3,
    ReplyGranted = 4,  // reply value 1
    ReplyDenied = 5,   // reply value 2
    ReplyStopped = 6,  // reply value 3
};

// Updates `state` in place; any value other than 0 and 1 counts as Recording.
std::vector<RecordAction> step(std::uint8_t& state, RecordInput input);

// The technician named in the prompt: the request's display name, else its label, else its
// device name, each only when not empty.
std::string prompt_name(const access::AccessRequest& request);

}  // namespace zanur::record_consent
