#include "logic/record_consent/record_consent.hpp"

#include "logic/access/access_state.hpp"

namespace zanur::record_consent {

std::vector<RecordAction> step(std::uint8_t& state, RecordInput input) {
    using A = RecordAction;
    using I = RecordInput;
    switch (state) {
        case NotRecording:
            if (input == I::ControllerAsks) {
                state = Asking;
                return {A::ShowPrompt};
            }
            return {};
        case Asking:
            switch (input) {
                case I::ControllerAsks: return {};
                case I::LocalAllow: state = Recording; return {A::ClosePrompt, A::ReplyGranted, A::IndicatorOn};
                case I::LocalDeny:
                case I::LocalStop: state = NotRecording; return {A::ClosePrompt, A::ReplyDenied};
                case I::ControllerCancels:
                case I::RequesterGone: state = NotRecording; return {A::ClosePrompt};
            }
            return {};
        default:
            switch (input) {
                case I::ControllerAsks: return {A::ReplyGranted};
                case I::LocalStop: state = NotRecording; return {A::ReplyStopped, A::IndicatorOff};
                case I::ControllerCancels:
                case I::RequesterGone: state = NotRecording; return {A::IndicatorOff};
                case I::LocalAllow:
                case I::LocalDeny: return {};
            }
            return {};
    }
}

std::string prompt_name(const access::AccessRequest& request) {
    if (request.display_name && !request.display_name->empty()) return *request.display_name;
    if (!request.label.empty()) return request.label;
    if (request.device_name) return *request.device_name;
    return {};
}

}  // namespace zanur::record_consent
