#include "host/files/folder_backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "host/files/path_checks.hpp"
#include "host/files/upload.hpp"
#include "vexo/messages/file_paths.hpp"

namespace zanur::host::files {

namespace {

constexpr std::uint64_t max_sweep_visits = 200'000;
constexpr unsigned max_sweep_depth = 32;
constexpr std::int64_t stale_after_seconds = 21'600;

struct Dir {
    DIR* d = nullptr;
    ~Dir() {
        if (d) ::closedir(d);
    }
};

// Opens a folder for listing without following a link in its last component (the
// components before it were walked by check_no_links).
int open_dir(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

bool is_temp_name(std::string_view name) { return vexo::messages::files::is_upload_temp_name(name); }

}  // namespace

std::shared_ptr<FolderBackend> FolderBackend::open(const fs::path& root, TrashMode trash) {
    if (!root.is_absolute()) return nullptr;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return nullptr;
    fs::path canon = fs::canonical(root, ec);
    if (ec) canon = root;
    const bool drive_root = canon == canon.root_path();
    return std::make_shared<FolderBackend>(root, home_dir(), std::move(trash), drive_root);
}

FolderBackend::FolderBackend(fs::path root, std::optional<fs::path> home, TrashMode trash, bool drive_root)
    : root_(std::move(root)), home_(std::move(home)), trash_(std::move(trash)), drive_root_(drive_root) {}

std::shared_ptr<FileSystemBackend> resolve_root(const std::string& path) {
    return FolderBackend::open(path, TrashMode::system());
}

Result<std::vector<FileEntry>, FileErrorCode> FolderBackend::list_dir(Segments path) {
    if (auto r = check_no_links(root_, path); !r) return err(r.error());
    auto full = join_segments(root_, path);
    if (!full) return err(full.error());
    const int fd = open_dir(*full);
    if (fd < 0) return err(errno == ELOOP ? FileErrorCode::Denied : io_code(errno));
    Dir dir{::fdopendir(fd)};
    if (!dir.d) {
        const int e = errno;
        ::close(fd);
        return err(io_code(e));
    }
    std::vector<FileEntry> out;
    while (out.size() < max_listing_entries) {
        errno = 0;
        const dirent* ent = ::readdir(dir.d);
        if (!ent) break;
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        if (is_temp_name(name)) continue;
        struct ::stat st{};
        if (::fstatat(::dirfd(dir.d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) continue;
        out.push_back(make_entry(std::string(name), st));
    }
    return out;
}

Result<std::optional<FileEntry>, FileErrorCode> FolderBackend::metadata(Segments path) {
    if (auto r = check_no_links(root_, path); !r) return err(r.error());
    auto full = join_segments(root_, path);
    if (!full) return err(full.error());
    struct ::stat st{};
    if (::lstat(full->c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<FileEntry>{};
        return err(io_code(errno));
    }
    if (S_ISLNK(st.st_mode)) return std::optional<FileEntry>{};
    return std::optional<FileEntry>{make_entry(path.empty() ? std::string() : std::string(path.back()), st)};
}

Result<std::vector<std::uint8_t>, FileErrorCode> FolderBackend::read_range(Segments path, std::uint64_t offset,
                                                                            std::size_t length) {
    if (auto r = check_no_links(root_, path); !r) return err(r.error());
    auto full = join_segments(root_, path);
    if (!full) return err(full.error());
    struct ::stat st{};
    if (::lstat(full->c_str(), &st) != 0) return err(io_code(errno));
    // Only plain files are read: opening a device or a pipe can act on it (a serial line, a
    // camera, a waiting writer) even when nothing is read afterwards.
    if (!S_ISREG(st.st_mode)) return err(FileErrorCode::NotFound);
    const int fd = ::open(full->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return err(errno == ELOOP ? FileErrorCode::Denied : io_code(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (auto r = check_inside(root_, *full); !r) return err(r.error());
    if (auto r = check_open_inside(root_, fd); !r) return err(r.error());
    // What was opened must still be a plain file (not a device or pipe swapped in since).
    if (::fstat(fd, &st) != 0) return err(io_code(errno));
    if (!S_ISREG(st.st_mode)) return err(FileErrorCode::NotFound);
    std::vector<std::uint8_t> out;
    if (offset >= static_cast<std::uint64_t>(st.st_size)) return out;
    out.resize(std::min<std::uint64_t>(length, static_cast<std::uint64_t>(st.st_size) - offset));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(io_code(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

Result<UploadStart, FileErrorCode> FolderBackend::write(Segments path, bool overwrite,
                                                        std::optional<std::uint64_t> resume_from, std::uint64_t size) {
    if (auto r = check_no_links(root_, path); !r) return err(r.error());
    if (path.empty()) return err(FileErrorCode::InvalidPath);
    auto full = join_segments(root_, path);
    if (!full) return err(full.error());
    struct ::stat st{};
    if (::lstat(full->c_str(), &st) == 0) {
        if (!overwrite || S_ISDIR(st.st_mode)) return err(FileErrorCode::AlreadyExists);
    } else if (errno != ENOENT) {
        return err(io_code(errno));
    }
    const fs::path parent = full->parent_path();
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(FileErrorCode::NotFound);

    const fs::path temp = parent / upload_temp_name(*full);
    // Another upload to the same target (this session's or another's) holds the temporary
    // file: sharing it would mix their bytes or pull it from under the other.
    if (!try_register_upload(temp.native())) return err(FileErrorCode::Denied);
    struct Held {
        const fs::path& temp;
        bool keep = false;
        ~Held() {
            if (!keep) unregister_upload(temp.native());
        }
    } held{temp};
    const bool resumable = resume_from && *resume_from <= size && !overwrite;
    int fd = -1;
    std::uint64_t start = 0;
    if (::lstat(temp.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return err(FileErrorCode::Denied);
        if (S_ISREG(st.st_mode) && resumable && static_cast<std::uint64_t>(st.st_size) == *resume_from) {
            fd = ::open(temp.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return err(io_code(errno));
            start = *resume_from;
        } else {
            ::unlink(temp.c_str());
        }
    } else if (errno != ENOENT) {
        return err(io_code(errno));
    }
    if (fd < 0) {
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return err(io_code(errno));
        start = 0;
    }
    auto inside = check_inside(root_, temp);
    if (inside) inside = check_open_inside(root_, fd);
    if (!inside) {
        ::close(fd);
        ::unlink(temp.c_str());
        return err(inside.error());
    }
    held.keep = true;  // the sink holds the registration from here
    return UploadStart{std::make_unique<FileUploadSink>(fd, temp, *full, overwrite), start};
}

FileStatus FolderBackend::create_dir(Segments path) {
    if (auto r = check_no_links(root_, path); !r) return r;
    auto full = join_segments(root_, path);
    if (!full) return err(full.error());
    struct ::stat st{};
    if (::lstat(full->c_str(), &st) == 0) return err(FileErrorCode::AlreadyExists);
    if (::mkdir(full->c_str(), 0777) != 0) return err(io_code(errno));
    return {};
}

FileStatus FolderBackend::rename(Segments path, std::string_view new_name) {
    if (auto r = check_no_links(root_, path); !r) return r;
    if (path.empty()) return err(FileErrorCode::Denied);
    auto full = join_segments(root_, path);
    if (!full) return err(full.error());
    const std::string_view one[] = {new_name};
    if (!join_segments(root_, one)) return err(FileErrorCode::InvalidPath);
    struct ::stat st{};
    if (::lstat(full->c_str(), &st) != 0) return err(io_code(errno));
    const fs::path dest = full->parent_path() / std::string(new_name);
    if (::lstat(dest.c_str(), &st) == 0) return err(FileErrorCode::AlreadyExists);
    // Refuse to replace anything that appears between the check and the rename.
    if (::renameat2(AT_FDCWD, full->c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return err(io_code(errno));
    if (::rename(full->c_str(), dest.c_str()) != 0) return err(io_code(errno));
    return {};
}

FileStatus FolderBackend::move_to_trash(Segments path) { return files::move_to_trash(root_, trash_, path); }

std::optional<std::string> FolderBackend::root_text() { return to_text(root_.native()); }

std::optional<std::string> FolderBackend::home_path() {
    if (!home_) return std::nullopt;
    auto segs = relative_segments(root_, *home_);
    if (!segs) return std::nullopt;
    return protocol_path(*segs);
}

std::uint64_t FolderBackend::sweep() {
    std::uint64_t visited = 0, removed = 0;
    sweep_dir(root_, 0, visited, removed);
    return removed;
}

void sweep_dir(const fs::path& path, unsigned depth, std::uint64_t& visited, std::uint64_t& removed) {
    if (depth > max_sweep_depth) return;
    const int fd = open_dir(path);
    if (fd < 0) return;
    Dir dir{::fdopendir(fd)};
    if (!dir.d) {
        ::close(fd);
        return;
    }
    const std::int64_t now = std::time(nullptr);
    std::vector<fs::path> folders;
    while (const dirent* ent = ::readdir(dir.d)) {
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        if (++visited > max_sweep_visits) return;
        struct ::stat st{};
        if (::fstatat(::dirfd(dir.d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(path / std::string(name));
            continue;
        }
        if (!S_ISREG(st.st_mode) || !name.starts_with(upload_prefix)) continue;
        const fs::path file = path / std::string(name);
        if (upload_registered(file.native())) continue;
        if (now - static_cast<std::int64_t>(st.st_mtim.tv_sec) < stale_after_seconds) continue;
        if (::unlinkat(::dirfd(dir.d), ent->d_name, 0) == 0) ++removed;
    }
    for (const auto& f : folders) {
        if (visited > max_sweep_visits) return;
        sweep_dir(f, depth + 1, visited, removed);
    }
}

}  // namespace zanur::host::files
