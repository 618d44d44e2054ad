#include "presence/temp_code_state.hpp"

namespace zanur::presence {

TempCodeRequest TempCodeState::switch_on() {
    code_on_ = true;
    fresh_code_ = true;
    return TempCodeRequest{.v = 1, .keep = false};
}

TempCodeRevoke TempCodeState::switch_off() {
    code_on_ = false;
    fresh_code_ = false;
    return TempCodeRevoke{.v = 1};
}

std::optional<TempCodeRequest> TempCodeState::at_session_start() const {
    if (!code_on_) return std::nullopt;
    return TempCodeRequest{.v = 1, .keep = !fresh_code_};
}

void TempCodeState::request_handed(bool ok) {
    if (ok) fresh_code_ = false;
}

std::optional<WolInfo> wol_info_for(const std::vector<WolIface>& ifaces) {
    if (ifaces.empty()) return std::nullopt;
    return WolInfo{.v = 1, .ifaces = ifaces};
}

}  // namespace zanur::presence
