#include "video-encode/nvenc_hevc/driver_load.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/log.hpp"
#include "video-encode/nvenc_hevc/result_error.hpp"

namespace zanur::video_encode::nvenc_hevc {

bool trusted_library_path(const char* path) {
    if (!path || path[0] != '/') return false;
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> load_driver_library(const char* path, nvenc::Api& api) {
    const std::string absent(log::in_language("pilote NVIDIA absent (nvEncodeAPI64.dll)", "no NVIDIA driver (nvEncodeAPI64.dll)"));
    if (!trusted_library_path(path)) return absent;
    void* library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return absent;
    auto create = reinterpret_cast<nvenc::CreateInstanceFn>(::dlsym(library, nvenc::create_instance_symbol));
    auto max_version = reinterpret_cast<nvenc::MaxSupportedVersionFn>(::dlsym(library, nvenc::max_version_symbol));
    if (!create || !max_version) {
        ::dlclose(library);
        return std::string(log::in_language("points d'entrée NVENC introuvables", "NVENC entry points not found"));
    }
    if (const int code = api.load(create, max_version); code < 0) {
        ::dlclose(library);
        return display_text(mapped_error(code, "NvEncodeAPICreateInstance"));
    }
    return std::nullopt;  // the library stays loaded for the rest of the process
}

}  // namespace zanur::video_encode::nvenc_hevc
