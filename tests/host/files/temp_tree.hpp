// A private temporary folder for file back-end tests, removed with everything in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/temp_dir.hpp"

namespace zanur::host::files::test {

// The shared temporary folder of the tests, with files and folders made by their relative paths.
class TempTree : public ::zanur::test::TempDir {
public:
    TempTree() : TempDir("zanur-files") {}

    std::filesystem::path file(std::string_view rel, std::string_view content) const { return write(rel, content); }
    std::filesystem::path folder(std::string_view rel) const {
        const auto p = path() / rel;
        std::filesystem::create_directories(p);
        return p;
    }
};

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets the last write time to `age_seconds` ago.
inline void age(const std::filesystem::path& p, long age_seconds) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct timeval times[2] = {{now.tv_sec - age_seconds, 0}, {now.tv_sec - age_seconds, 0}};
    ::lutimes(p.c_str(), times);
}

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Points $XDG_DATA_HOME (where the desktop trash lives) at `folder` until the end of the scope.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::filesystem::path& folder) {
        if (const char* v = std::getenv("XDG_DATA_HOME")) saved_ = v;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ScopedDataHome() {
        if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace zanur::host::files::test
