#include "service/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <span>

namespace zanur::service {

namespace {

constexpr std::uint16_t acl_tag_user = 0x02;
constexpr std::uint16_t acl_tag_group = 0x08;
constexpr std::uint16_t acl_tag_mask = 0x10;
constexpr std::uint16_t acl_write = 2;

std::string octal(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0o%o", value);
    return buf;
}

std::string refused(const std::filesystem::path& path, const std::string& reason) {
    return path.string() + " : modifiable par un utilisateur standard (" + reason + ")";
}

// The named entries of the access list stored in the "system.posix_acl_access" attribute:
// a 4-byte version (2), then entries of tag (2 bytes), permissions (2) and id (4), little-endian.
Outcome<std::vector<AclEntry>> read_acl(int fd) {
    std::array<unsigned char, 4096> buf{};
    const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", buf.data(), buf.size());
    if (n < 0) {
        if (errno == ENODATA || errno == ENOTSUP || errno == EBADF) return std::vector<AclEntry>{};
        return fail("liste d'accès illisible : " + io_error_text(errno));
    }
    auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(buf[at] | buf[at + 1] << 8); };
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(buf[at] | buf[at + 1] << 8 | buf[at + 2] << 16) |
               static_cast<std::uint32_t>(buf[at + 3]) << 24;
    };
    if (n < 4 || (n - 4) % 8 != 0 || u32(0) != 2) return fail("entrée de liste d'accès illisible");
    std::vector<AclEntry> out;
    for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8) {
        const std::uint16_t tag = u16(at);
        AclEntry e;
        e.permissions = u16(at + 2);
        e.id = u32(at + 4);
        if (tag == acl_tag_user) e.kind = AclEntry::Kind::user;
        else if (tag == acl_tag_group) e.kind = AclEntry::Kind::group;
        else if (tag == acl_tag_mask) e.kind = AclEntry::Kind::mask;
        else continue;
        out.push_back(e);
    }
    return out;
}

Outcome<FileHandle> open_for_inspection(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(path.string() + " : " + io_error_text(errno));
    return FileHandle(fd);
}

Outcome<struct stat> file_attributes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("attributs : " + io_error_text(errno));
    return st;
}

}  // namespace

bool is_trusted_owner(uid_t uid) { return uid == 0; }
bool is_trusted_group(gid_t gid) { return gid == 0; }

Outcome<FileSecurity> read_security(int fd) {
    auto st = file_attributes(fd);
    if (!st) return fail(st.error().text);
    FileSecurity s;
    s.owner = st->st_uid;
    s.group = st->st_gid;
    s.mode = st->st_mode & 07777;
    // An O_PATH descriptor cannot read attributes: go through its /proc name, which names
    // this very object and not a path that could change.
    if (!S_ISLNK(st->st_mode)) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const int readable = ::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (readable >= 0) {
            FileHandle guard(readable);
            auto acl = read_acl(readable);
            if (!acl) return fail(acl.error().text);
            s.acl = std::move(acl.value());
        }
    }
    return s;
}

std::optional<std::string> check_rights(const FileSecurity& s, RightsScope scope) {
    if (!is_trusted_owner(s.owner)) return "propriétaire non fiable (uid " + std::to_string(s.owner) + ")";
    // Others' write rights that matter: all of them for the object and its parent; in a higher
    // folder only when they can remove or rename the entries of others.
    const bool others_may_write_here = scope == RightsScope::file_or_parent || (s.mode & S_ISVTX) == 0;
    if (!others_may_write_here) return std::nullopt;
    std::uint16_t mask = acl_write;
    for (const auto& e : s.acl)
        if (e.kind == AclEntry::Kind::mask) mask = e.permissions;
    // With an access list the group bits of the mode are its mask: still a right the owning
    // group may hold.
    if ((s.mode & S_IWGRP) && !is_trusted_group(s.group))
        return "gid " + std::to_string(s.group) + " a les droits " + octal(s.mode & S_IWGRP);
    for (const auto& e : s.acl) {
        const std::uint16_t bits = e.permissions & mask & acl_write;
        if (bits == 0 || e.kind == AclEntry::Kind::mask) continue;
        if (e.kind == AclEntry::Kind::user && !is_trusted_owner(e.id))
            return "uid " + std::to_string(e.id) + " a les droits " + octal(bits);
        if (e.kind == AclEntry::Kind::group && !is_trusted_group(e.id))
            return "gid " + std::to_string(e.id) + " a les droits " + octal(bits);
    }
    if (s.mode & S_IWOTH) return "autres a les droits " + octal(s.mode & S_IWOTH);
    return std::nullopt;
}

Outcome<> verify_trusted_path(const std::filesystem::path& path) {
    {
        auto fd = open_for_inspection(path);
        if (!fd) return fail(fd.error().text);
        auto st = file_attributes(fd->get());
        if (!st) return fail(st.error().text);
        if (!S_ISREG(st->st_mode)) return fail(refused(path, "point d'analyse ou dossier"));
        if (st->st_nlink > 1) return fail(refused(path, "lien physique"));
        auto security = read_security(fd->get());
        if (!security) return fail(security.error().text);
        if (auto reason = check_rights(*security, RightsScope::file_or_parent)) return fail(refused(path, *reason));
    }
    std::filesystem::path current = path;
    for (int index = 0;; ++index) {
        std::filesystem::path folder = current.parent_path();
        if (folder == current) break;
        current = folder;
        if (folder.empty()) break;  // a bare file name has an empty parent and nothing above it
        auto fd = open_for_inspection(folder);
        if (!fd) return fail(fd.error().text);
        auto st = file_attributes(fd->get());
        if (!st) return fail(st.error().text);
        if (S_ISLNK(st->st_mode)) return fail(refused(folder, "point d'analyse"));
        auto security = read_security(fd->get());
        if (!security) return fail(security.error().text);
        const auto scope = index == 0 ? RightsScope::file_or_parent : RightsScope::ancestor;
        if (auto reason = check_rights(*security, scope)) return fail(refused(folder, *reason));
    }
    return {};
}

Outcome<FileHandle> open_regular_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) return fail(path.string() + " : point d'analyse ou dossier");
        return fail(path.string() + " : " + io_error_text(errno));
    }
    FileHandle file(fd);
    auto st = file_attributes(fd);
    if (!st) return fail(st.error().text);
    if (!S_ISREG(st->st_mode)) return fail(path.string() + " : point d'analyse ou dossier");
    if (st->st_nlink > 1) return fail(path.string() + " : lien physique");
    // Reads must block like any regular file's.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

namespace {

// Fills `buf` until it is full or the file ends; the errno of a failed read.
Outcome<std::size_t> fill(int fd, std::span<char> buf) {
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error_text(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace

Outcome<bool> files_equal(int a, int b) {
    std::vector<char> first(64 * 1024), second(64 * 1024);
    for (;;) {
        auto na = fill(a, first);
        if (!na) return fail(na.error().text);
        auto nb = fill(b, second);
        if (!nb) return fail(nb.error().text);
        if (*na != *nb) return false;
        if (!std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(*na), second.begin())) return false;
        if (*na == 0) return true;
    }
}

}  // namespace zanur::service
