// Lookups in the host's environment for command execution: a program on the search path and
// the first set variable of a list.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::host::exec {

// The executable that `name` denotes on PATH, as an absolute path; none when PATH is unset or
// no directory holds it. Only absolute entries are searched: an empty or relative entry would
// make the name resolve in whatever folder the host runs in.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The same over a given search path (the text of PATH).
std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view search_path);

// The value of the first variable that is set, valid UTF-8 and not empty; empty when none is.
std::string first_env_value(std::initializer_list<const char*> names);

// The user's login shell as a path: SHELL, else the shell of the user's account entry; empty
// when neither names one.
std::string login_shell();

}  // namespace zanur::host::exec
