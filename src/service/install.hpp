// Registering the service (after checking both programs and preparing the data folder) and
// removing it.
#pragma once

#include <filesystem>
#include <string>

#include "service/child_program.hpp"
#include "service/failure.hpp"
#include "service/service_system.hpp"

namespace zanur::service {

inline constexpr std::string_view service_arguments = "--service run";

// The quoted executable, the service arguments, " --child " and the quoted child program, then
// " --" and each quoted extra argument when there are any.
std::string service_command_line(const std::filesystem::path& executable, std::string_view service_args,
                                 const ChildProgram& child);

// Leaves the service registered, starting with the machine, and started.
Outcome<> install(const ServiceSystem& system, const std::filesystem::path& executable, std::string_view service_args,
                  const ChildProgram& child);

// Asks the service to stop and unregisters it.
Outcome<> uninstall(const ServiceSystem& system);

}  // namespace zanur::service
