#include "service/x_authority.hpp"

#include <pwd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zanur::service {

namespace fs = std::filesystem;

namespace {

// ":0.1" is served by display 0; a display with a host part is not this machine's console.
std::optional<std::string> display_number(std::string_view display) {
    if (display.empty() || display.front() != ':') return std::nullopt;
    const auto dot = display.find('.');
    const std::string_view number = display.substr(1, dot == std::string_view::npos ? display.npos : dot - 1);
    if (number.empty() || number.size() > 9) return std::nullopt;
    for (char c : number)
        if (c < '0' || c > '9') return std::nullopt;
    return std::string(number);
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> command_line(const fs::path& file) {
    const std::string all = read_all(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The inodes of the sockets bound to the display's name, from the system's list of local
// sockets ("/tmp/.X11-unix/X0", or the same name in the abstract namespace, "@" first).
std::set<std::string> display_socket_inodes(const std::string& number, const fs::path& proc) {
    const std::string name = "/tmp/.X11-unix/X" + number;
    std::set<std::string> inodes;
    std::ifstream in(proc / "net" / "unix");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
        if (path == name || path == "@" + name) inodes.insert(inode);
    }
    return inodes;
}

// The process that holds one of `inodes` open: the display server.
std::optional<std::string> server_pid(const std::set<std::string>& inodes, const fs::path& proc) {
    if (inodes.empty()) return std::nullopt;
    std::error_code ec;
    for (fs::directory_iterator p(proc, ec), end; !ec && p != end; p.increment(ec)) {
        const std::string pid = p->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code fd_ec;
        for (fs::directory_iterator fd(p->path() / "fd", fd_ec), fd_end; !fd_ec && fd != fd_end; fd.increment(fd_ec)) {
            std::error_code link_ec;
            const std::string target = fs::read_symlink(fd->path(), link_ec).string();
            if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
            if (inodes.count(target.substr(8, target.size() - 9))) return pid;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> server_auth_file(const std::string& number, const fs::path& proc) {
    const auto pid = server_pid(display_socket_inodes(number, proc), proc);
    if (!pid) return std::nullopt;
    const auto args = command_line(proc / *pid / "cmdline");
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "-auth" && is_file(args[i + 1])) return fs::path(args[i + 1]);
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> x_authority_of(std::string_view display, const fs::path& proc, const fs::path& home) {
    const auto number = display_number(display);
    if (!number) return std::nullopt;
    if (auto file = server_auth_file(*number, proc)) return file;
    if (!home.empty() && is_file(home / ".Xauthority")) return home / ".Xauthority";
    return std::nullopt;
}

std::optional<fs::path> session_x_authority(const ConsoleSession& session) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    fs::path home;
    if (::getpwuid_r(session.uid, &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir) home = pw.pw_dir;
    return x_authority_of(session.display, "/proc", home);
}

}  // namespace zanur::service
