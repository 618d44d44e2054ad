// A folder of its own under the system's temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace zanur::rendezvous::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Runs a shell command; true when it exits with 0.
bool run_shell(const std::string& command);

// A self-signed certificate (PEM) with its key, made by openssl in `dir`; returns the cert path.
std::string make_self_signed(const TempDir& dir, const std::string& name, const std::string& common_name);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

}  // namespace zanur::rendezvous::test
