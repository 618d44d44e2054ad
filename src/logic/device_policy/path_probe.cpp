#include "logic/device_policy/path_probe.hpp"

#include <sys/stat.h>

#include "logic/unicode/unicode.hpp"

namespace zanur::device_policy {

bool SystemPathProbe::exists(const std::filesystem::path& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string, std::string> SystemPathProbe::canonical_text(const std::filesystem::path& path) const {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return err(ec.message());
    return strip_verbatim_prefix(unicode::valid_utf8(canonical.native()));
}

std::string strip_verbatim_prefix(std::string text) {
    constexpr std::string_view verbatim = "\\\\?\\";
    if (text.starts_with(verbatim) && !text.substr(verbatim.size()).starts_with("UNC\\"))
        text.erase(0, verbatim.size());
    return text;
}

}  // namespace zanur::device_policy
