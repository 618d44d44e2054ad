#include "logic/access/permission.hpp"

namespace zanur::access {

std::string_view permission_name(Permission p) {
    switch (p) {
        case Permission::Files: return "files";
        case Permission::Clipboard: return "clipboard";
        case Permission::Ai: return "ai";
        case Permission::Exec: return "exec";
    }
    return "files";
}

std::optional<Permission> permission_from_byte(std::uint8_t b) {
    if (b > 3) return std::nullopt;
    return static_cast<Permission>(b);
}

std::vector<Permission> PermissionSet::list() const {
    std::vector<Permission> out;
    for (Permission p : all_permissions)
        if (contains(p)) out.push_back(p);
    return out;
}

}  // namespace zanur::access
