// Loading the hardware HEVC encoder's driver library: once per process, and only when the
// configuration names the library (ZANUR_NVENC_DRIVER, an absolute path to a file that only
// its owner, root or this user, may change). Without it the driver counts as absent.
#pragma once

#include <optional>
#include <string>

#include "video-encode/nvenc/session.hpp"

namespace zanur::video_encode::nvenc_hevc {

inline constexpr const char* driver_variable = "ZANUR_NVENC_DRIVER";

struct DriverLoad {
    const nvenc::Api* api = nullptr;  // set when the load succeeded
    std::string error;                // the failure's text otherwise
};

// Opens the library at `path`, resolves its two entry points and loads the function table
// into `api`; none on success, else the failure's text. A loaded library stays loaded.
std::optional<std::string> load_driver_library(const char* path, nvenc::Api& api);

// Whether a library file may be loaded: an absolute path to a regular file owned by root or
// by this user and writable by nobody else.
bool trusted_library_path(const char* path);

}  // namespace zanur::video_encode::nvenc_hevc
