// DrivesBackend: the file-system back end over every drive of the machine; the first path
// segment names a drive ("C:") and the rest is a path on it.
//
// This system has no drive letters: its one drive is "C:", the root file system "/", and every
// other mounted file system (removable media, network shares) is reached below it, where it
// is mounted. A DriveSource can map more letters onto other folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "host/files/backend.hpp"
#include "host/files/folder_backend.hpp"

namespace zanur::host::files {

// Drive key ("C:": an upper-case ASCII letter and ":") to the drive's root folder.
using DriveMap = std::map<std::string, std::filesystem::path>;

// Enumerates the drives.
class DriveSource {
public:
    virtual ~DriveSource() = default;
    virtual DriveMap drives() = 0;
};

// "C:" on "/" (when "/" is a folder).
class RootDriveSource final : public DriveSource {
public:
    DriveMap drives() override;
};

class DrivesBackend final : public FileSystemBackend {
public:
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // `now` is the monotonic clock, replaceable so that the list's freshness can be driven.
    DrivesBackend(std::unique_ptr<DriveSource> source, std::optional<std::filesystem::path> home,
                  Now now = &std::chrono::steady_clock::now);

    // A copy of the drive list; read anew when `force` or when older than 5 seconds.
    DriveMap list_drives(bool force);
    // The drive's back end and the segments after the first, or NotFound.
    Result<std::pair<std::shared_ptr<FolderBackend>, Segments>, FileErrorCode> resolve_drive(Segments path);

    Result<std::vector<FileEntry>, FileErrorCode> list_dir(Segments path) override;
    Result<std::optional<FileEntry>, FileErrorCode> metadata(Segments path) override;
    Result<std::vector<std::uint8_t>, FileErrorCode> read_range(Segments path, std::uint64_t offset,
                                                                 std::size_t length) override;
    Result<UploadStart, FileErrorCode> write(Segments path, bool overwrite, std::optional<std::uint64_t> resume_from,
                                             std::uint64_t size) override;
    FileStatus create_dir(Segments path) override;
    FileStatus rename(Segments path, std::string_view new_name) override;
    FileStatus move_to_trash(Segments path) override;
    bool is_drive_root() override { return true; }
    std::optional<std::string> root_text() override { return std::nullopt; }
    std::string separator() override { return "/"; }
    bool has_drives() override { return true; }
    std::optional<std::string> home_path() override;
    std::uint64_t sweep() override;

private:
    std::optional<std::filesystem::path> home_;
    TrashMode trash_ = TrashMode::system();
    std::unique_ptr<DriveSource> source_;
    Now now_;

    std::mutex drives_lock_;  // held through a refresh so that callers wait for one enumeration
    std::optional<std::chrono::steady_clock::time_point> refreshed_at_;  // none: never read
    DriveMap drives_;

    std::mutex folders_lock_;
    std::unordered_map<std::string, std::shared_ptr<FolderBackend>> folders_;
};

// The drives back end on this machine's drives.
std::shared_ptr<FileSystemBackend> new_drives_backend();

}  // namespace zanur::host::files
