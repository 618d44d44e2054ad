// The rights a session can be granted (files, clipboard, ai, exec) and the ordered set of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zanur::access {

enum class Permission : std::uint8_t { Files = 0, Clipboard = 1, Ai = 2, Exec = 3 };

inline constexpr std::array<Permission, 4> all_permissions{Permission::Files, Permission::Clipboard,
                                                           Permission::Ai, Permission::Exec};

// "files", "clipboard", "ai", "exec".
std::string_view permission_name(Permission p);
std::optional<Permission> permission_from_byte(std::uint8_t b);

// A set of permissions, iterated in the order of the enumeration.
class PermissionSet {
public:
    constexpr PermissionSet() = default;
    static constexpr PermissionSet all() { return PermissionSet(0x0F); }

    constexpr bool contains(Permission p) const { return (bits_ & bit(p)) != 0; }
    constexpr void insert(Permission p) { bits_ = static_cast<std::uint8_t>(bits_ | bit(p)); }
    constexpr void erase(Permission p) { bits_ = static_cast<std::uint8_t>(bits_ & ~bit(p)); }
    constexpr bool empty() const { return bits_ == 0; }
    std::vector<Permission> list() const;
    constexpr bool operator==(const PermissionSet&) const = default;

private:
    constexpr explicit PermissionSet(std::uint8_t bits) : bits_(bits) {}
    static constexpr std::uint8_t bit(Permission p) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(p)); }
    std::uint8_t bits_ = 0;
};

}  // namespace zanur::access
