// FolderBackend: the file-system back end limited to one root folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "host/files/backend.hpp"
#include "host/files/trash.hpp"

namespace zanur::host::files {

inline constexpr std::size_t max_listing_entries = 5'065;

class FolderBackend final : public FileSystemBackend {
public:
    // Null unless `root` is an absolute path of an existing folder (links followed).
    static std::shared_ptr<FolderBackend> open(const std::filesystem::path& root, TrashMode trash);

    Result<std::vector<FileEntry>, FileErrorCode> list_dir(Segments path) override;
    Result<std::optional<FileEntry>, FileErrorCode> metadata(Segments path) override;
    Result<std::vector<std::uint8_t>, FileErrorCode> read_range(Segments path, std::uint64_t offset,
                                                                 std::size_t length) override;
    Result<UploadStart, FileErrorCode> write(Segments path, bool overwrite, std::optional<std::uint64_t> resume_from,
                                             std::uint64_t size) override;
    FileStatus create_dir(Segments path) override;
    FileStatus rename(Segments path, std::string_view new_name) override;
    FileStatus move_to_trash(Segments path) override;
    bool is_drive_root() override { return drive_root_; }
    std::optional<std::string> root_text() override;
    std::string separator() override { return "/"; }
    bool has_drives() override { return false; }
    std::optional<std::string> home_path() override;
    std::uint64_t sweep() override;

    const std::filesystem::path& root() const { return root_; }

    FolderBackend(std::filesystem::path root, std::optional<std::filesystem::path> home, TrashMode trash,
                  bool drive_root);

private:
    std::filesystem::path root_;  // as configured, not canonical
    std::optional<std::filesystem::path> home_;
    TrashMode trash_;
    bool drive_root_;
};

// Removes, below `path` (at most 32 levels, 200,000 entries counted in `visited`), upload
// temporaries that no upload holds and that were last written 6 hours ago or earlier.
void sweep_dir(const std::filesystem::path& path, unsigned depth, std::uint64_t& visited, std::uint64_t& removed);

}  // namespace zanur::host::files
