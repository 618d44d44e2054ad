// What the presence client sends for the temporary session code and the Wake-on-LAN adapter
// list: the two code flags, and the messages due at an order or at the start of a session.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "presence/messages.hpp"

namespace zanur::presence {

class TempCodeState {
public:
    // The code is switched on: a new code is wanted. Returns the request to send (keep false).
    TempCodeRequest switch_on();
    // The code is withdrawn. Returns the revocation to send.
    TempCodeRevoke switch_off();
    // At the start of a presence session: the request to send while the code is on, asking to
    // keep the earlier code once a request has gone out in this switched-on period.
    std::optional<TempCodeRequest> at_session_start() const;
    // A request was handed to the connection; only a successful hand-over settles the code.
    void request_handed(bool ok);

    bool code_on() const { return code_on_; }
    bool fresh_code() const { return fresh_code_; }

private:
    bool code_on_ = false;
    bool fresh_code_ = false;
};

// The wol_info for an adapter list; nothing for an empty list, which is never sent.
std::optional<WolInfo> wol_info_for(const std::vector<WolIface>& ifaces);

}  // namespace zanur::presence
