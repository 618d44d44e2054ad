#include "app/console/options.hpp"

#include <string_view>

#include "common/text.hpp"

namespace zanur::console {

namespace {

Result<access::PermissionSet, OptionError> parse_list(std::string_view list) {
    access::PermissionSet set;
    while (true) {
        const auto comma = list.find(',');
        const std::string_view item = text::trim_whitespace_and_bom(list.substr(0, comma));
        if (!item.empty() && item != "none") {
            if (item == "files") set.insert(access::Permission::Files);
            else if (item == "clipboard") set.insert(access::Permission::Clipboard);
            else if (item == "ai") set.insert(access::Permission::Ai);
            else if (item == "exec") set.insert(access::Permission::Exec);
            else return err(OptionError{OptionError::Kind::UnknownPermission, std::string(item)});
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return set;
}

}  // namespace

std::string display_text(const OptionError& e, app::ConsoleLanguage language) {
    const bool french = language == app::ConsoleLanguage::French;
    if (e.kind == OptionError::Kind::MissingList) return french ? "--allow attend une liste" : "--allow expects a list";
    return (french ? "permission inconnue : " : "unknown permission: ") + e.word + " (files, clipboard, ai, exec)";
}

Result<ConsoleOptions, OptionError> parse_options(std::span<const std::string> args) {
    ConsoleOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--unattended") {
            o.unattended = true;
        } else if (a == "--allow" || a.starts_with("--allow=")) {
            std::string_view list;
            if (a == "--allow") {
                if (i + 1 >= args.size()) return err(OptionError{OptionError::Kind::MissingList, {}});
                list = args[++i];
            } else {
                list = std::string_view(a).substr(8);
            }
            auto set = parse_list(list);
            if (!set) return err(set.error());
            o.allow = set.value();
        }
    }
    return o;
}

}  // namespace zanur::console
