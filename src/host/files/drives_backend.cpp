#include "host/files/drives_backend.hpp"

#include "host/files/path_checks.hpp"

namespace zanur::host::files {

namespace {

constexpr auto fresh_for = std::chrono::seconds(5);

bool is_drive_segment(std::string_view s) {
    if (s.size() != 2 || s[1] != ':') return false;
    const char c = s[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string drive_key(std::string_view s) {
    std::string k(s);
    if (k[0] >= 'a' && k[0] <= 'z') k[0] = static_cast<char>(k[0] - 'a' + 'A');
    return k;
}

}  // namespace

DriveMap RootDriveSource::drives() {
    DriveMap out;
    std::error_code ec;
    if (std::filesystem::is_directory("/", ec)) out.emplace("C:", "/");
    return out;
}

DrivesBackend::DrivesBackend(std::unique_ptr<DriveSource> source, std::optional<std::filesystem::path> home, Now now)
    : home_(std::move(home)), source_(std::move(source)), now_(std::move(now)) {}

DriveMap DrivesBackend::list_drives(bool force) {
    std::lock_guard g(drives_lock_);
    const auto t = now_();
    if (!force && refreshed_at_ && t - *refreshed_at_ <= fresh_for) return drives_;
    drives_ = source_->drives();
    refreshed_at_ = t;
    return drives_;
}

Result<std::pair<std::shared_ptr<FolderBackend>, Segments>, FileErrorCode> DrivesBackend::resolve_drive(
    Segments path) {
    if (path.empty() || !is_drive_segment(path.front())) return err(FileErrorCode::NotFound);
    const std::string key = drive_key(path.front());
    const auto drives = list_drives(false);
    const auto it = drives.find(key);
    if (it == drives.end()) return err(FileErrorCode::NotFound);
    std::shared_ptr<FolderBackend> folder;
    {
        std::lock_guard g(folders_lock_);
        auto& slot = folders_[key];
        if (!slot) slot = FolderBackend::open(it->second, trash_);
        folder = slot;
        if (!folder) folders_.erase(key);
    }
    if (!folder) return err(FileErrorCode::NotFound);
    return std::pair{std::move(folder), path.subspan(1)};
}

Result<std::vector<FileEntry>, FileErrorCode> DrivesBackend::list_dir(Segments path) {
    if (path.empty()) {
        std::vector<FileEntry> out;
        for (const auto& [key, root] : list_drives(true)) out.push_back(FileEntry{key, 0, 0, true});
        return out;
    }
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->list_dir(d->second);
}

Result<std::optional<FileEntry>, FileErrorCode> DrivesBackend::metadata(Segments path) {
    if (path.empty()) return std::optional<FileEntry>{FileEntry{"", 0, 0, true}};
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->metadata(d->second);
}

Result<std::vector<std::uint8_t>, FileErrorCode> DrivesBackend::read_range(Segments path, std::uint64_t offset,
                                                                            std::size_t length) {
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->read_range(d->second, offset, length);
}

Result<UploadStart, FileErrorCode> DrivesBackend::write(Segments path, bool overwrite,
                                                        std::optional<std::uint64_t> resume_from, std::uint64_t size) {
    if (path.size() < 2) return err(FileErrorCode::InvalidPath);
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->write(d->second, overwrite, resume_from, size);
}

FileStatus DrivesBackend::create_dir(Segments path) {
    if (path.size() < 2) return err(FileErrorCode::AlreadyExists);
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->create_dir(d->second);
}

FileStatus DrivesBackend::rename(Segments path, std::string_view new_name) {
    if (path.size() < 2) return err(FileErrorCode::Denied);
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->rename(d->second, new_name);
}

FileStatus DrivesBackend::move_to_trash(Segments path) {
    if (path.size() < 2) return err(FileErrorCode::Denied);
    auto d = resolve_drive(path);
    if (!d) return err(d.error());
    return d->first->move_to_trash(d->second);
}

std::optional<std::string> DrivesBackend::home_path() {
    if (!home_) return std::nullopt;
    for (const auto& [key, root] : list_drives(false)) {
        if (auto segs = relative_segments(root, *home_)) return "/" + key + protocol_path(*segs);
    }
    return std::nullopt;
}

std::uint64_t DrivesBackend::sweep() {
    std::uint64_t removed = 0;
    for (const auto& [key, root] : list_drives(true)) {
        auto folder = FolderBackend::open(root, trash_);
        if (!folder) continue;
        std::uint64_t visited = 0;
        sweep_dir(folder->root(), 0, visited, removed);
    }
    return removed;
}

std::shared_ptr<FileSystemBackend> new_drives_backend() {
    return std::make_shared<DrivesBackend>(std::make_unique<RootDriveSource>(), home_dir());
}

std::shared_ptr<FileSystemBackend> new_async_backend() { return new_drives_backend(); }

}  // namespace zanur::host::files
