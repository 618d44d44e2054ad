#include "host/files/trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "common/log.hpp"
#include "common/text.hpp"
#include "host/files/path_checks.hpp"
#include "platform/trash/recycle_bin.hpp"

namespace zanur::host::files {

namespace trash {

namespace {

std::string system_text(int error_number) { return std::system_category().message(error_number); }

std::string deletion_date() {
    std::time_t now = std::time(nullptr);
    if (now < 0) now = 0;
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

}  // namespace

Result<void, std::string> ensure_folder(const std::filesystem::path& path) {
    struct ::stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return err(path.string() + " n'est pas un dossier");
    }
    if (errno != ENOENT) return err(path.string() + " : " + system_text(errno));
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return err("création de " + path.string() + " : " + ec.message());
    return {};
}

std::string candidate_name(const std::string& name, unsigned n) {
    if (n <= 1) return name;
    const std::string mark = " (" + std::to_string(n) + ")";
    const auto dot = name.rfind('.');
    if (text::is_utf8(name) && dot != std::string::npos && dot != 0) return name.substr(0, dot) + mark + name.substr(dot);
    return name + mark;
}

std::string encode_path(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '/' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

Result<void, std::string> move_to_folder(const std::filesystem::path& trash_dir, const std::filesystem::path& item) {
    const std::string name = item.filename().string();
    if (name.empty() || name == "." || name == "..") return err(std::string("chemin sans nom"));
    const auto files = trash_dir / "files";
    const auto info = trash_dir / "info";
    for (const auto* folder : {&trash_dir, &files, &info})
        if (auto r = ensure_folder(*folder); !r) return err(r.error());

    const std::string info_text =
        "[Trash Info]\nPath=" + encode_path(to_text(item.native())) + "\nDeletionDate=" + deletion_date() + "\n";
    for (unsigned n = 1; n <= 200; ++n) {
        const std::string candidate = candidate_name(name, n);
        const auto info_file = info / (candidate + ".trashinfo");
        // Creating the information file exclusively claims the name against a racing deletion.
        const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return err("info de corbeille : " + system_text(errno));
        }
        const auto stored = files / candidate;
        struct ::stat st{};
        if (::lstat(stored.c_str(), &st) == 0) {
            ::close(fd);
            ::unlink(info_file.c_str());
            continue;
        }
        std::size_t done = 0;
        int failure = 0;
        while (done < info_text.size()) {
            const ssize_t w = ::write(fd, info_text.data() + done, info_text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failure = w < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(w);
        }
        if (failure == 0 && ::fsync(fd) != 0) failure = errno;
        if (::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) {
            ::unlink(info_file.c_str());
            return err("info de corbeille : " + system_text(failure));
        }
        if (::rename(item.c_str(), stored.c_str()) != 0) {
            const int e = errno;
            ::unlink(info_file.c_str());
            return err("déplacement vers la corbeille : " + system_text(e));
        }
        return {};
    }
    return err(std::string("trop d'homonymes dans la corbeille"));
}

}  // namespace trash

namespace {

// `inner` is `outer` or lies below it (both absolute, compared after resolving what exists).
bool at_or_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    std::error_code ec;
    const auto a = std::filesystem::weakly_canonical(inner, ec);
    if (ec) return false;
    const auto b = std::filesystem::weakly_canonical(outer, ec);
    if (ec) return false;
    auto i = a.begin();
    for (auto j = b.begin(); j != b.end(); ++j, ++i)
        if (i == a.end() || *i != *j) return false;
    return true;
}

// A folder that holds the trash, or another file system, is never deleted for good: the trash
// could not take it because of what it holds, and deleting it would take that along (the
// user's earlier deletions, a whole mounted drive).
bool holds_what_must_stay(const std::filesystem::path& item, const TrashMode& mode) {
    struct ::stat st{};
    if (::lstat(item.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    struct ::stat parent{};
    if (::lstat((item / "..").c_str(), &parent) == 0 && parent.st_dev != st.st_dev) return true;
    if (auto home_trash = zanur::trash::home_trash_folder(); home_trash && at_or_below(*home_trash, item)) return true;
    return mode.kind == TrashMode::Kind::Folder && at_or_below(mode.folder, item);
}

}  // namespace

FileStatus move_to_trash(const std::filesystem::path& root, const TrashMode& mode, Segments path) {
    if (path.empty()) return err(FileErrorCode::Denied);
    if (auto r = check_no_links(root, path); !r) return r;
    auto full = join_segments(root, path);
    if (!full) return err(full.error());
    struct ::stat st{};
    if (::lstat(full->c_str(), &st) != 0) return err(io_code(errno));
    if (auto r = check_inside(root, *full); !r) return r;

    std::string failure;
    switch (mode.kind) {
        case TrashMode::Kind::System: {
            auto r = zanur::trash::move_to_recycle_bin(full->string());
            if (r) return {};
            failure = r.error();
            break;
        }
        case TrashMode::Kind::Disabled: failure = "corbeille désactivée"; break;
        case TrashMode::Kind::Folder: {
            auto r = trash::move_to_folder(mode.folder, *full);
            if (r) return {};
            failure = r.error();
            break;
        }
    }

    if (holds_what_must_stay(*full, mode)) {
        log::line(std::string(log::in_language("fichiers : corbeille impossible (", "files: cannot use the trash (")) + failure +
                  std::string(log::in_language("), dossier conservé : il contient la corbeille ou un autre lecteur",
                                               "), folder kept: it holds the trash or another drive")));
        return err(FileErrorCode::Denied);
    }
    log::line(std::string(log::in_language("fichiers : corbeille impossible (", "files: cannot use the trash (")) + failure +
              std::string(log::in_language("), suppression définitive", "), deleted for good")));
    if (::lstat(full->c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return err(io_code(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        // remove_all removes links inside the folder, never what they point at.
        std::error_code ec;
        std::filesystem::remove_all(*full, ec);
        if (ec) return err(io_code(ec.value()));
        return {};
    }
    if (::unlink(full->c_str()) != 0) return err(io_code(errno));
    return {};
}

}  // namespace zanur::host::files
