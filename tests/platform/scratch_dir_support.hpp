// A private folder for one test, removed with everything in it when the test ends.
#pragma once

#include <filesystem>

namespace zanur::ptest {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Points XDG_DATA_HOME at `folder` for the rest of this test process.
void use_data_home(const std::filesystem::path& folder);

}  // namespace zanur::ptest
