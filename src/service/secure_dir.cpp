#include "service/secure_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "service/file_handle.hpp"
#include "service/trust.hpp"

namespace zanur::service {

namespace {

constexpr int folder_attempts = 4;

Outcome<> check_ancestors(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (;;) {
        std::filesystem::path folder = current.parent_path();
        if (folder == current || folder.empty()) return {};
        current = folder;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) continue;  // missing or denied: passed over
        if (S_ISLNK(st.st_mode)) return fail(folder.string() + " est un point d'analyse");
    }
}

// Owner first (administrator, or kept when this process may not give it), then the mode, then
// no access list: the folder carries exactly the given rights.
Outcome<> apply_rights(const std::filesystem::path& path, int fd, mode_t mode) {
    auto prefixed = [&](const std::string& t) { return fail(path.string() + " : " + t); };
    if (::fchown(fd, 0, 0) != 0 && errno != EPERM) return prefixed("droits : erreur " + std::to_string(errno));
    if (::fchmod(fd, mode) != 0) return prefixed("droits : erreur " + std::to_string(errno));
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
        if (::fremovexattr(fd, name) != 0 && errno != ENODATA && errno != ENOTSUP)
            return prefixed("liste d'accès : erreur " + std::to_string(errno));
    }
    return {};
}

enum class Step { done, again };

Outcome<Step> repair(const std::filesystem::path& path, mode_t mode, bool created_here) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
        // Replaced by something that is not a folder since the last look: start again.
        if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) return Step::again;
        return fail(path.string() + " : " + io_error_text(errno));
    }
    FileHandle fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail("attributs : " + io_error_text(errno));
    if (!S_ISDIR(st.st_mode) || !(created_here || is_trusted_owner(st.st_uid))) return Step::again;
    auto applied = apply_rights(path, fd.get(), mode);
    if (!applied) return fail(applied.error().text);
    return Step::done;
}

Outcome<> remove_untrusted(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    const int raw = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (raw < 0)
        return fail(path.string() + " : dossier non fiable impossible à supprimer (" + io_error_text(errno) + ")");
    FileHandle dir(raw);
    const std::string name = path.filename().string();
    if (const int e = remove_tree_at(dir.get(), name.c_str()); e != 0 && e != ENOENT)
        return fail(path.string() + " : dossier non fiable impossible à supprimer (" + io_error_text(e) + ")");
    return {};
}

}  // namespace

int remove_tree_at(int parent_fd, const char* name) {
    if (::unlinkat(parent_fd, name, 0) == 0) return 0;
    if (errno != EISDIR && errno != EPERM) return errno;
    const int raw = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) return errno;
    DIR* listing = ::fdopendir(raw);
    if (!listing) {
        const int e = errno;
        ::close(raw);
        return e;
    }
    int failure = 0;
    while (dirent* entry = ::readdir(listing)) {
        const std::string child = entry->d_name;
        if (child == "." || child == "..") continue;
        if (const int e = remove_tree_at(::dirfd(listing), child.c_str()); e != 0 && failure == 0) failure = e;
    }
    ::closedir(listing);
    if (failure != 0) return failure;
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0) return errno;
    return 0;
}

Outcome<> ensure_secure_dir(const std::filesystem::path& path, mode_t mode) {
    if (auto ancestors = check_ancestors(path); !ancestors) return ancestors;
    for (int attempt = 0; attempt < folder_attempts; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (::mkdir(path.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;  // made by somebody else in between
                return fail(path.string() + " : " + io_error_text(errno));
            }
            auto r = repair(path, mode, true);
            if (!r) return fail(r.error().text);
            if (*r == Step::done) return {};
            continue;
        }
        const bool is_link = S_ISLNK(st.st_mode);
        if (!is_link && is_trusted_owner(st.st_uid)) {
            if (!S_ISDIR(st.st_mode)) return fail(path.string() + " n'est pas un dossier");
            auto r = repair(path, mode, false);
            if (!r) return fail(r.error().text);
            if (*r == Step::done) return {};
            continue;
        }
        if (auto removed = remove_untrusted(path); !removed) return removed;
    }
    return fail(path.string() + " : dossier remplacé en continu, abandon");
}

}  // namespace zanur::service
