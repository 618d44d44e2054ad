// The upload writer of a folder back end: a hidden temporary file beside the target, the
// process-wide registry of uploads in progress, and the name that makes resuming possible.
#pragma once

#include <filesystem>
#include <string>

#include "host/files/backend.hpp"
#include "vexo/messages/file_paths.hpp"

namespace zanur::host::files {

inline constexpr std::string_view upload_prefix = vexo::messages::files::UPLOAD_TEMP_PREFIX;

// The temporary name for a target: the prefix and the first 16 bytes of the SHA-256 of the
// target's full path, in lower-case hex.
std::string upload_temp_name(const std::filesystem::path& target);

// The registry of temporary paths that an upload holds; the sweep leaves them alone. A path
// is held by one upload at a time: registering one already held fails.
bool try_register_upload(const std::string& temp_path);
void unregister_upload(const std::string& temp_path);
bool upload_registered(const std::string& temp_path);

// The sink over an open temporary file (the sink takes over `fd` and the registration).
class FileUploadSink final : public UploadSink {
public:
    FileUploadSink(int fd, std::filesystem::path temp_path, std::filesystem::path target_path, bool overwrite);
    ~FileUploadSink() override;
    FileUploadSink(const FileUploadSink&) = delete;
    FileUploadSink& operator=(const FileUploadSink&) = delete;

    FileStatus write(std::span<const std::uint8_t> bytes) override;
    FileStatus commit() override;
    void abort() override;
    void release() override;

private:
    void discard();

    int fd_;
    std::filesystem::path temp_path_;
    std::filesystem::path target_path_;
    bool overwrite_;
    bool finished_ = false;
};

}  // namespace zanur::host::files
