// The file worker's view of destination paths: existence without following a final link,
// and the canonical absolute path as text.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace zanur::device_policy {

class PathProbe {
public:
    virtual ~PathProbe() = default;
    virtual bool exists(const std::filesystem::path& path) const = 0;
    // Malformed UTF-8 in the result is replaced by U+FFFD; failure gives the system's text.
    virtual Result<std::string, std::string> canonical_text(const std::filesystem::path& path) const = 0;
};

class SystemPathProbe final : public PathProbe {
public:
    bool exists(const std::filesystem::path& path) const override;
    Result<std::string, std::string> canonical_text(const std::filesystem::path& path) const override;
};

// Drops a leading "\\?\" unless it introduces "UNC\" (paths handed over by Windows peers).
std::string strip_verbatim_prefix(std::string text);

}  // namespace zanur::device_policy
