#include "service/command_line.hpp"

namespace zanur::service {

namespace {

bool plain_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '=' || c == '@';
}

}  // namespace

std::string quote_arg(std::string_view arg) {
    bool plain = !arg.empty();
    for (char c : arg) plain = plain && plain_char(c);
    if (plain) return std::string(arg);
    std::string out = "\"";
    for (char c : arg) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string child_command_line(const ChildProgram& host) {
    std::string out = quote_arg(host.program.string());
    for (const auto& a : host.args) {
        out += ' ';
        out += quote_arg(a);
    }
    return out;
}

Outcome<ChildProgram> parse_run_args(std::span<const std::string> args) {
    ChildProgram host;
    bool have_program = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--") {
            host.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (args[i] == "--child") {
            if (i + 1 == args.size()) return fail("--child demande un chemin");
            host.program = args[++i];
            have_program = true;
            continue;
        }
        return fail("argument inconnu : " + args[i]);
    }
    if (!have_program) return fail("--child est obligatoire");
    return host;
}

}  // namespace zanur::service
