// The "--service" command line: "setup", "uninstall" and "run --child <exe> [-- args…]". Writes
// nothing to the terminal: a failure is one "[setup] " line of the service log and exit code 1.
#pragma once

#include <span>
#include <string>

#include "service/child_program.hpp"
#include "service/failure.hpp"
#include "service/service_system.hpp"

namespace zanur::service {

inline constexpr std::string_view usage_text = "usage : --service setup | uninstall | run --child <exe> [-- args…]";

// The arguments after "--service"; returns 0 or 1.
int dispatch_cli(std::span<const std::string> args, const ServiceSystem& system);

// The body of "run": supervises `child` under the service manager until the service stops.
Outcome<> run(const ChildProgram& child, const ServiceSystem& system);

}  // namespace zanur::service
