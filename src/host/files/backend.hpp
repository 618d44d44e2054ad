// FileSystemBackend: the storage side of file transfer, blocking operations on a path given as
// segments below a root, with the upload writer it hands out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "vexo/messages/files.hpp"

namespace zanur::host::files {

// Failures are the session protocol's file codes; the back ends produce only NotFound,
// AlreadyExists, InvalidPath, Denied and Io.
using FileErrorCode = vexo::messages::files::FileErrorCode;

// A bare success or the failure's code.
using FileStatus = Result<void, FileErrorCode>;

// A path below the root: segment texts without separators, already checked against the
// protocol's segment rules; empty means the root itself.
using Segments = std::span<const std::string_view>;

// One listing line.
struct FileEntry {
    std::string name;            // the file name as UTF-8 (invalid sequences replaced)
    std::uint64_t size = 0;      // 0 for a folder
    std::uint64_t modified = 0;  // last write, ms since 1970-01-01 UTC; 0 before 1970
    bool is_dir = false;
    friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// One open upload, owned by the caller: bytes are appended to a hidden temporary file in the
// target's folder, which becomes the target only by the rename in `commit`. A caller commits
// at most once, and never after `abort`, `release` or a failed `write`. Destroying a sink
// that is not finished acts as `abort`.
class UploadSink {
public:
    virtual ~UploadSink() = default;
    // Appends all bytes; a failure discards the upload and answers Io.
    virtual FileStatus write(std::span<const std::uint8_t> bytes) = 0;
    // Flushes to disk and renames onto the target (AlreadyExists when the target appeared
    // meanwhile and overwriting was not asked for; the upload is then discarded).
    virtual FileStatus commit() = 0;
    // Deletes the temporary file.
    virtual void abort() = 0;
    // Closes the temporary file and keeps it on disk so that a later upload of the same
    // target can resume it.
    virtual void release() = 0;
};

// What opening an upload gives: the sink and the offset the bytes must start at (0, or the
// resumed length).
struct UploadStart {
    std::unique_ptr<UploadSink> sink;
    std::uint64_t start_offset = 0;
};

// Every implementation accepts calls from several threads at once; every call blocks.
class FileSystemBackend {
public:
    virtual ~FileSystemBackend() = default;

    // The folder's entries in the system's order; links and upload temporaries are hidden.
    virtual Result<std::vector<FileEntry>, FileErrorCode> list_dir(Segments path) = 0;
    // The entry, or none when nothing (or a link) is there. The root's name is empty.
    virtual Result<std::optional<FileEntry>, FileErrorCode> metadata(Segments path) = 0;
    // Up to `length` bytes from `offset` (fewer at the end, none past it); the caller bounds
    // `length`. A folder answers NotFound.
    virtual Result<std::vector<std::uint8_t>, FileErrorCode> read_range(Segments path, std::uint64_t offset,
                                                                         std::size_t length) = 0;
    // Opens an upload of `size` bytes onto the path. With `resume_from` equal to the length of
    // a kept temporary file (and `overwrite` false) the upload resumes there.
    virtual Result<UploadStart, FileErrorCode> write(Segments path, bool overwrite,
                                                     std::optional<std::uint64_t> resume_from,
                                                     std::uint64_t size) = 0;
    // Creates one folder (not its parents).
    virtual FileStatus create_dir(Segments path) = 0;
    // Renames the entry inside its folder; `new_name` is one segment.
    virtual FileStatus rename(Segments path, std::string_view new_name) = 0;
    // Moves the entry to the trash, or deletes it for good when no trash takes it.
    virtual FileStatus move_to_trash(Segments path) = 0;

    // True when the root is a whole file system (or the virtual root of all drives).
    virtual bool is_drive_root() = 0;
    // The root folder as text, or none for the virtual root of all drives.
    virtual std::optional<std::string> root_text() = 0;
    // The separator the root's paths are shown with.
    virtual std::string separator() = 0;
    // True when the first segment names a drive.
    virtual bool has_drives() = 0;
    // The user's home folder as a file-protocol path ("/" and segments joined with "/"), or
    // none when it is not below the root.
    virtual std::optional<std::string> home_path() = 0;
    // Removes upload temporaries left behind for 6 hours or more; answers how many.
    virtual std::uint64_t sweep() = 0;
};

// A back end limited to the folder at `path` (absolute, an existing folder); null when the
// path is unusable.
std::shared_ptr<FileSystemBackend> resolve_root(const std::string& path);

// The back end over every file system of the machine (the one used when no files root is
// configured).
std::shared_ptr<FileSystemBackend> new_async_backend();

}  // namespace zanur::host::files
