// The X authority of the console session's display. A display server that checks authority
// lets in only clients that show its cookie, so a program started for that session needs the
// file the session's own clients use: the display server's "-auth" file (the one the display
// manager made for it), else the session user's ~/.Xauthority.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "service/console_session.hpp"

namespace zanur::service {

// The display server of `display` (":0", ":0.1") among the processes of `proc` (the process
// holding a socket bound to the display's name, as `proc`/net/unix lists them): the path after
// "-auth" on its command line, when that file exists; else `home`/.Xauthority when it exists;
// else none. None for a session without a local display.
std::optional<std::filesystem::path> x_authority_of(std::string_view display, const std::filesystem::path& proc,
                                                    const std::filesystem::path& home);

// The same for the console session, with the system's processes and the session user's home.
std::optional<std::filesystem::path> session_x_authority(const ConsoleSession& session);

}  // namespace zanur::service
