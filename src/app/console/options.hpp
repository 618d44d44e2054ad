// The console's options: -h/--help, --unattended and --allow with its list of permissions.
#pragma once

#include <span>
#include <string>

#include "common/result.hpp"
#include "logic/access/permission.hpp"

namespace zanur::console {

struct ConsoleOptions {
    bool help = false;
    bool unattended = false;
    access::PermissionSet allow;  // granted on acceptance
};

// The error's text, shown as it is (French whatever the language).
struct OptionError {
    std::string text;
};
inline std::string_view display_text(const OptionError& e) { return e.text; }

// Reads every argument in order; words it does not know (among them "cli" and "--console")
// are skipped. The first faulty list ends the reading.
Result<ConsoleOptions, OptionError> parse_options(std::span<const std::string> args);

}  // namespace zanur::console
