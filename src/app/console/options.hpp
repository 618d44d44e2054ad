// The console's options: -h/--help, --unattended and --allow with its list of permissions.
#pragma once

#include <span>
#include <string>

#include "app/usage.hpp"
#include "common/result.hpp"
#include "logic/access/permission.hpp"

namespace zanur::console {

struct ConsoleOptions {
    bool help = false;
    bool unattended = false;
    access::PermissionSet allow;  // granted on acceptance
};

// A faulty --allow: its list missing, or a word of it that names no permission.
struct OptionError {
    enum class Kind : unsigned char { MissingList, UnknownPermission };
    Kind kind = Kind::MissingList;
    std::string word;  // the unknown permission
};
// The error's text in the console's language.
std::string display_text(const OptionError& e, app::ConsoleLanguage language);

// Reads every argument in order; words it does not know (among them "cli" and "--console")
// are skipped. The first faulty list ends the reading.
Result<ConsoleOptions, OptionError> parse_options(std::span<const std::string> args);

}  // namespace zanur::console
