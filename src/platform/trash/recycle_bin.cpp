#include "platform/trash/recycle_bin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

namespace zanur::trash {

namespace {

namespace fs = std::filesystem;

const std::string NO_LOCAL_PATH = "chemin hors lecteur local : pas de Corbeille";
const std::string NO_TRASH_HERE = "système de fichiers sans Corbeille : pas de Corbeille";

std::string failed(int code) { return "corbeille : code " + std::to_string(code); }

std::optional<fs::path> data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

// The device of the nearest existing folder at or above `p`.
std::optional<dev_t> device_of(fs::path p) {
    for (;;) {
        struct stat st{};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (p == p.parent_path()) return std::nullopt;
        p = p.parent_path();
    }
}

// The top folder of the file system that holds `dir`.
fs::path mount_top(fs::path dir, dev_t dev) {
    while (dir != dir.parent_path()) {
        struct stat st{};
        if (::stat(dir.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
        dir = dir.parent_path();
    }
    return dir;
}

// A folder we own (made when missing), never a symbolic link.
bool own_folder(const fs::path& p, bool create) {
    if (create && ::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

struct Trash {
    fs::path dir;
    fs::path base;  // the Path key is relative to this folder (empty: absolute)
};

std::optional<Trash> trash_for(const fs::path& item, dev_t item_dev) {
    if (auto home = data_home()) {
        const auto home_dev = device_of(*home);
        if (home_dev && *home_dev == item_dev) {
            std::error_code ec;
            fs::create_directories(*home, ec);
            const fs::path dir = *home / "Trash";
            if (own_folder(dir, true)) return Trash{dir, {}};
            return std::nullopt;
        }
    }
    const fs::path top = mount_top(item.parent_path(), item_dev);
    const std::string uid = std::to_string(::getuid());
    // An administrator's shared .Trash: a real, sticky folder.
    struct stat st{};
    const fs::path shared = top / ".Trash";
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        own_folder(shared / uid, true))
        return Trash{shared / uid, top};
    if (own_folder(top / (".Trash-" + uid), true)) return Trash{top / (".Trash-" + uid), top};
    return std::nullopt;
}

std::string percent_encoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

}  // namespace

Result<bool, std::string> move_to_recycle_bin(const std::string& path_text) {
    if (path_text.empty() || path_text[0] != '/') return err(NO_LOCAL_PATH);
    const fs::path item = fs::path(path_text).lexically_normal();
    if (!item.has_filename() || item == item.root_path()) return err(NO_LOCAL_PATH);
    struct stat st{};
    if (::lstat(item.c_str(), &st) != 0) return err(failed(errno));
    const auto trash = trash_for(item, st.st_dev);
    if (!trash) return err(NO_TRASH_HERE);
    const fs::path files = trash->dir / "files", info = trash->dir / "info";
    if (!own_folder(files, true) || !own_folder(info, true)) return err(NO_TRASH_HERE);

    // Claim a free name by creating its information file exclusively, then move the item.
    const std::string stored_path =
        trash->base.empty() ? item.string() : item.lexically_relative(trash->base).string();
    const std::string name = item.filename().string();
    for (unsigned n = 1; n < 10'000; ++n) {
        const std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
        const fs::path info_file = info / (candidate + ".trashinfo");
        const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return err(failed(errno));
        }
        struct stat taken{};
        if (::lstat((files / candidate).c_str(), &taken) == 0) {
            // A stray item without its information file: keep it, try the next name.
            ::close(fd);
            ::unlink(info_file.c_str());
            continue;
        }
        const std::string text = "[Trash Info]\nPath=" + percent_encoded(stored_path) + "\nDeletionDate=" + local_date() + "\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written) {
            ::unlink(info_file.c_str());
            return err(failed(EIO));
        }
        if (::rename(item.c_str(), (files / candidate).c_str()) != 0) {
            const int code = errno;
            ::unlink(info_file.c_str());
            return err(code == EXDEV ? NO_TRASH_HERE : failed(code));
        }
        if (::lstat(item.c_str(), &taken) == 0) return err(std::string("corbeille : élément encore présent"));
        return true;
    }
    return err(failed(EEXIST));
}

std::optional<std::string> home_trash_folder() {
    auto home = data_home();
    if (!home) return std::nullopt;
    return (*home / "Trash").string();
}

}  // namespace zanur::trash
