// FileAccess: the host's right to use files and its limits, shared read-only by the sessions'
// file workers; absent means files are off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zanur::host::files {

class FileSystemBackend;  // where the transferred files live

struct FileAccess {
    std::vector<std::string> blocked_extensions;
    std::shared_ptr<FileSystemBackend> backend;
    std::uint64_t max_file_size = 268'435'456;
    std::uint64_t max_list_entries = 5'000;
    std::uint64_t max_upload_bytes = 4'294'967'296;
    std::uint32_t max_created_items = 10'000;
    bool allow_write = true;
};

}  // namespace zanur::host::files
