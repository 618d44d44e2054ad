// Starting programs from the service: the host as the administrator in the console session
// (with that session's display), and a program as the user at the console (their ids, groups
// and a clean environment), the way web addresses are opened for a host run by the service.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/child_process.hpp"
#include "service/child_program.hpp"
#include "service/console_session.hpp"
#include "service/failure.hpp"

namespace zanur::service {

// The variable that tells the host it runs as the service's own host.
inline constexpr const char* service_host_variable = "ZANUR_SERVICE_HOST";
// The desktop's handler of web addresses, started as the console user.
inline constexpr const char* url_handler_program = "/usr/bin/xdg-open";

// Starts the host in its own process group, in the folder of its program, with standard input
// on /dev/null and a clean environment: the service account's, the console session's display
// with its X authority, and `service_host_variable`.
Outcome<ChildProcess> launch_host_in_console_session(const ChildProgram& host, SessionSource& sessions);

// Starts `program` with `args` as the console session's user and does not wait for it.
Outcome<> run_as_console_user(const std::filesystem::path& program, const std::vector<std::string>& args,
                              SessionSource& sessions);

// The address itself when it is an http:// or https:// address (any letter case) with something
// after the scheme and no white space, control character or double quote; none otherwise.
std::optional<std::string> url_handler_args(std::string_view url);

// Opens a web address in the console user's session; "adresse refusée" for any other text.
Outcome<> open_url_as_user(std::string_view url, SessionSource& sessions);

}  // namespace zanur::service
