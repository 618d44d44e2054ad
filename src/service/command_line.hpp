// Command lines as the service manager reads them (systemd's ExecStart= syntax): one argument
// quoted when needed, the host child's command line, and the parsing of "run"'s arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "service/child_program.hpp"
#include "service/failure.hpp"

namespace zanur::service {

// An argument of letters, digits and / . _ - + , : = @ stays as it is; any other (the empty one
// included) goes between double quotes with \ " and line feeds escaped by a backslash, and %
// and $ doubled so that the manager neither expands specifiers nor variables in it.
std::string quote_arg(std::string_view arg);

// The quoted program path, then each quoted extra argument, joined by single spaces.
std::string child_command_line(const ChildProgram& host);

// The arguments after "run": "--child <exe>" (the last one wins) and "--" before the extras.
Outcome<ChildProgram> parse_run_args(std::span<const std::string> args);

}  // namespace zanur::service
