// The console's texts in French and English, and the status line of each UiEffect.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_effect.hpp"
#include "app/usage.hpp"
#include "logic/access/permission.hpp"

namespace zanur::console {

using app::ConsoleLanguage;

// French or English.
inline std::string_view pick(ConsoleLanguage l, std::string_view fr, std::string_view en) {
    return l == ConsoleLanguage::French ? fr : en;
}

// A label and its value as each language spaces them: "Mot de passe : x", "Password: x".
std::string labelled(ConsoleLanguage l, std::string_view label, std::string_view value);

// The permission names in the order files, clipboard, ai, exec, joined by ", ", or "none".
std::string permission_list(ConsoleLanguage l, access::PermissionSet set);

std::string banner_line(ConsoleLanguage l);
std::string no_terminal_line(ConsoleLanguage l);

// The one or two lines that present a connection request (with their line feeds).
std::string request_lines(ConsoleLanguage l, const app::fx::IncomingRequest& r);

// The line that confirms `noresume`: the labels of the sessions that can no longer be resumed, or
// that there were none (with its line feed).
std::string forgotten_line(ConsoleLanguage l, const std::vector<std::string>& labels);

// The line that presents a request to join the running session (with its line feed).
std::string join_request_line(ConsoleLanguage l, const host::core::RequestView& r);

// One line per participant who joined or left between two rosters (without line feeds).
std::vector<std::string> roster_change_lines(ConsoleLanguage l, const std::vector<host::core::RosterEntry>& before,
                                             const std::vector<host::core::RosterEntry>& after);

// The status line of an effect, without its line feed; none for effects without one.
std::optional<std::string> status_line(ConsoleLanguage l, const app::UiEffect& effect);

// Effects whose line is printed only when it differs from the last one of the same kind.
bool printed_on_change(const app::UiEffect& effect);

}  // namespace zanur::console
